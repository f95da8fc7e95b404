// Builds the speech kit into public/sdk/soeEngine.min.js and the recorder
// library (core + pcm and wav support, from the recorder-core package) into
// public/static/recorder/recorder.min.js.
//   node speech/kit/build.mjs [--out-dir DIR]   (default: ui/public)
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, '../..');
const outFlag = process.argv.indexOf('--out-dir');
const outDir = outFlag > 0 ? resolve(process.argv[outFlag + 1]) : join(uiDir, 'public');
const target = ['chrome100', 'safari15'];

async function buildKit() {
  const file = join(outDir, 'sdk', 'soeEngine.min.js');
  await mkdir(dirname(file), { recursive: true });
  await esbuild.build({
    entryPoints: [join(here, 'src', 'index.js')],
    bundle: true,
    format: 'iife',
    minify: true,
    target,
    legalComments: 'none',
    outfile: file,
  });
  return file;
}

// The recorder files are plain scripts that extend the global Recorder; they
// are minified one by one and joined in load order (core first).
async function buildRecorder() {
  const source = join(uiDir, 'node_modules', 'recorder-core', 'src');
  const parts = ['recorder-core.js', 'engine/pcm.js', 'engine/wav.js'];
  const pkg = JSON.parse(await readFile(join(uiDir, 'node_modules', 'recorder-core', 'package.json'), 'utf8'));
  const chunks = [`/* recorder-core ${pkg.version} (${pkg.license}): ${parts.join(', ')} */`];
  for (const part of parts) {
    const code = await readFile(join(source, part), 'utf8');
    const { code: minified } = await esbuild.transform(code, { minify: true, target, legalComments: 'none' });
    chunks.push(minified);
  }
  const file = join(outDir, 'static', 'recorder', 'recorder.min.js');
  await mkdir(dirname(file), { recursive: true });
  await writeFile(file, chunks.join('\n'));
  return file;
}

const built = await Promise.all([buildKit(), buildRecorder()]);
for (const file of built) console.log(`built ${file}`);
