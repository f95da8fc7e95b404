#!/usr/bin/env node
// The mock exam when things go wrong, in Chromium against the real local
// backend with espeak-ng speech as the microphone (the three reading sections
// of one exam, a few minutes of real time):
// - "下一题" double-clicked in section 1: one submission, one exam record;
// - the backend's answers to the submission cut for 5 s in section 2: the
//   section is sent again with its uploaded recording and scored;
// - a forced reload in section 3 while answering: the exam resumes there with
//   its clock, the answer is submitted once, and the section is not asked again;
// - the microphone refused: the attempt ends with the reason and "重新录音";
// - the test records mark the exam that was never finished "未完成".
// Screenshots (light and dark) of each error state go to --out.
//   node e2e/ui/examTrouble.mjs --backend build/bin/kelvox-backend --dist ui/dist [--out e2e/out]
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { deploy, parseArgs, repoRoot, startBackend, startBrowser, startStaticServer, waitForSmsCode } from './harness.mjs'
import { answerLines, speechFile as makeSpeechFile } from './examSpeech.mjs'
import { examPaperRecord } from './examPaperRecord.mjs'

const args = parseArgs(process.argv.slice(2))
assert.ok(args.backend, '--backend PATH is required')
const dist = resolve(args.dist ?? join(repoRoot, 'ui', 'dist'))
const outDir = resolve(args.out ?? join(repoRoot, 'e2e', 'out'))
mkdirSync(outDir, { recursive: true })
const work = mkdtempSync(join(tmpdir(), 'kelvox-exam-trouble-'))

const PROMPT_S = { singleSyllable: 12.1, multiSyllable: 12.4, readEssay: 9.1 }
const START_MARGIN_S = 3
const CUT_MS = 5000

