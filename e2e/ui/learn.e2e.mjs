#!/usr/bin/env node
// The learning screens in Chromium against the real local backend, with
// espeak-ng speech as the microphone (one browser launch per spoken answer,
// since the fake capture file is fixed at launch): the practice centre judges
// a correct reading high and marks two altered tones, the error book empties
// with "已掌握", the tone view of a syllable read rising where it should
// fall, a special-practice paper and a daily section scored; a double click on
// stop judges one recording, the tone view opens on any character (a correct
// one, one in sandhi, an erhua word), "下一组" between stop and result files
// nothing, a daily day switch during judging is refused; a course video
// playing; a read-tab sentence with punctuation read correctly scores 100
// with no mark. Screenshots of every screen, light and dark, go to --out.
//   node e2e/ui/learn.e2e.mjs --backend build/bin/kelvox-backend --dist ui/dist [--out e2e/out] [--only REGEX]
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs, repoRoot, startBackend, startStaticServer, waitForSmsCode } from './harness.mjs'
import * as learn from './learnHarness.mjs'

const args = parseArgs(process.argv.slice(2))
assert.ok(args.backend, '--backend PATH is required')
const dist = resolve(args.dist ?? join(repoRoot, 'ui', 'dist'))
const outDir = resolve(args.out ?? join(repoRoot, 'e2e', 'out'))
mkdirSync(outDir, { recursive: true })
const work = mkdtempSync(join(tmpdir(), 'kelvox-learn-e2e-'))
const profile = join(work, 'profile')

let failures = 0
// --only REGEX runs the matching steps alone (when working on one screen).
const only = args.only ? new RegExp(args.only) : null
async function step(name, fn) {
  if (only && !only.test(name)) return
  const started = Date.now()
  try {
    await fn()
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    failures += 1
    console.log(`FAIL ${name}: ${e.stack ?? e}`)
    // a failed step leaves its browser open: close it so the next launch gets the profile
    await browser?.context.close().catch(() => undefined)
    browser = null
  }
}

const { numbered, expectToast, readGroup, recordPractice, levels } = learn
let backend
let site
const launch = (captureFile) => learn.launch({ profile, backend, site }, captureFile)
const speechWav = (syllables, options) => learn.speechWav(work, syllables, options)
const shots = (page, name) => learn.shots(page, outDir, name)

