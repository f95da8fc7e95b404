#!/usr/bin/env node
// A whole mock exam in Chromium against the real local backend: the four
// spoken sections answered with espeak-ng speech made from the paper's own
// pinyin and fed as the microphone, each section submitted once, the result
// screen with the backend's scores and grade, the answer detail, and the
// record first in the test records. A second run reads three characters of
// the single-syllable section with a wrong tone: the answer detail marks
// those characters (at most one extra mark) and the section scores lower.
//
// Chromium plays the fake-microphone file from its start for each capture it
// opens: the exam frame's level meter opens one as the section opens, and the
// speech kit its own (with the browser's audio processing off) as the attempt
// starts, when the spoken prompt has ended. The learner answers at the
// prompt's beep: each section runs in a browser started with its own file, the
// answer as the attempt's capture hears it (whatever was said between the beep
// and the prompt's end is not in it), and its answer is ended only once the
// attempt's capture has played the whole file's speech. The first syllable of
// the single-syllable answer must be judged.
//   node e2e/ui/exam.mjs --backend build/bin/kelvox-backend --dist ui/dist [--out e2e/out]
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { deploy, parseArgs, repoRoot, startBackend, startBrowser, startStaticServer, waitForSmsCode } from './harness.mjs'
import { answerAtBeep, answerLines, singleSyllables, speechFile as makeSpeechFile } from './examSpeech.mjs'
import { alteredTone } from './pinyin.mjs'
import { examPaperRecord } from './examPaperRecord.mjs'

const args = parseArgs(process.argv.slice(2))
assert.ok(args.backend, '--backend PATH is required')
const dist = resolve(args.dist ?? join(repoRoot, 'ui', 'dist'))
const outDir = resolve(args.out ?? join(repoRoot, 'e2e', 'out'))
mkdirSync(outDir, { recursive: true })
const work = mkdtempSync(join(tmpdir(), 'kelvox-exam-e2e-'))

// Lengths of the spoken prompts (ui/tools/prompts.mjs) and their files in the built UI.
const PROMPT_S = { singleSyllable: 12.1, multiSyllable: 12.4, readEssay: 9.1, topicSpeaking: 61 }
const PROMPT_FILE = { singleSyllable: 'SingleSyllable.mp3', multiSyllable: 'MultiSyllable.mp3', readEssay: 'ReadEssay.mp3',
  topicSpeaking: 'TopicSpeaking.mp3' }
const ALTERED = [10, 45, 80] // single-syllable characters read with a wrong tone in the second run