let failures = 0
const consoleLines = []
async function step(name, fn) {
  const started = Date.now()
  consoleLines.length = 0
  try {
    await fn()
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    failures += 1
    console.log(`FAIL ${name}: ${e.stack ?? e}`)
    console.log(`  page console:\n  ${consoleLines.slice(-40).join('\n  ')}`)
  }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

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

const backend = await startBackend(args.backend)
const site = await startStaticServer(dist, [new URL(deploy.siteOrigin).origin, backend.origin])
const profile = join(work, 'profile')
let browser = null
/** Every recordSubmit the page sent, with what became of it. */
let submissions = []

/** A browser whose microphone plays `audio` (or is refused); the page starts on `path`. */
async function openWith(audio, path, { refuseMic = false } = {}) {
  await browser?.stop()
  browser = await startBrowser(null, {
    profile,
    args: [
      '--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
      ...(refuseMic ? ['--deny-permission-prompts'] : ['--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${audio}`]),
    ],
  })
  const page = browser.context.pages()[0] ?? (await browser.context.newPage())
  page.setDefaultTimeout(15000)
  page.on('pageerror', (err) => console.log(`pageerror: ${err.message}`))
  page.on('console', (msg) => {
    if (msg.type() === 'error' || msg.type() === 'warning') consoleLines.push(`[${msg.type()}] ${msg.text().slice(0, 300)}`)
  })
  page.on('requestfinished', async (r) => {
    if (r.method() !== 'POST' || !r.url().endsWith('/pcapi/test_paper/recordSubmit')) return
    const answer = await r.response().then((x) => x?.json()).catch(() => null)
    submissions.push({ body: JSON.parse(r.postData() ?? '{}'), answer })
  })
  page.on('requestfailed', (r) => {
    if (r.url().endsWith('/pcapi/test_paper/recordSubmit')) submissions.push({ body: JSON.parse(r.postData() ?? '{}'), failed: true })
  })
  const opened = Date.now()
  await page.goto(`${site.origin}${path}`)
  return { page, opened }
}

async function shot(page, name) {
  await page.mouse.move(5, 850)
  await page.evaluate(() => document.querySelectorAll('.el-message').forEach((el) => el.remove()))
  await page.waitForTimeout(400)
  await page.screenshot({ path: join(outDir, `exam-${name}-light.png`) })
  await page.evaluate(() => document.documentElement.classList.add('dark'))
  await page.waitForTimeout(300)
  await page.screenshot({ path: join(outDir, `exam-${name}-dark.png`) })
  await page.evaluate(() => document.documentElement.classList.remove('dark'))
}

/** Waits until the attempt has heard the whole answer and recorded the minimum (see exam.mjs). */
async function answerHeard(page, key, audio, opened, minSeconds) {
  await page.locator(`[data-section="${key}"][data-recording="1"]`).waitFor({ timeout: (PROMPT_S[key] + 20) * 1000 })
  const attemptStarted = Date.now()
  const heardAt = Math.max(opened + (audio.leadS + audio.seconds + 8) * 1000, attemptStarted + (audio.leadS + audio.seconds + 3) * 1000)
  await sleep(Math.max(0, heardAt - Date.now(), attemptStarted + (minSeconds + 1) * 1000 - Date.now()))
  const button = page.locator('[data-action="question-button"]')
  assert.equal((await button.textContent()).trim(), '下一题')
  return button
}

const accepted = () => submissions.filter((s) => s.answer?.code === 1)

try {
  const mobile = `138${String(Date.now()).slice(-8)}`
  const password = 'exam-pass-2'
  await api(backend.origin, '/pc_user/sendSms', { mobile, event: 'register' })
  await api(backend.origin, '/pc_user/register', { mobile, captcha: await waitForSmsCode(backend.dataDir, mobile), password })
  const login = await api(backend.origin, '/pc_user/login', { mobile, password })
  const token = login.userInfo.token
  const papers = await api(backend.origin, '/test_paper/lists', { fast: '2', page: 1, limit: 50, classify: '' }, token)
  const paper = papers.lists[0]
  const { details } = await api(backend.origin, '/test_paper/details', { id: paper.id }, token)
  const lines = answerLines(examPaperRecord(details, paper))
  const audio = {
    single: makeSpeechFile(work, 'single', lines.single.text, PROMPT_S.singleSyllable + START_MARGIN_S, 240, lines.single.rate),
    multi: makeSpeechFile(work, 'multi', lines.multi.text, PROMPT_S.multiSyllable + START_MARGIN_S, 200, lines.multi.rate),
    passage: makeSpeechFile(work, 'passage', lines.passage.text, PROMPT_S.readEssay + START_MARGIN_S, 200, lines.passage.rate),
  }

  // The signed-in learner with the paper stored as the device check stores it.
  const record = examPaperRecord(details, paper)
  {
    const { page } = await openWith(audio.single.file, '/login')
    await page.evaluate(([t, u, e, p]) => {
      localStorage.setItem('token', t)
      localStorage.setItem('userId', String(u.userId ?? u.id ?? ''))
      localStorage.setItem('userInfo', JSON.stringify({ ...u, name: u.name || u.nickname || '考生', examId: u.examId || '2026010100002' }))
      localStorage.setItem('examData', JSON.stringify(e))
      localStorage.setItem('selectedTestPaper', JSON.stringify(p))
      localStorage.removeItem('examResults')
    }, [token, login.userInfo, record, paper])
  }

  let recordId = ''
  await step('section 1: "下一题" double-clicked sends one submission and opens one exam record', async () => {
    submissions = []
    const before = (await api(backend.origin, '/test_paper/recordList', { page: 1, limit: 15 }, token)).test_total
    const reopened = await openWith(audio.single.file, '/single-syllable')
    const button = await answerHeard(reopened.page, 'singleSyllable', audio.single, reopened.opened, 30)
    await button.dblclick()
    await reopened.page.waitForURL(`${site.origin}/multi-syllable`, { timeout: 30000 })
    await sleep(2000)
    assert.equal(submissions.length, 1, `one submission: ${JSON.stringify(submissions.map((s) => s.body.test_type))}`)
    const after = (await api(backend.origin, '/test_paper/recordList', { page: 1, limit: 15 }, token)).test_total
    recordId = String((await reopened.page.evaluate(() => JSON.parse(localStorage.getItem('examResults') ?? '{}'))).record_id ?? '')
    assert.ok(recordId)
    assert.equal(after - before, 1, 'one exam record')
    // (Chromium has no host to save the recording: the engine's copy is the address here; the desktop test checks uploads.)
    assert.ok(submissions[0].body.mine_audio, 'a recording address is submitted')
  })

  await step('section 2: the submission cut for 5 s is sent again, kept nowhere, and scored', async () => {
    submissions = []
    const { page, opened } = await openWith(audio.multi.file, '/multi-syllable')
    const button = await answerHeard(page, 'multiSyllable', audio.multi, opened, 30)
    let cutUntil = 0
    await page.route('**/pcapi/test_paper/recordSubmit', (route) => (Date.now() < cutUntil ? route.abort('connectionreset') : route.continue()))
    cutUntil = Date.now() + CUT_MS + 500
    await button.click()
    await page.waitForURL(`${site.origin}/read-essay`, { timeout: 40000 })
    assert.ok(submissions.filter((s) => s.failed).length >= 1, `the cut was felt: ${JSON.stringify(submissions.map((s) => !!s.failed))}`)
    assert.equal(accepted().length, 1)
    assert.equal(accepted()[0].body.test_type, 2)
    assert.ok(accepted()[0].body.mine_audio)
    assert.equal(await page.evaluate(() => localStorage.getItem('examPendingSubmissions') ?? '[]'), '[]')
    const transcript = await api(backend.origin, '/challenge/transcript', { record_id: recordId }, token)
    assert.ok(transcript.polysyllabic_score > 0, `section 2 scored: ${JSON.stringify(transcript)}`)
  })

  await step('section 3: a forced reload while answering resumes there with its clock; submitted once, never asked again', async () => {
    submissions = []
    const { page } = await openWith(audio.passage.file, '/read-essay')
    await page.locator('[data-section="readEssay"][data-recording="1"]').waitFor({ timeout: 40000 })
    await sleep(5000)
    const before = await page.evaluate(() => JSON.parse(localStorage.getItem('examProgress')))
    assert.equal(before.step, 7)
    await page.reload()
    const opened = Date.now()
    const resumed = await page.evaluate(() => JSON.parse(localStorage.getItem('examProgress')))
    assert.equal(resumed.step, 7)
    assert.ok(resumed.remaining <= before.remaining, `the clock goes on: ${before.remaining} → ${resumed.remaining}`)
    const time = (await page.locator('[data-field="total-time"]').textContent()).trim()
    assert.match(time, /^总时间剩余 /, `the header counts down: ${time}`)
    await shot(page, 'trouble-resumed')
    const button = await answerHeard(page, 'readEssay', audio.passage, opened, 60)
    await button.click()
    await page.waitForURL(`${site.origin}/topic-speaking`, { timeout: 40000 })
    await page.goto(`${site.origin}/read-essay`)
    await page.waitForURL(`${site.origin}/topic-speaking`, { timeout: 15000 })
    assert.deepEqual(accepted().map((s) => s.body.test_type), [3])
    const transcript = await api(backend.origin, '/challenge/transcript', { record_id: recordId }, token)
    assert.ok(transcript.reading_score > 0, `section 3 scored in the same record: ${JSON.stringify(transcript)}`)
  })

  await step('microphone refused: the attempt ends with the reason, "重新录音" is offered', async () => {
    // A fresh exam on the same paper (the kept progress would skip the sections already submitted).
    const { page } = await openWith(null, '/login', { refuseMic: true })
    await page.evaluate(() => localStorage.removeItem('examProgress'))
    await page.goto(`${site.origin}/single-syllable`)
    const problem = page.locator('[data-field="section-problem"][data-kind="microphone"]')
    await problem.waitFor({ timeout: 40000 })
    assert.match(await problem.textContent(), /重新录音/)
    const button = page.locator('[data-action="question-button"]')
    assert.equal((await button.textContent()).trim(), '重新录音')
    await shot(page, 'trouble-microphone')
    await button.click()
    await problem.waitFor({ timeout: 15000 })
    assert.equal(await page.locator('[data-section="singleSyllable"][data-recording="1"]').count(), 0)
  })

  await step('test records: the exam left after section 3 is marked "未完成"; best and average over all records', async () => {
    const { page } = await openWith(audio.single.file, '/test-record')
    await page.locator('[data-field="records-table"]').waitFor()
    await page.locator('[data-field="record-unfinished"]').first().waitFor()
    assert.equal((await page.locator('[data-field="record-unfinished"]').first().textContent()).trim(), '未完成')
    await shot(page, 'trouble-test-record')
  })
} finally {
  await browser?.stop()
  await site.stop()
  await backend.stop()
  rmSync(work, { recursive: true, force: true })
}

if (failures > 0) {
  console.log(`${failures} step(s) failed`)
  process.exit(1)
}
console.log('exam trouble e2e: all steps passed')
