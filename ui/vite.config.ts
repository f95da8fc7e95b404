import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import { fileURLToPath } from 'node:url'
import { readFileSync } from 'node:fs'
import { deployPlugin, defaultDeployPaths } from './tools/deploy-plugin.ts'

const uiRoot = fileURLToPath(new URL('.', import.meta.url))
const deployPaths = defaultDeployPaths(uiRoot)
const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string }
const devPort = (JSON.parse(readFileSync(deployPaths.deployFile, 'utf8')) as { devServerPort?: number }).devServerPort ?? 1420

export default defineConfig({
  root: uiRoot,
  base: '/',
  plugins: [
    vue(),
    deployPlugin(deployPaths),
    // Element Plus components are pulled in per use, with their styles.
    Components({
      dts: 'components.d.ts',
      dirs: [],
      resolvers: [ElementPlusResolver({ importStyle: 'css' })],
    }),
  ],
  resolve: {
    alias: { '@': uiRoot },
  },
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
  },
  // The reference-text rules live in shared/ beside ui/, read by the backend too.
  server: { host: '127.0.0.1', port: devPort, strictPort: true, fs: { allow: [uiRoot, fileURLToPath(new URL('../shared', import.meta.url))] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    sourcemap: false,
    chunkSizeWarningLimit: 900,
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**', 'speech/kit/**'],
    restoreMocks: true,
    // Element Plus imports its CSS from JS; let Vite transform it in tests.
    server: { deps: { inline: ['element-plus'] } },
  },
})