// ---- the run -----------------------------------------------------------------
let browser = null
try {
  backend = await startBackend(args.backend)
  site = await startStaticServer(dist)
  await learn.registerAndSignIn({ profile, backend, site }, waitForSmsCode)

  let material = []
  await step('the practice centre opens on the tone tab with material', async () => {
    browser = await launch(null)
    const { page } = browser
    await page.goto(`${site.origin}/practice`)
    await page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor()
    await page.getByText('选择发音类型（声母/韵母/声调）→ 分类 → 具体发音').waitFor()
    material = await readGroup(page)
    assert.ok(material.length >= 4, `a group of characters: ${JSON.stringify(material)}`)
    await shots(page, 'practice-tone')
    await page.getByRole('tab', { name: '朗读练习' }).click()
    await page.locator('[data-screen="practice"] .article [data-role="char"]').first().waitFor()
    await shots(page, 'practice-read')
    await browser.context.close()
    browser = null
  })

  // At most 12 characters keep the reading short; the group is read in full.
  const syllables = material.map((c) => numbered(c.pinyin))
  const say = (s) => `${s.letters}${s.tone}`
  let altered = []
  await step('a group read correctly scores high', async () => {
    const wav = speechWav(syllables.map(say))
    browser = await launch(wav.file)
    const { page } = browser
    await page.goto(`${site.origin}/practice`)
    await page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor()
    const { score } = await recordPractice(page, Math.max(11, Math.ceil(wav.seconds) + 2))
    const marked = (await levels(page)).filter((c) => c.level === '2' || c.level === '3')
    assert.ok(score >= 80, `score ${score}, marked ${JSON.stringify(marked)}`)
    await page.locator('.score-dialog').waitFor()
    await shots(page, 'practice-score-high')
    await browser.context.close()
    browser = null
  })

  await step('a read-tab sentence with punctuation read correctly scores 100 with no mark', async () => {
    // A sentence of the read tab with punctuation inside it, short enough to read in one go.
    const isHan = (t) => /\p{Script=Han}/u.test(t)
    browser = await launch(null)
    let page = browser.page
    const openRead = async () => {
      await page.goto(`${site.origin}/practice`)
      await page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor()
      await page.getByRole('tab', { name: '朗读练习' }).click()
      await page.locator('[data-screen="practice"] .article [data-role="char"]').first().waitFor()
    }
    await openRead()
    let index = 0
    let sentence = await readGroup(page)
    const fits = (chars) => chars.slice(0, -1).some((c) => !isHan(c.text)) && chars.filter((c) => isHan(c.text)).length <= 16
    while (!fits(sentence)) {
      const before = JSON.stringify(sentence)
      await page.getByRole('button', { name: '下一组' }).click()
      await page.waitForFunction((b) => JSON.stringify([...document.querySelectorAll('[data-screen="practice"] [data-role="char"]')].map((el) => ({ pinyin: el.querySelector('small').textContent.trim(), text: el.querySelector('span').textContent.trim() }))) !== b, before)
      sentence = await readGroup(page)
      index += 1
      assert.ok(index < 40, 'a sentence with punctuation inside')
    }
    await browser.context.close()
    const spoken = sentence.filter((c) => isHan(c.text)).map((c) => numbered(c.pinyin)).map(say)
    const wav = speechWav(spoken)
    browser = await launch(wav.file)
    page = browser.page
    await openRead()
    for (let k = 0; k < index; k++) {
      await page.getByRole('button', { name: '下一组' }).click()
      await page.getByText(` 第 ${k + 2} / `).waitFor()
    }
    await page.waitForFunction((text) => [...document.querySelectorAll('[data-screen="practice"] [data-role="char"] span')].map((el) => el.textContent.trim()).join('') === text, sentence.map((c) => c.text).join(''))
    const { score } = await recordPractice(page, Math.max(11, Math.ceil(wav.seconds) + 2))
    const all = await levels(page)
    const marks = all.filter((c) => (isHan(c.text) ? c.level !== '1' : c.level !== ''))
    assert.equal(score, 100, `score of "${sentence.map((c) => c.text).join('')}" (${spoken.join(' ')}): ${JSON.stringify(all)}`)
    assert.deepEqual(marks, [], 'every character read correctly is unmarked, punctuation has no level')
    const status = await page.locator('[data-role="status"]').textContent()
    assert.ok(!status.includes('漏读'), `nothing missed: ${status}`)
    await expectToast(page, 'success', '读得很标准！')
    await shots(page, 'practice-read-sentence-100')
  }).finally(async () => {
    await browser?.context.close()
    browser = null
  })

  let contourChar = null
  await step('two altered tones mark exactly those characters (at most one extra)', async () => {
    // A falling syllable read rising, and a second one altered the same way or a level one read falling.
    const fourth = syllables.map((s, i) => (s.tone === 4 ? i : -1)).filter((i) => i >= 0)
    const first = syllables.map((s, i) => (s.tone === 1 ? i : -1)).filter((i) => i >= 0)
    altered = fourth.slice(0, 2)
    if (altered.length < 2) altered.push(...first.slice(0, 2 - altered.length))
    assert.equal(altered.length, 2, 'the group has two syllables to alter')
    const spoken = syllables.map((s, i) => (altered.includes(i) ? `${s.letters}${s.tone === 4 ? 2 : 4}` : say(s)))
    const wav = speechWav(spoken)
    browser = await launch(wav.file)
    const { page } = browser
    await page.goto(`${site.origin}/practice`)
    await page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor()
    await recordPractice(page, Math.max(11, Math.ceil(wav.seconds) + 2))
    const all = await levels(page)
    const marked = all.map((c, i) => (c.level === '2' || c.level === '3' ? i : -1)).filter((i) => i >= 0)
    for (const i of altered) assert.ok(marked.includes(i), `altered character ${i} (${all[i].text}) is marked; marked ${marked}`)
    assert.ok(marked.length <= altered.length + 1, `at most one extra mark: ${marked}`)
    contourChar = all[altered[0]].text
    await shots(page, 'practice-score-marked')

    // The tone view of the syllable read rising where it should fall.
    const row = page.locator(`[data-role="syllable"][data-char="${contourChar}"]`).first()
    await row.waitFor()
    const series = JSON.parse(await row.locator('[data-role="contour-chart"]').getAttribute('data-series'))
    const learner = series.find((s) => s.name === '我的读音').data.map((p) => p[1])
    const target = series.find((s) => s.name === '标准声调').data.map((p) => p[1])
    if (syllables[altered[0]].tone === 4) {
      assert.ok(learner.at(-1) - learner[0] > 0.5, `the learner's contour rises: ${learner}`)
      assert.ok(target.at(-1) - target[0] < -2, `the target falls: ${target}`)
    }
    // The learner's own syllable: a clip as long as its span.
    const play = row.locator('[data-role="play-mine"]')
    await play.click()
    await page.waitForFunction((el) => el.dataset.clipMs !== '', await play.elementHandle())
    const clipMs = Number(await play.getAttribute('data-clip-ms'))
    const spanMs = Number(await play.getAttribute('data-span-ms'))
    assert.ok(Math.abs(clipMs - spanMs) <= 50, `clip ${clipMs} ms, span ${spanMs} ms`)
    await browser.context.close()
    browser = null
  })

  await step('the marked characters are in the error book and leave it with "已掌握"', async () => {
    browser = await launch(null)
    const { page } = browser
    await page.goto(`${site.origin}/practice`)
    await page.getByRole('tab', { name: '我的易错' }).click()
    await page.locator('[data-screen="practice"] [data-role="cell"]').first().waitFor()
    const inBook = await page.$$eval('[data-screen="practice"] [data-role="cell"]', (els) => els.map((el) => el.textContent.replace(/\s+/g, '').replace(/[a-zāáǎàēéěèīíǐìōóǒòūúǔùǖǘǚǜü]/gi, '')))
    for (const i of altered) assert.ok(inBook.includes(material[i].text), `${material[i].text} is in the error book: ${inBook}`)
    await shots(page, 'practice-error-book')
    await page.locator('[data-role="mastered"]').click()
    await expectToast(page, 'success', '已移出易错')
    await page.getByText('请先在上方选择材料并加载内容').waitFor()
    await browser.context.close()
    browser = null
  })

  await step('a special-practice paper is recorded and scored', async () => {
    // The first paper of the first type: its lines, read syllable by syllable.
    browser = await launch(null)
    let page = browser.page
    await page.goto(`${site.origin}/special-practice`)
    await page.locator('[data-role="paper-entry"]').first().waitFor()
    await shots(page, 'special-list')
    await page.locator('[data-role="paper-entry"]').first().click()
    await page.locator('.practice-area .line .char').first().waitFor()
    const chars = await page.$$eval('.practice-area .line .char', (els) => els.map((el) => el.querySelector('small').textContent.trim()))
    await browser.context.close()
    browser = null
    const spoken = chars.filter((p) => p && p !== '\u00a0').map((p) => { const s = numbered(p); return `${s.letters}${s.tone}` })
    const wav = speechWav(spoken.slice(0, 60))
    browser = await launch(wav.file)
    page = browser.page
    await page.goto(`${site.origin}/special-practice`)
    await page.locator('[data-role="paper-entry"]').first().click()
    await page.locator('[data-role="record"]').click()
    await page.waitForTimeout(7000)
    await page.locator('[data-role="record"]').click() // under 10 s: warned, keeps recording
    await expectToast(page, 'warning', '录音至少 10 秒，还需')
    await page.waitForFunction((s) => {
      const [m, sec] = (document.querySelector('[data-role="elapsed"]')?.textContent ?? '0:0').split(':').map(Number)
      return m * 60 + sec >= s
    }, Math.max(11, Math.ceil(wav.seconds) + 2), { timeout: 200000 })
    await page.locator('[data-role="record"]').click()
    await page.locator('[data-role="special-result"]').waitFor({ timeout: 60000 })
    await expectToast(page, 'success', '练习已保存')
    const total = Number(await page.locator('[data-role="total-score"]').textContent())
    assert.ok(total > 0, `scored ${total}`)
    assert.match(await page.locator('[data-role="paper-head"]').textContent(), /刚刚/)
    await shots(page, 'special-result')
    await browser.context.close()
    browser = null
  })

  await step('a daily section test is recorded and scored', async () => {
    browser = await launch(null)
    let page = browser.page
    await page.goto(`${site.origin}/daily`)
    await page.locator('[data-section="multi"] [data-role="daily-item"]').first().waitFor()
    await shots(page, 'daily')
    const words = await page.$$eval('[data-section="multi"] [data-role="daily-item"]', (els) =>
      els.map((el) => [...el.querySelectorAll('[data-role="char"] small')].map((s) => s.textContent.trim())))
    await browser.context.close()
    browser = null
    const spoken = words.map((w) => w.map((p) => { const s = numbered(p); return `${s.letters}${s.tone}` }).join(''))
    const wav = speechWav(spoken)
    browser = await launch(wav.file)
    page = browser.page
    await page.goto(`${site.origin}/daily`)
    await page.locator('[data-section="multi"] [data-role="daily-item"]').first().waitFor()
    const button = page.locator('[data-section="multi"] [data-role="section-test"]')
    await button.click()
    await page.waitForFunction((s) => {
      const m = /录音中 (\d+)s/.exec(document.querySelector('[data-section="multi"] [data-role="section-status"]')?.textContent ?? '')
      return m && Number(m[1]) >= s
    }, Math.max(11, Math.ceil(wav.seconds) + 2), { timeout: 250000 })
    await button.click()
    await page.locator('[data-section="multi"] [data-role="section-score"]').waitFor({ timeout: 60000 })
    await expectToast(page, 'success', '本次得分')
    const progress = await page.locator('[data-role="day-progress"]').textContent()
    assert.ok(!/已完成 0 \//.test(progress), `the day's progress moved: ${progress}`)
    await shots(page, 'daily-scored')
    await browser.context.close()
    browser = null
  })

  // The token of the signed-in profile, for reading the error book through the API.
  const errorBook = async (page, category) => {
    const token = await page.evaluate(() => localStorage.getItem('token') ?? sessionStorage.getItem('token'))
    const res = await fetch(`${backend.origin}/pcapi/test_paper/fallibleList`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', token }, body: JSON.stringify({ test_type: category, page: 1, limit: 200 }),
    })
    const body = await res.json()
    return (body.data?.lists ?? []).map((e) => e.word.map((c) => c.text).join(''))
  }
  const openFollowWords = async (page) => {
    await page.goto(`${site.origin}/practice`)
    await page.locator('[data-screen="practice"] [data-role="char"]').first().waitFor({ timeout: 60000 })
    await page.getByRole('tab', { name: '跟读练习' }).click()
    await page.locator('[data-role="material-bar"]').getByText('多音节').click()
    await page.locator('[data-screen="practice"] [data-role="pager"]').waitFor({ timeout: 60000 })
  }
  const wordsOf = (page) => page.$$eval('[data-screen="practice"] [data-role="cell"]', (cells) =>
    cells.map((cell) => [...cell.querySelectorAll('[data-role="char"]')].map((el) => ({ text: el.querySelector('span').textContent.trim(), pinyin: el.querySelector('small').textContent.trim() }))))
  const sayWords = (words) => words.map((w) => w.filter((c) => c.pinyin && c.pinyin !== '\u00a0').map((c) => { const s = numbered(c.pinyin); return `${s.letters}${s.tone}` }).join(''))
  const waitRecorded = (page, seconds) => page.waitForFunction((s) => {
    const m = /录音中 (\d+)s/.exec(document.querySelector('[data-role="status"]')?.textContent ?? '')
    return m && Number(m[1]) >= s
  }, seconds, { timeout: (seconds + 60) * 1000 })

  await step('follow words: a double click on "停止跟读" judges the one recording; the tone view opens on any character', async () => {
    browser = await launch(null)
    await openFollowWords(browser.page)
    const words = await wordsOf(browser.page)
    await browser.context.close()
    browser = null
    const wav = speechWav(sayWords(words), { joinWords: true })
    browser = await launch(wav.file)
    const { page } = browser
    await openFollowWords(page)
    await page.locator('[data-role="record"]').click()
    await waitRecorded(page, Math.max(11, Math.ceil(wav.seconds) + 2))
    await page.locator('[data-role="record"]').dblclick()
    await page.locator('[data-role="score-dialog"]').waitFor({ timeout: 60000 })
    const seen = await learn.toasts(page)
    assert.ok(!seen.some((t) => t.text.includes('录音不足')), `no "too short" rejection: ${JSON.stringify(seen)}`)
    assert.ok(!seen.some((t) => t.kind === 'error'), `no error: ${JSON.stringify(seen)}`)
    await page.getByRole('button', { name: '我知道了' }).click()
    await page.locator('[data-role="score-dialog"]').waitFor({ state: 'detached' })
    assert.match(await page.locator('[data-role="status"]').textContent(), /本次读对/)

    // The tone view of characters on demand: a correct one, one in sandhi ("变调"), an erhua word's 儿 when the group has one.
    const all = await levels(page)
    const captions = []
    const open = async (index, name) => {
      await page.locator('[data-screen="practice"] [data-role="material"] [data-role="char"]').nth(index).click()
      const dialog = page.locator('[data-role="tone-dialog"]')
      await dialog.waitFor()
      const caption = await dialog.locator('.caption').textContent()
      captions.push(caption)
      const fits = await page.locator('.tone-dialog .el-dialog__body').evaluate((el) => el.scrollWidth <= el.clientWidth)
      assert.ok(fits, `the tone view of ${all[index].text} fits without sideways scrolling`)
      if (name) await shots(page, `tone-${name}`)
      await page.locator('.tone-dialog .el-dialog__headerbtn').click()
      await dialog.waitFor({ state: 'detached' })
      return caption
    }
    const correct = all.findIndex((c) => c.level === '1')
    assert.ok(correct >= 0, `a correct character: ${JSON.stringify(all)}`)
    await open(correct, 'correct')
    await open(correct) // reopens after closing
    const flat = words.flat()
    // a third tone before a third tone within one word
    const third = (c) => /[ǎěǐǒǔǚ]/.test(c?.pinyin ?? '')
    const starts = words.map((w, k) => words.slice(0, k).reduce((n, x) => n + x.length, 0))
    const sandhi = words.flatMap((w, k) => w.map((c, i) => (third(c) && third(w[i + 1]) ? starts[k] + i : -1))).find((i) => i >= 0 && all[i].level !== '') ?? -1
    if (sandhi >= 0) assert.match(await open(sandhi, 'sandhi'), /变调/, `${flat[sandhi].text} before a third tone`)
    else console.log('     (no 3-3 word in this group)')
    const erhua = flat.findIndex((c) => c.text === '儿')
    if (erhua >= 0) await open(erhua > 0 ? erhua - 1 : erhua, 'erhua')
    else console.log('     (no erhua word in this group)')
    console.log(`     captions: ${captions.join(' | ')}`)
    await browser.context.close()
    browser = null
  })

  await step('"下一组" between stop and result files nothing under either group', async () => {
    browser = await launch(null)
    await openFollowWords(browser.page)
    const words = await wordsOf(browser.page)
    const before = await errorBook(browser.page, 2)
    await browser.context.close()
    browser = null
    // read with every tone wrong, so a judged attempt would file entries
    const wrong = sayWords(words).map((w) => w.replace(/[1-4]/g, (t) => String((Number(t) % 4) + 1)))
    const wav = speechWav(wrong, { joinWords: true })
    browser = await launch(wav.file)
    const { page } = browser
    await openFollowWords(page)
    const first = (await wordsOf(page)).map((w) => w.map((c) => c.text).join(''))
    await page.locator('[data-role="record"]').click()
    await waitRecorded(page, Math.max(11, Math.ceil(wav.seconds) + 2))
    // stop and "下一组" in one task, so the result cannot arrive in between
    await page.evaluate(() => {
      document.querySelector('[data-role="record"]').click()
      document.querySelector('[data-role="next-group"]').click()
    })
    await page.waitForTimeout(8000)
    assert.equal(await page.locator('[data-role="score-dialog"]').count(), 0, 'no score for the new group')
    const levelsNow = (await levels(page)).filter((c) => c.level !== '')
    assert.deepEqual(levelsNow, [], 'the new group is not coloured')
    const after = await errorBook(page, 2)
    const second = (await wordsOf(page)).map((w) => w.map((c) => c.text).join(''))
    const filed = after.filter((t) => !before.includes(t))
    assert.deepEqual(filed.filter((t) => second.includes(t) || first.includes(t)), [], `nothing filed: ${filed}`)
    assert.doesNotMatch(await page.locator('[data-role="record"]').getAttribute('class'), /is-loading/)
    await browser.context.close()
    browser = null
  })

  await step('daily: a day switch while the section is judged is refused; the result lands on its own day', async () => {
    browser = await launch(null)
    let page = browser.page
    await page.goto(`${site.origin}/daily`)
    await page.locator('[data-section="single"] [data-role="daily-item"]').first().waitFor()
    const chars = await page.$$eval('[data-section="single"] [data-role="daily-item"] [data-role="char"] small', (els) => els.map((s) => s.textContent.trim()))
    await browser.context.close()
    browser = null
    const wav = speechWav(chars.slice(0, 50).map((p) => { const s = numbered(p); return `${s.letters}${s.tone}` }))
    browser = await launch(wav.file)
    page = browser.page
    await page.goto(`${site.origin}/daily`)
    await page.locator('[data-section="single"] [data-role="daily-item"]').first().waitFor()
    const today = await page.locator('[data-role="day"].on').getAttribute('data-date')
    const other = page.locator('[data-role="day"]:not(.on)').first()
    const otherDate = await other.getAttribute('data-date')
    const button = page.locator('[data-section="single"] [data-role="section-test"]')
    await button.click()
    assert.ok(await page.locator('[data-section="multi"] [data-role="section-test"]').isDisabled(), 'the other section waits')
    await page.waitForFunction((s) => {
      const m = /录音中 (\d+)s/.exec(document.querySelector('[data-section="single"] [data-role="section-status"]')?.textContent ?? '')
      return m && Number(m[1]) >= s
    }, Math.max(11, Math.ceil(wav.seconds) + 2), { timeout: 250000 })
    await button.click()
    await other.click()
    await expectToast(page, 'warning', '正在评分，请稍候')
    assert.equal(await page.locator('[data-role="day"].on').getAttribute('data-date'), today, 'the day stays')
    // Judging may already have ended here; until its score shows, the other section waits.
    assert.ok(await page.evaluate(() => document.querySelector('[data-section="single"] [data-role="section-score"]') !== null ||
      document.querySelector('[data-section="multi"] [data-role="section-test"]')?.disabled === true), 'the other section still waits')
    await page.locator('[data-section="single"] [data-role="section-score"]').waitFor({ timeout: 60000 })
    await expectToast(page, 'success', '本次得分')
    const row = await page.locator(`[data-role="day"][data-date="${today}"] [data-role="day-count"]`).textContent()
    assert.ok(!/^0\//.test(row.trim()), `the judged day's row moved: ${row}`)
    const otherRow = await page.locator(`[data-role="day"][data-date="${otherDate}"] [data-role="day-count"]`).textContent()
    assert.ok(/^0\//.test(otherRow.trim()), `the other day is untouched: ${otherRow}`)
    await browser.context.close()
    browser = null
  })

  await step('a course video plays', async () => {
    browser = await launch(null)
    const { page } = browser
    await page.goto(`${site.origin}/course`)
    await page.locator('[data-role="course-card"]').first().waitFor()
    await shots(page, 'course')
    await page.locator('[data-role="course-card"]').first().click()
    const video = page.locator('[data-role="player"]')
    await video.waitFor()
    await page.waitForFunction(() => document.querySelector('[data-role="player"]')?.readyState >= 1, null, { timeout: 30000 })
    const info = await video.evaluate(async (v) => {
      v.muted = true
      await v.play()
      await new Promise((r) => setTimeout(r, 1200))
      return { time: v.currentTime, width: v.videoWidth, height: v.videoHeight, duration: v.duration }
    })
    assert.ok(info.time > 0.5, `the video advanced: ${JSON.stringify(info)}`)
    assert.equal(info.width, 320)
    assert.equal(info.height, 180)
    await video.evaluate((v) => v.pause())
    await shots(page, 'course-detail')
    await browser.context.close()
    browser = null
  })
} catch (e) {
  failures += 1
  console.log(`FAIL set-up: ${e.stack ?? e}`)
} finally {
  await browser?.context.close().catch(() => undefined)
  await site?.stop()
  await backend?.stop()
  rmSync(work, { recursive: true, force: true })
}
console.log(failures === 0 ? 'all learning e2e steps passed' : `${failures} step(s) failed`)
process.exit(failures === 0 ? 0 : 1)
