#!/usr/bin/env node
// Judging latency as the learner feels it: a 20-second reading (espeak-ng as
// the microphone) ends with the stop button, and the clock runs until the
// score is on the screen — the practice centre's score dialog after "停止跟读"
// and special practice's result after "结束并提交". The backend judging
// request alone is the baseline measured in the same runs.
//   node e2e/ui/bench/judging_latency.mjs --backend build/bin/kelvox-backend --dist ui/dist [--runs 3]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs, repoRoot, startBackend, startStaticServer, waitForSmsCode } from '../harness.mjs'
import * as learn from '../learnHarness.mjs'

const args = parseArgs(process.argv.slice(2))
const runs = Number(args.runs ?? 3)
const RECORD_SECONDS = 20
const TARGET_MS = 400
const work = mkdtempSync(join(tmpdir(), 'kelvox-judging-bench-'))
const backend = await startBackend(resolve(args.backend ?? join(repoRoot, 'build', 'bin', 'kelvox-backend')))
const site = await startStaticServer(resolve(args.dist ?? join(repoRoot, 'ui', 'dist')))
const env = { profile: join(work, 'profile'), backend, site }
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

/** One timed stop: ms from the click to `shown`, and the judging request's own round trip. */
async function timedStop(page, button, shown, path) {
  let requestMs = NaN
  const onFinished = (r) => {
    if (r.url().includes(path)) requestMs = r.timing().responseEnd
  }
  page.on('requestfinished', onFinished)
  const started = await page.evaluate(() => performance.now())
  await button.click()
  await page.locator(shown).waitFor({ timeout: 60000 })
  const ended = await page.evaluate(() => performance.now())
  page.off('requestfinished', onFinished)
  return { ms: ended - started, requestMs }
}

async function waitSeconds(page, selector, pattern, seconds) {
  await page.waitForFunction(([sel, re, s]) => {
    const m = new RegExp(re).exec(document.querySelector(sel)?.textContent ?? '')
    return m && Number(m[1]) * (m[2] !== undefined ? 60 : 1) + (m[2] !== undefined ? Number(m[2]) : 0) >= s
  }, [selector, pattern, seconds], { timeout: (seconds + 30) * 1000 })
}

try {
  await learn.registerAndSignIn(env, waitForSmsCode)
  // The first practice group, read slowly, with pauses, for 20 seconds.
  let browser = await learn.launch(env, null)
  await browser.page.goto(`${site.origin}/practice`)
  await browser.page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor()
  const group = await learn.readGroup(browser.page)
  await browser.context.close()
  const syllables = group.map((c) => learn.numbered(c.pinyin)).map((s) => `${s.letters}${s.tone}`)
  const wav = learn.speechWav(work, [...syllables, ...syllables].slice(0, 30), { speed: 80 })

  const practice = []
  const special = []
  for (let i = 0; i < runs; i++) {
    browser = await learn.launch(env, wav.file)
    let page = browser.page
    await page.goto(`${site.origin}/practice`)
    await page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor()
    await page.locator('[data-role="record"]').click()
    await waitSeconds(page, '[data-role="status"]', '录音中 (\\d+)s', RECORD_SECONDS)
    practice.push(await timedStop(page, page.locator('[data-role="record"]'), '[data-role="score-dialog"]', '/test_paper/followReading'))
    await browser.context.close()

    browser = await learn.launch(env, wav.file)
    page = browser.page
    await page.goto(`${site.origin}/special-practice`)
    await page.locator('[data-role="paper-entry"]').first().click()
    await page.locator('[data-role="record"]').click()
    await waitSeconds(page, '[data-role="elapsed"]', '(\\d+):(\\d+)', RECORD_SECONDS)
    special.push(await timedStop(page, page.locator('[data-role="record"]'), '[data-role="special-result"]', '/special/submit'))
    await browser.context.close()
  }
  const report = (name, xs) => {
    const ms = median(xs.map((x) => x.ms))
    const req = median(xs.map((x) => x.requestMs))
    console.log(`${name}: stop → score shown median ${ms.toFixed(0)} ms over ${xs.length} runs (${xs.map((x) => x.ms.toFixed(0)).join(', ')}); ` +
      `judging request alone ${req.toFixed(0)} ms; ratio to the request ${(ms / req).toFixed(2)}×; target ${TARGET_MS} ms: ${ms <= TARGET_MS ? 'met' : 'NOT met'}`)
  }
  report('practice centre "停止跟读" → score dialog', practice)
  report('special practice "结束并提交" → result', special)
} finally {
  await site.stop()
  await backend.stop()
  rmSync(work, { recursive: true, force: true })
}
