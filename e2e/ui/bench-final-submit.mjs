#!/usr/bin/env node
// Benchmark: the exam's final answer, from "提交" (its confirmation) to the
// result screen showing the backend's total, against the local backend in
// Chromium, without the analysis wait (the time between the first and the
// last analysis request is taken out). Baseline in the same run: opening
// /result directly for the same record (one transcript request and the screen).
// The speech is real (espeak-ng, fake microphone); the paper's minimum for the
// topic answer is set to 5 s and the prompt plays at 8× so that a round takes
// under a minute.
//   node e2e/ui/bench-final-submit.mjs --backend build/bin/kelvox-backend --dist ui/dist [--rounds 3]
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { deploy, parseArgs, repoRoot, startBackend, startBrowser, startStaticServer, waitForSmsCode } from './harness.mjs'
import { sayChars } from './pinyin.mjs'

const args = parseArgs(process.argv.slice(2))
assert.ok(args.backend, '--backend PATH is required')
const dist = resolve(args.dist ?? join(repoRoot, 'ui', 'dist'))
const rounds = Number(args.rounds ?? 3)
const TARGET_MS = 1500
const work = mkdtempSync(join(tmpdir(), 'kelvox-final-submit-'))

async function api(origin, path, body, token) {
  const response = await fetch(`${origin}/pcapi${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { token } : {}) },
    body: JSON.stringify(body),
  })
  const answer = await response.json()
  assert.equal(answer.code, 1, `${path}: ${JSON.stringify(answer)}`)
  return answer.data
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const backend = await startBackend(args.backend)
const site = await startStaticServer(dist, [new URL(deploy.siteOrigin).origin, backend.origin])
let browser = null
try {
  const mobile = `136${String(Date.now()).slice(-8)}`
  await api(backend.origin, '/pc_user/sendSms', { mobile, event: 'register' })
  await api(backend.origin, '/pc_user/register', { mobile, captcha: await waitForSmsCode(backend.dataDir, mobile), password: 'bench-pass-1' })
  const login = await api(backend.origin, '/pc_user/login', { mobile, password: 'bench-pass-1' })
  const token = login.userInfo.token
  const paper = (await api(backend.origin, '/test_paper/lists', { fast: '2', page: 1, limit: 50, classify: '' }, token)).lists[0]
  const { details } = await api(backend.origin, '/test_paper/details', { id: paper.id }, token)
  const examData = {
    monosyllable: [], polysyllabic: [], reading: [], proposition: [],
    propositionTitles: details.proposition.paper_proposition.map((p) => ({ id: p.id, title: p.title, special_reminder: '' })),
    proposition_title: details.proposition_title, proposition_min: 5, proposition_max: 0,
    proposition_id: details.proposition.id, paper_id: String(paper.id), fast: '2',
  }
  // The speech begins at once: at 8× the prompt is over after about 8 s, then 30 s of preparation.
  const raw = join(work, 'topic.raw.wav')
  const audio = join(work, 'topic.wav')
  execFileSync('espeak-ng', ['-v', 'cmn-latn-pinyin', '-s', '150', '-w', raw, sayChars(details.reading.words[0])])
  execFileSync('sox', ['-v', '0.8', raw, '-r', '48000', '-c', '1', '-b', '16', audio, 'repeat', '6', 'pad', '0', '30'])

  browser = await startBrowser(null, {
    args: ['--autoplay-policy=no-user-gesture-required', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${audio}`],
  })
  await browser.context.addInitScript(() => {
    const Native = window.Audio
    window.Audio = function (src) {
      const a = new Native(src)
      a.defaultPlaybackRate = 8
      a.playbackRate = 8
      return a
    }
  })
  const page = await browser.context.newPage()
  page.setDefaultTimeout(30000)
  await page.goto(`${site.origin}/login`)
  await page.evaluate(([t, u, e]) => {
    localStorage.setItem('token', t)
    localStorage.setItem('userInfo', JSON.stringify({ ...u, name: u.name || '考生' }))
    localStorage.setItem('examData', JSON.stringify(e))
  }, [token, login.userInfo, examData])

  const finals = []
  const baselines = []
  for (let round = 1; round <= rounds; round++) {
    const marks = {}
    const onRequest = (r) => {
      if (r.url().endsWith('/test_paper/aiAnalyze')) marks.analysisStart ??= performance.now()
    }
    const onResponse = (r) => {
      if (r.url().endsWith('/test_paper/aiAnalyze')) marks.analysisEnd = performance.now()
    }
    page.on('request', onRequest)
    page.on('response', onResponse)
    await page.goto(`${site.origin}/topic-speaking`)
    await page.locator('[data-topic="0"]').click()
    await page.locator('[data-section="topicSpeaking"][data-recording="1"]').waitFor({ timeout: 90000 })
    await page.locator('[data-action="question-button"]', { hasText: '提交' }).waitFor({ timeout: 30000 })
    await page.locator('[data-action="question-button"]').click() // stops the attempt; the confirmation follows the result
    const confirm = page.locator('.el-message-box').filter({ hasText: '提交确认' })
    await confirm.waitFor()
    const start = performance.now()
    await confirm.getByRole('button', { name: '确定' }).click()
    await page.waitForURL(/\/result\?type=1$/)
    await page.waitForFunction(() => document.querySelector('[data-field="grade"]')?.textContent.trim() !== '')
    const end = performance.now()
    page.off('request', onRequest)
    page.off('response', onResponse)
    const analysis = (marks.analysisEnd ?? 0) - (marks.analysisStart ?? 0)
    finals.push(end - start - analysis)

    const b0 = performance.now()
    await page.goto(`${site.origin}/result`)
    await page.waitForFunction(() => document.querySelector('[data-field="grade"]')?.textContent.trim() !== '')
    baselines.push(performance.now() - b0)
    console.log(`round ${round}: final submit ${Math.round(end - start - analysis)} ms (analysis wait ${Math.round(analysis)} ms taken out), /result alone ${Math.round(baselines.at(-1))} ms`)
  }
  const f = median(finals)
  const b = median(baselines)
  console.log(`final submit to result screen (median of ${rounds}): ${Math.round(f)} ms; target ${TARGET_MS} ms; ${f <= TARGET_MS ? 'within' : 'OVER'} target`)
  console.log(`baseline (/result opened directly): ${Math.round(b)} ms; ratio ${(f / b).toFixed(2)}×`)
} finally {
  await browser?.stop()
  await site.stop()
  await backend.stop()
  rmSync(work, { recursive: true, force: true })
}
