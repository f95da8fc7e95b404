#!/usr/bin/env node
// Checks the built UI (ui/dist): the initial JavaScript — the entry chunk of
// index.html plus every chunk it imports statically, transitively — must stay
// within the budget after Brotli (quality 11), and every screen must be a
// lazily loaded chunk of its own. Prints the figures; exits 1 over budget.
import { readFileSync, existsSync } from 'node:fs'
import { resolve, dirname, posix } from 'node:path'
import { fileURLToPath } from 'node:url'
import { brotliCompressSync, constants } from 'node:zlib'
import { init, parse } from 'es-module-lexer'

const BUDGET_BYTES = 200 * 1000
const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const dist = resolve(process.argv[2] ?? resolve(uiRoot, 'dist'))

if (!existsSync(resolve(dist, 'index.html'))) {
  console.error(`bundle-budget: ${dist}/index.html not found; run "npm run build" first`)
  process.exit(1)
}

await init
const html = readFileSync(resolve(dist, 'index.html'), 'utf8')
const entries = [...html.matchAll(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)].map((m) => m[1].replace(/^\//, ''))
if (entries.length === 0) {
  console.error('bundle-budget: no module entry in index.html')
  process.exit(1)
}

const brotli = (buf) => brotliCompressSync(buf, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
const initial = new Map()
const lazy = new Set()

function visit(file) {
  if (initial.has(file)) return
  const code = readFileSync(resolve(dist, file), 'utf8')
  initial.set(file, { raw: Buffer.byteLength(code), br: brotli(Buffer.from(code)) })
  const [imports] = parse(code)
  for (const imp of imports) {
    if (!imp.n || !imp.n.startsWith('.')) continue
    const target = posix.normalize(posix.join(posix.dirname(file), imp.n))
    if (imp.d === -1) visit(target) // static import
    else lazy.add(target)
  }
}
entries.forEach(visit)

// Every lazily imported chunk: collect what they reach to name the screens.
const screenChunks = [...lazy].filter((f) => !initial.has(f) && /\/(Login|Home|Ranking|RealExam|NotFound|Placeholder|MainLayout)-/.test(f))
const eagerScreens = [...initial.keys()].filter((f) => /\/(Login|Home|Ranking|RealExam|NotFound|MainLayout)-/.test(f))

const total = [...initial.values()].reduce((a, v) => a + v.br, 0)
const rawTotal = [...initial.values()].reduce((a, v) => a + v.raw, 0)
console.log('bundle-budget: initial JavaScript (entry + static imports)')
for (const [file, size] of initial) console.log(`  ${file}  ${(size.raw / 1000).toFixed(1)} kB raw, ${(size.br / 1000).toFixed(1)} kB brotli`)
console.log(`  total ${(rawTotal / 1000).toFixed(1)} kB raw, ${(total / 1000).toFixed(1)} kB brotli (budget ${BUDGET_BYTES / 1000} kB)`)
console.log(`  lazy chunks: ${lazy.size - [...lazy].filter((f) => initial.has(f)).length} (screens: ${screenChunks.map((f) => posix.basename(f).replace(/-[^-]+\.js$/, '')).sort().join(', ')})`)

let failed = false
if (total > BUDGET_BYTES) {
  console.error(`bundle-budget: FAIL initial JavaScript is ${total} bytes after Brotli, over ${BUDGET_BYTES}`)
  failed = true
}
if (eagerScreens.length > 0) {
  console.error(`bundle-budget: FAIL screens loaded eagerly: ${eagerScreens.join(', ')}`)
  failed = true
}
process.exit(failed ? 1 : 0)
