// Test harness for the UI in Chromium: the local backend on a free port, a
// static server for ui/dist (history fallback), and Debian's Chromium driven
// by playwright-core with the deployment origin rewritten to the backend.
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, resolve, normalize, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)))
const requireFromUi = createRequire(join(repoRoot, 'ui', 'package.json'))
const { chromium } = requireFromUi('playwright-core')

export const deploy = JSON.parse(readFileSync(join(repoRoot, 'deploy', 'local.json'), 'utf8'))

export function parseArgs(argv) {
  const args = {}
  for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1]
  return args
}

/** Starts kelvox-backend on a free port; resolves once it prints its address. */
export function startBackend(binary) {
  const dataDir = mkdtempSync(join(tmpdir(), 'kelvox-ui-e2e-'))
  const child = spawn(binary, ['--listen', '127.0.0.1:0', '--data', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (d) => (stderr += d))
  return new Promise((resolveStart, reject) => {
    const timer = setTimeout(() => reject(new Error(`backend did not start in 30 s: ${stderr}`)), 30000)
    let out = ''
    child.stdout.on('data', (d) => {
      out += d
      const m = /listening on (http:\/\/127\.0\.0\.1:(\d+))/.exec(out)
      if (m) {
        clearTimeout(timer)
        resolveStart({
          origin: m[1],
          dataDir,
          stop: async () => {
            if (child.exitCode === null) {
              child.kill('SIGTERM')
              await new Promise((r) => child.once('exit', r))
            }
            rmSync(dataDir, { recursive: true, force: true })
          },
        })
      }
    })
    child.once('error', (err) => {
      clearTimeout(timer)
      reject(new Error(`cannot start the backend ${binary}: ${err.message}`))
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`backend exited with ${code}: ${stderr}`))
    })
  })
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.mp3': 'audio/mpeg', '.json': 'application/json', '.woff2': 'font/woff2', '.ico': 'image/x-icon' }

/** Serves the built UI; in-app routes (no file extension) get index.html.
 *  With `origins` ([from, to]) the compiled-in deployment origin in scripts
 *  and pages is replaced, so that WebSocket addresses reach the test backend too. */
export function startStaticServer(dist, origins) {
  const root = resolve(dist)
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    let file = normalize(join(root, path))
    if (file !== root && !file.startsWith(root + sep)) {
      res.writeHead(403).end()
      return
    }
    if (!existsSync(file) || statSync(file).isDirectory()) {
      if (extname(path)) {
        res.writeHead(404).end()
        return
      }
      file = join(root, 'index.html')
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
    const body = readFileSync(file)
    if (origins && ['.js', '.html'].includes(extname(file))) res.end(body.toString('utf8').replaceAll(origins[0], origins[1]))
    else res.end(body)
  })
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ origin: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((s) => server.close(s)) })))
}

/** Chromium with a fresh profile (or the given one, kept); requests to the
 *  deployment's origin go to the test backend when its origin is given. */
export async function startBrowser(backendOrigin, options = {}) {
  const profile = options.profile ?? mkdtempSync(join(tmpdir(), 'kelvox-ui-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 860 },
    locale: 'zh-CN',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', ...(options.args ?? [])],
  })
  const deployOrigin = new URL(deploy.siteOrigin).origin
  if (backendOrigin) {
    await context.route(`${deployOrigin}/**`, (route) => {
      const url = route.request().url().replace(deployOrigin, backendOrigin)
      return route.continue({ url })
    })
  }
  // Toasts vanish on a full reload; keep their texts in session storage.
  await context.addInitScript(() => {
    const seen = new WeakSet()
    const record = () => {
      for (const el of document.querySelectorAll('.el-message')) {
        if (seen.has(el)) continue
        seen.add(el)
        const kind = ['success', 'warning', 'error', 'info'].find((k) => el.classList.contains(`el-message--${k}`)) ?? 'info'
        const list = JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]')
        list.push({ kind, text: el.textContent.trim() })
        sessionStorage.setItem('__e2e_toasts', JSON.stringify(list))
      }
    }
    new MutationObserver(record).observe(document, { childList: true, subtree: true })
  })
  return {
    context,
    stop: async () => {
      await context.close()
      if (!options.profile) rmSync(profile, { recursive: true, force: true })
    },
  }
}

/** The SMS code the backend wrote for a mobile number (outbox lines "MOBILE CODE"; notices "MOBILE notice:…" are skipped). */
export async function waitForSmsCode(dataDir, mobile, timeoutMs = 10000) {
  const outbox = join(dataDir, 'outbox.log')
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    if (existsSync(outbox)) {
      const lines = readFileSync(outbox, 'utf8').trim().split('\n').reverse()
      for (const line of lines) {
        const [m, code] = line.trim().split(/\s+/)
        if (m === mobile && /^\d+$/.test(code ?? '')) return code
      }
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`no SMS code for ${mobile} in ${outbox}`)
}