let failures = 0
const consoleLines = []
const stopAfter = Number(args['stop-after'] ?? 99)
let steps = 0
async function step(name, fn) {
  if (++steps > stopAfter) return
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

/** The answer of a section said from its prompt's beep on, as the attempt's capture hears it, then `tailS` of silence. */
function speechFile(name, text, promptKey, tailS, rate) {
  const { leadS, cutS } = answerAtBeep(join(dist, 'music', PROMPT_FILE[promptKey]))
  return makeSpeechFile(work, name, text, leadS, tailS, rate, cutS)
}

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
let submissions = []

/** A browser whose microphone plays `audio`; the page starts on `path` of the app. */
async function openWith(audio, path, theme = 'light', newExam = false) {
  await browser?.stop()
  browser = await startBrowser(null, {
    profile,
    args: [
      '--autoplay-policy=no-user-gesture-required', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${audio}`,
    ],
  })
  const page = browser.context.pages()[0] ?? (await browser.context.newPage())
  page.setDefaultTimeout(15000)
  page.on('pageerror', (err) => console.log(`pageerror: ${err.message}`))
  page.on('console', (msg) => {
    const text = msg.text()
    if (msg.type() === 'error' || msg.type() === 'warning' || /^(❌|⚠️|✅ 智言|📈|提交录音|🎤 开始)/.test(text)) consoleLines.push(`[${msg.type()}] ${text.slice(0, 300)}`)
  })
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/pcapi/test_paper/recordSubmit')) submissions.push(JSON.parse(r.postData() ?? '{}'))
  })
  await page.goto(`${site.origin}/login`)
  await page.evaluate((t) => localStorage.setItem('app-theme', t), theme)
  // A new exam starts from the exam sign-in, which drops the last exam's kept progress.
  if (newExam) await page.evaluate(() => localStorage.removeItem('examProgress'))
  const opened = Date.now()
  await page.goto(`${site.origin}${path}`)
  return { page, opened }
}

const toasts = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]'))
async function expectToast(page, kind, text, timeout = 15000) {
  await page
    .waitForFunction(([k, t]) => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]').some((x) => x.kind === k && x.text === t), [kind, text], { timeout })
    .catch(async () => assert.fail(`no ${kind} toast "${text}"; saw ${JSON.stringify(await toasts(page))}`))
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

/** Runs one reading section: the attempt starts after the prompt, the answer is read, "下一题" finishes it. */
async function readSection({ key, path, audio, minSeconds, next, success, shotName, newExam = false }) {
  const { page, opened } = await openWith(audio.file, path, 'light', newExam)
  await page.locator(`[data-section="${key}"][data-recording="1"]`).waitFor({ timeout: (PROMPT_S[key] + 20) * 1000 })
  const attemptStarted = Date.now()
  await expectToast(page, 'success', '音频播放完成，自动开始录音')
  if (shotName) {
    await page.waitForTimeout(2500)
    await shot(page, shotName)
  }
  // Wait until the whole answer has been heard and the minimum recorded. The
  // attempt's capture plays the file from its start when the kit opens the
  // microphone, just after the attempt starts: ending the attempt earlier cuts
  // the end of the answer off, and the evaluator then pairs the syllables it
  // heard with the wrong characters. (A margin covers a capture that shares
  // the level meter's playback, and the page load before it.)
  const heardAt = Math.max(opened + (audio.leadS + audio.seconds + 8) * 1000,
    attemptStarted + (audio.leadS + audio.seconds + 3) * 1000)
  const minimumAt = attemptStarted + (minSeconds + 1) * 1000
  await sleep(Math.max(0, heardAt - Date.now(), minimumAt - Date.now()))
  const button = page.locator('[data-action="question-button"]')
  assert.equal((await button.textContent()).trim(), '下一题')
  await button.click()
  await page.waitForURL(`${site.origin}${next}`, { timeout: 30000 })
  await expectToast(page, 'success', success)
  return page
}

try {
  const mobile = `137${String(Date.now()).slice(-8)}`
  const password = 'exam-pass-1'
  await api(backend.origin, '/pc_user/sendSms', { mobile, event: 'register' })
  await api(backend.origin, '/pc_user/register', { mobile, captcha: await waitForSmsCode(backend.dataDir, mobile), password })
  const login = await api(backend.origin, '/pc_user/login', { mobile, password })
  const token = login.userInfo.token
  const papers = await api(backend.origin, '/test_paper/lists', { fast: '2', page: 1, limit: 50, classify: '' }, token)
  const paper = papers.lists[0]
  const { details } = await api(backend.origin, '/test_paper/details', { id: paper.id }, token)
  const examData = examPaperRecord(details, paper)

  // Spoken answers from the paper's own pinyin.
  const single = singleSyllables(examData)
  const lines = answerLines(examData)
  const audio = {
    single: speechFile('single', lines.single.text, 'singleSyllable', 240, lines.single.rate),
    singleAltered: speechFile('single-altered', single.map((s, i) => (ALTERED.includes(i) ? alteredTone(s) : s)).join(', '),
      'singleSyllable', 240, lines.single.rate),
    multi: speechFile('multi', lines.multi.text, 'multiSyllable', 200, lines.multi.rate),
    passage: speechFile('passage', lines.passage.text, 'readEssay', 200, lines.passage.rate),
    topic: speechFile('topic', lines.topic.text, 'topicSpeaking', 200, lines.topic.rate),
  }
  console.log('speech seconds:', Object.fromEntries(Object.entries(audio).map(([k, v]) => [k, Math.round(v.seconds)])),
    'lost before recording (s):', Object.fromEntries(Object.entries(audio).map(([k, v]) => [k, v.cutS.toFixed(2)])))

  // The signed-in learner with the chosen paper, as the exam entry leaves them.
  {
    const { page } = await openWith(audio.single.file, '/login')
    await page.evaluate(([t, u, e, p]) => {
      localStorage.setItem('token', t)
      localStorage.setItem('userId', String(u.userId ?? u.id ?? ''))
      localStorage.setItem('userInfo', JSON.stringify({ ...u, name: u.name || u.nickname || '考生', examId: u.examId || '2026010100001' }))
      localStorage.setItem('examData', JSON.stringify(e))
      localStorage.setItem('selectedTestPaper', JSON.stringify(p))
      localStorage.removeItem('examResults')
    }, [token, login.userInfo, examData, paper])
  }

  let recordId = ''
  await step('single-syllable: prompt, the answer read, "下一题" submits and opens the multi-syllable section', async () => {
    submissions = []
    const page = await readSection({ key: 'singleSyllable', path: '/single-syllable', audio: audio.single, minSeconds: 30,
      next: '/multi-syllable', success: '单音节测试提交成功', shotName: 'single-syllable' })
    assert.equal(submissions.length, 1)
    assert.equal(submissions[0].test_type, 1)
    assert.equal(typeof submissions[0].payload, 'object')
    recordId = String((await page.evaluate(() => JSON.parse(localStorage.getItem('examResults') ?? '{}'))).record_id ?? '')
    assert.ok(recordId, 'the record id is kept in examResults')
  })

  await step('multi-syllable, then the passage', async () => {
    await readSection({ key: 'multiSyllable', path: '/multi-syllable', audio: audio.multi, minSeconds: 30,
      next: '/read-essay', success: '多音节测试提交成功', shotName: 'multi-syllable' })
    await readSection({ key: 'readEssay', path: '/read-essay', audio: audio.passage, minSeconds: 60,
      next: '/topic-speaking', success: '短文测试提交成功', shotName: 'read-essay' })
    assert.deepEqual(submissions.map((s) => s.test_type), [1, 2, 3])
  })

  await step('topic: choice from 12 s, preparation, the answer, "提交" with its confirmation, analysis, /result', async () => {
    const { page, opened } = await openWith(audio.topic.file, '/topic-speaking')
    await page.getByText('请点击选择：').waitFor({ timeout: 30000 })
    await expectToast(page, 'info', '现在可以选择题目了')
    await shot(page, 'topic-choice')
    await page.locator('[data-topic="1"]').click()
    await expectToast(page, 'success', `已选择题目：2. ${examData.propositionTitles[1].title}`)
    await page.locator('[data-field="preparation"]').waitFor()
    await shot(page, 'topic-preparation')
    await page.locator('[data-section="topicSpeaking"][data-recording="1"]').waitFor({ timeout: 80000 })
    const attemptStarted = Date.now()
    await page.waitForTimeout(8000)
    await shot(page, 'topic-recording')
    const heardAt = Math.max(opened + (PROMPT_S.topicSpeaking + audio.topic.leadS + audio.topic.seconds + 2) * 1000,
      attemptStarted + (audio.topic.leadS + audio.topic.seconds + 3) * 1000)
    await sleep(Math.max(0, heardAt - Date.now(), attemptStarted + 61000 - Date.now()))
    const button = page.locator('[data-action="question-button"]')
    assert.equal((await button.textContent()).trim(), '提交')
    await button.click()
    const dialog = page.locator('.el-message-box').filter({ hasText: '确定要提交考试吗？提交后将无法修改。' })
    await dialog.waitFor({ timeout: 20000 })
    assert.ok(await dialog.getByText('提交确认').isVisible())
    // The overlay can come and go between two polls when the local backend
    // answers at once, so its phases are recorded as the page renders them.
    await page.evaluate(() => {
      const seen = []
      const observer = new MutationObserver(() => {
        const phase = document.querySelector('[data-field="submit-overlay"]')?.dataset.phase
        if (phase && seen.at(-1) !== phase) seen.push(phase)
      })
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] })
      window.__overlayPhases = () => (observer.disconnect(), seen)
    })
    await dialog.getByRole('button', { name: '确定' }).click()
    await page.waitForURL(`${site.origin}/result?type=1`, { timeout: 60000 })
    const phases = await page.evaluate(() => window.__overlayPhases())
    assert.equal(phases[0], 'submitting', `the submission overlay is shown: ${phases}`)
    assert.deepEqual(submissions.map((s) => s.test_type), [1, 2, 3, 4], 'each section submitted once')
    assert.equal(submissions[3].complete, 1)
    assert.ok(submissions[3].paper_result === '' || typeof submissions[3].paper_result === 'string')
  })

  await step('result: the section scores, total and grade the backend computed', async () => {
    const page = browser.context.pages()[0]
    const transcript = await api(backend.origin, '/challenge/transcript', { record_id: recordId }, token)
    await page.waitForFunction((t) => document.querySelector('[data-field="total-score"]')?.textContent.trim() === t,
      (Math.round(transcript.total_score * 10) / 10).toFixed(1))
    const cells = await page.locator('[data-field="section-score"] .cell-score').allTextContents()
    const expected = ['monosyllable_score', 'polysyllabic_score', 'reading_score', 'proposition_score'].map((k) => String(Math.round(transcript[k] * 10) / 10))
    assert.deepEqual(cells.map((c) => c.trim()), expected)
    assert.ok(expected.slice(0, 3).every((s) => Number(s) > 0), `the reading sections scored: ${expected}`)
    assert.equal((await page.locator('[data-field="grade"]').textContent()).trim(), transcript.testing_level.title)
    console.log('scores:', expected.join(' / '), 'total', transcript.total_score, transcript.testing_level.title)
    await shot(page, 'result')
  })

  let correctMarks = []
  await step('answer detail: marks, legend, the topic analysis', async () => {
    const page = browser.context.pages()[0]
    await page.locator('[data-action="result-details"]').click()
    await page.waitForURL(`${site.origin}/answer-detail?type=1`)
    await page.locator('[data-field="marks-0"]').waitFor()
    assert.ok(await page.getByText('发音标注', { exact: true }).isVisible())
    correctMarks = await page.locator('[data-field="marks-0"] [data-mark="misread"], [data-field="marks-0"] [data-mark="missed"]').allTextContents()
    console.log('marks of the correct reading:', correctMarks.join(' ') || '(none)')
    const correctPositions = await page.locator('[data-field="marks-0"] [data-mark]').evaluateAll((els) =>
      els.map((el, i) => [i, el.dataset.mark]).filter(([, m]) => m !== 'normal').map(([i]) => i))
    const firstMark = await page.locator('[data-field="marks-0"] [data-mark]').first().getAttribute('data-mark')
    await shot(page, 'answer-detail')
    await page.locator('[data-tab="3"]').click()
    // The evaluator recognises no text in free speech, yet the backend analyses the
    // recording's time, rate and pauses: the panel follows its status, not the text.
    await page.locator('[data-field="analysis"][data-status="1"]').waitFor({ timeout: 20000 })
    const dimensions = await page.locator('[data-field="analysis"] .dim-name').allTextContents()
    for (const name of ['说话时长', '语速', '停顿']) assert.ok(dimensions.includes(name), `the analysis shows ${name}: ${dimensions}`)
    await shot(page, 'answer-detail-topic')
    assert.ok(correctPositions.length <= 1, `the correct reading has at most one mark: ${correctPositions}`)
    // Spoken from the beep on: the first syllable is in the recording and judged (not missed).
    assert.notEqual(firstMark, 'missed', 'the first syllable is judged')
  })

  await step('test records: the exam is the first row and opens its result', async () => {
    const page = browser.context.pages()[0]
    await page.goto(`${site.origin}/test-record`)
    await page.locator('[data-field="records-table"]').waitFor()
    const transcript = await api(backend.origin, '/challenge/transcript', { record_id: recordId }, token)
    const firstScore = (await page.locator('[data-field="record-score"]').first().textContent()).trim()
    assert.equal(Number(firstScore), transcript.total_score)
    assert.equal((await page.locator('[data-field="record-grade"]').first().textContent()).trim(), transcript.testing_level.title)
    await shot(page, 'test-record')
    await page.locator('[data-action="record-open"]').first().click()
    await page.waitForURL(`${site.origin}/result`)
    assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('examResults')).record_id)), Number(recordId))
  })

  await step('wrong tones: three characters read with another tone are marked (at most one extra), the score is lower', async () => {
    submissions = []
    const page = await readSection({ key: 'singleSyllable', path: '/single-syllable', audio: audio.singleAltered, minSeconds: 30,
      next: '/multi-syllable', success: '单音节测试提交成功', newExam: true })
    const altered = String((await page.evaluate(() => JSON.parse(localStorage.getItem('examResults') ?? '{}'))).record_id)
    assert.notEqual(altered, recordId, 'a new exam has its own record')
    await page.goto(`${site.origin}/answer-detail`)
    await page.locator('[data-field="marks-0"]').waitFor()
    const marked = await page.locator('[data-field="marks-0"] [data-mark]').evaluateAll((els) =>
      els.map((el, i) => [i, el.dataset.mark]).filter(([, m]) => m !== 'normal').map(([i]) => i))
    console.log('marked positions of the altered reading:', marked.join(' '))
    for (const i of ALTERED) assert.ok(marked.includes(i), `character ${i} (${examData.monosyllable[i].text}) is marked; marked: ${marked}`)
    assert.ok(marked.length <= ALTERED.length + 1, `at most one extra mark: ${marked}`)
    // Each altered character carries the judge's reason and the practice tone view.
    const reasons = await page.locator('[data-field="marks-0"] [data-mark]').evaluateAll((els) => els.map((el) => el.dataset.reason ?? ''))
    for (const i of ALTERED) assert.match(reasons[i], /^应读第.声，读成/, `character ${i} has its reason: ${reasons[i]}`)
    const view = page.locator('[data-field="tone-view-0"]')
    for (const i of ALTERED) {
      const row = view.locator(`[data-role="syllable"][data-char="${examData.monosyllable[i].text}"]`).first()
      await row.waitFor()
      assert.match(await row.textContent(), /应读第.声，读成/)
    }
    await view.locator('canvas').first().waitFor({ timeout: 15000 })
    await view.scrollIntoViewIfNeeded()
    await shot(page, 'answer-detail-tone-view')
    const a = await api(backend.origin, '/challenge/transcript', { record_id: altered }, token)
    const c = await api(backend.origin, '/challenge/transcript', { record_id: recordId }, token)
    console.log('single-syllable score: correct', c.monosyllable_score, 'altered', a.monosyllable_score)
    assert.ok(a.monosyllable_score < c.monosyllable_score, 'the wrong tones cost points')
    await shot(page, 'answer-detail-wrong-tones')
  })
} catch (e) {
  failures += 1
  console.log(`FAIL setup: ${e.stack ?? e}`)
} finally {
  await browser?.stop()
  await site.stop()
  await backend.stop()
  rmSync(work, { recursive: true, force: true })
}

console.log(failures === 0 ? 'exam e2e: all passed' : `exam e2e: ${failures} failed`)
process.exit(failures === 0 ? 0 : 1)
