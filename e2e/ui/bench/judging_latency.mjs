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

/**
 * Marks on the page's own clock: the click on the stop button, the service's
 * final result arriving on the kit's socket, and the first frame after the
 * score appeared — so that Playwright's own round trips (actionability checks,
 * polling) stay out of the figures.
 */
async function watchPage(page) {
  await page.addInitScript(() => {
    const marks = (window.__judgingMarks = {})
    const Native = window.WebSocket
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args)
        this.addEventListener('message', (e) => {
          if (typeof e.data === 'string' && e.data.includes('"final"')) marks.finalAt = performance.now()
        })
      }
    }
    document.addEventListener('click', (e) => {
      if (e.target instanceof Element && e.target.closest('[data-role="record"]')) marks.clickAt = e.timeStamp
    }, true)
    window.__watchShown = (selector) => {
      marks.shownAt = undefined
      const look = () => {
        if (marks.shownAt !== undefined || !document.querySelector(selector)) return
        marks.shownAt = -1
        requestAnimationFrame(() => (marks.shownAt = performance.now()))
      }
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true })
    }
  })
}

/**
 * One timed stop: ms from the click to `shown` on the page's clock, the same
 * on this process's clock around Playwright's click and wait (the figure the
 * benchmark reported first, its round trips included), the judging request's
 * own round trip, and where the time went: click → the service's final
 * result on the socket, → the judging request sent, → its answer, → the
 * score on screen.
 */
async function timedStop(page, button, shown, path) {
  let requestMs = NaN
  const onFinished = (r) => {
    if (r.url().includes(path)) requestMs = r.timing().responseEnd
  }
  page.on('requestfinished', onFinished)
  await page.evaluate((sel) => window.__watchShown(sel), shown)
  const started = await page.evaluate(() => performance.now())
  await button.click()
  await page.locator(shown).waitFor({ timeout: 60000 })
  const ended = await page.evaluate(() => performance.now())
  await page.waitForFunction(() => window.__judgingMarks.shownAt > 0)
  const marks = await page.evaluate((p) => {
    const request = performance.getEntriesByType('resource').filter((e) => e.name.includes(p)).pop()
    return { ...window.__judgingMarks, sent: request?.startTime ?? NaN, answered: request?.responseEnd ?? NaN }
  }, path)
  page.off('requestfinished', onFinished)
  return {
    ms: marks.shownAt - marks.clickAt,
    harnessMs: ended - started,
    requestMs,
    phases: {
      service: marks.finalAt - marks.clickAt,
      toRequest: marks.sent - marks.finalAt,
      request: marks.answered - marks.sent,
      render: marks.shownAt - marks.answered,
    },
  }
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
    await watchPage(page)
    await page.goto(`${site.origin}/practice`)
    await page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor()
    await page.locator('[data-role="record"]').click()
    await waitSeconds(page, '[data-role="status"]', '录音中 (\\d+)s', RECORD_SECONDS)
    practice.push(await timedStop(page, page.locator('[data-role="record"]'), '[data-role="score-dialog"]', '/test_paper/followReading'))
    await browser.context.close()

    browser = await learn.launch(env, wav.file)
    page = browser.page
    await watchPage(page)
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
    const phase = (key) => median(xs.map((x) => x.phases[key])).toFixed(0)
    const list = (key) => xs.map((x) => x[key].toFixed(0)).join(', ')
    console.log(`${name}: stop → score shown median ${ms.toFixed(0)} ms over ${xs.length} runs (${list('ms')}); ` +
      `judging request alone ${req.toFixed(0)} ms; ratio to the request ${(ms / req).toFixed(2)}×; target ${TARGET_MS} ms: ${ms <= TARGET_MS ? 'met' : 'NOT met'}`)
    console.log(`  medians: click → service's final result ${phase('service')} ms, → judging request sent ${phase('toRequest')} ms, ` +
      `→ its answer ${phase('request')} ms, → score painted ${phase('render')} ms`)
    console.log(`  with Playwright's click and wait round trips (this process's view): median ${median(xs.map((x) => x.harnessMs)).toFixed(0)} ms (${list('harnessMs')})`)
  }
  report('practice centre "停止跟读" → score dialog', practice)
  report('special practice "结束并提交" → result', special)
} finally {
  await site.stop()
  await backend.stop()
  // Chromium may still be writing its cache just after closing: retry, so a failure above is what is reported.
  rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 })
}
