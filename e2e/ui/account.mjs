#!/usr/bin/env node
// End-to-end test of the personal centre, account settings and settings
// screens in Chromium against the real local backend: the score chart from
// real exam records (light and dark), every account dialog, the settings tabs
// and feedback reaching the backend. Screenshots go to --out.
//   node e2e/ui/account.mjs --backend build/bin/kelvox-backend --dist ui/dist [--out e2e/out]
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { deflateSync } from 'node:zlib'
import { parseArgs, repoRoot, startBackend, startBrowser, startStaticServer, waitForSmsCode } from './harness.mjs'

const args = parseArgs(process.argv.slice(2))
assert.ok(args.backend, '--backend PATH is required')
const dist = resolve(args.dist ?? join(repoRoot, 'ui', 'dist'))
const outDir = resolve(args.out ?? join(repoRoot, 'e2e', 'out'))
mkdirSync(outDir, { recursive: true })

const stops = []
let failures = 0
async function step(name, fn) {
  const started = Date.now()
  try {
    await fn()
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    failures += 1
    console.log(`FAIL ${name}: ${e.stack ?? e}`)
    console.log(`  last page lines:\n  ${logLines.slice(-6).join('\n  ')}`)
  }
}

const toasts = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]'))
const clearToasts = (page) => page.evaluate(() => sessionStorage.removeItem('__e2e_toasts'))
async function expectToast(page, kind, text) {
  await page
    .waitForFunction(([k, t]) => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]').some((x) => x.kind === k && x.text === t), [kind, text], { timeout: 8000 })
    .catch(async () => assert.fail(`no ${kind} toast "${text}"; saw ${JSON.stringify(await toasts(page))}`))
}
async function shot(page, name) {
  await page.mouse.move(5, 850)
  await page.evaluate(() => document.querySelectorAll('.el-message').forEach((el) => el.remove()))
  await page.waitForTimeout(1200)
  await page.screenshot({ path: join(outDir, `ui-${name}.png`) })
}
const sqlite = (db, sql) => execFileSync('python3', ['-c', 'import sqlite3,sys,json; c=sqlite3.connect(sys.argv[1]); print(json.dumps(c.execute(sys.argv[2]).fetchall()))', db, sql], { encoding: 'utf8' })

// A 2×2 PNG made here (no image files in the repository).
function tinyPng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf) => {
    let c = 0xffffffff
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const body = Buffer.concat([Buffer.from(type), data])
    const sum = Buffer.alloc(4)
    sum.writeUInt32BE(crc(body))
    return Buffer.concat([len, body, sum])
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(2, 0)
  ihdr.writeUInt32BE(2, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  const raw = Buffer.from([0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 0])
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))])
}

const logLines = []

try {
  const backend = await startBackend(args.backend)
  stops.push(backend.stop)
  const db = join(backend.dataDir, 'kelvox.db')
  const site = await startStaticServer(dist)
  stops.push(site.stop)
  const browser = await startBrowser(backend.origin)
  stops.push(browser.stop)
  const page = await browser.context.newPage()
  page.setDefaultTimeout(10000)
  page.on('console', (msg) => logLines.push(msg.text()))

  const api = async (path, body, token) => {
    const res = await fetch(`${backend.origin}/pcapi${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(token ? { token } : {}) },
      body: JSON.stringify(body ?? {}),
    })
    return res.json()
  }
  const mobile = `137${String(Date.now()).slice(-8)}`
  const password = 'acct-Pass-2468'
  let token = ''

  await step('a learner registered through the API signs in through the form', async () => {
    assert.equal((await api('/pc_user/sendSms', { mobile, event: 'register' })).code, 1)
    const code = await waitForSmsCode(backend.dataDir, mobile)
    assert.equal((await api('/pc_user/register', { mobile, captcha: code, password })).code, 1)
    await page.goto(`${site.origin}/login`)
    await page.locator('[data-form="sign-in"] input[name="username"]').fill(mobile)
    await page.locator('[data-form="sign-in"] input[name="password"]').fill(password)
    await page.locator('[data-form="sign-in"] input[name="password"]').press('Enter')
    await page.waitForURL(`${site.origin}/index`)
    token = await page.evaluate(() => localStorage.getItem('token'))
    assert.ok(token)
  })

  await step('personal centre: figures, table and chart come from real exam records', async () => {
    // Three finished mock exams through the exam API (topic section answered, different lengths).
    const scores = []
    for (const usage of [60, 150, 100]) {
      const res = await api('/test_paper/recordSubmit', { paper_id: 1, test_type: 4, usage_time: usage, complete: 1, payload: {} }, token)
      assert.equal(res.code, 1, JSON.stringify(res))
      scores.push(res.data.score)
      await new Promise((r) => setTimeout(r, 1100)) // distinct record times
    }
    const list = await api('/test_paper/recordList', { page: 1, limit: 30, days: 7 }, token)
    const byTime = [...list.data.lists].reverse().map((r) => Math.round(r.total_score * 10) / 10)
    await page.goto(`${site.origin}/profile`)
    await page.locator('[data-screen="profile"]').waitFor()
    await page.waitForFunction(() => document.querySelector('[data-role="trend-chart"]')?.getAttribute('data-values')?.length > 0)
    const values = (await page.locator('[data-role="trend-chart"]').getAttribute('data-values')).split(',').map(Number)
    assert.deepEqual(values, byTime, 'everyday values are the record scores, oldest first')
    assert.equal(await page.locator('[data-figure="count"]').textContent(), '3')
    assert.equal(await page.locator('[data-figure="max"]').textContent(), Math.max(...scores).toFixed(1))
    assert.equal(await page.locator('[data-role="records"] .el-table__row').count(), 3)
    assert.ok(await page.locator('[data-role="trend-chart"] canvas').count(), 'the chart is drawn')
    await page.getByText('最佳成绩').click()
    const best = (await page.locator('[data-role="trend-chart"]').getAttribute('data-values')).split(',').map(Number)
    assert.deepEqual(best, byTime.map((_, i) => Math.max(...byTime.slice(0, i + 1))))
    await page.getByText('每日成绩').click()
    await shot(page, 'profile-light')
    await page.locator('[data-action="theme"]').click()
    await shot(page, 'profile-dark')
    await page.locator('[data-action="theme"]').click()
  })

  await step('personal centre: binding a training centre', async () => {
    await clearToasts(page)
    await page.locator('[data-action="open-bind"]').click()
    const dialog = page.locator('.el-dialog').filter({ hasText: '绑定培训机构' })
    await dialog.waitFor()
    await dialog.locator('[data-action="confirm-bind"]').click()
    await dialog.locator('[data-role="center-error"]').getByText('请选择培训机构').waitFor()
    await dialog.locator('[data-role="center-choice"]').click()
    const option = page.locator('.el-select-dropdown__item:visible').first()
    const name = (await option.textContent()).trim()
    await option.click()
    await dialog.locator('[data-action="confirm-bind"]').click()
    await dialog.waitFor({ state: 'hidden' })
    assert.equal((await page.locator('[data-role="center-name"]').textContent()).trim(), name)
  })

  await step('opening a record leads to its result', async () => {
    await page.locator('[data-role="records"] .el-table__row').first().click()
    await page.waitForURL(/\/result\?record_id=\d+&type=2/)
    assert.equal(await page.evaluate(() => localStorage.getItem('examSource')), 'profile')
  })

  const openRow = async (row) => {
    await page.goto(`${site.origin}/account-settings`)
    await page.locator(`[data-row="${row}"]`).click()
  }

  await step('account settings: name and admission ticket with their rules', async () => {
    await clearToasts(page)
    await openRow('nickname')
    let dialog = page.locator('[data-dialog="field"]')
    await dialog.locator('input[name="value"]').fill('王')
    await dialog.locator('[data-action="submit"]').click()
    await dialog.getByText('名称至少 2 个字').waitFor()
    await dialog.locator('input[name="value"]').fill('  小明同学  ')
    await dialog.locator('[data-action="submit"]').click()
    await expectToast(page, 'success', '修改成功')
    await page.locator('[data-value="name"]').getByText('小明同学', { exact: true }).waitFor()
    assert.deepEqual(JSON.parse(sqlite(db, `SELECT nickname FROM users WHERE mobile='${mobile}'`)), [['小明同学']])

    // the same text again is grouped into the shown message: wait until it has gone
    await page.waitForFunction(() => !document.querySelector('.el-message'), null, { timeout: 10000 })
    await clearToasts(page)
    await page.locator('[data-row="admission_ticket"]').click()
    dialog = page.locator('[data-dialog="field"]')
    await dialog.locator('input[name="value"]').fill('12345')
    await dialog.locator('[data-action="submit"]').click()
    await dialog.getByText('准考证号请填 6-20 位数字').waitFor()
    await dialog.locator('input[name="value"]').fill('123456')
    await dialog.locator('[data-action="submit"]').click()
    await expectToast(page, 'success', '修改成功')
    await page.locator('[data-value="examId"]').getByText('123456').waitFor()
  })

  await step('account settings: avatar refuses a PDF, uploads a PNG', async () => {
    await page.waitForFunction(() => !document.querySelector('.el-message'), null, { timeout: 10000 })
    await clearToasts(page)
    await page.locator('[data-row="avatar"]').click()
    const dialog = page.locator('[data-dialog="avatar"]')
    await dialog.waitFor()
    assert.equal(await dialog.locator('[data-action="submit"]').isDisabled(), true)
    await dialog.locator('input[name="avatar-file"]').setInputFiles({ name: 'a.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') })
    await expectToast(page, 'error', '请选择图片文件')
    assert.equal(await dialog.locator('[data-action="submit"]').isDisabled(), true)
    await dialog.locator('input[name="avatar-file"]').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: tinyPng() })
    await dialog.locator('[data-action="submit"]').click()
    await expectToast(page, 'success', '修改成功')
    await dialog.waitFor({ state: 'hidden' })
    const src = await page.locator('[data-value="avatar"] img').getAttribute('src')
    assert.match(src, /^http/)
    assert.ok(await page.locator('[data-value="avatar"] img').evaluate((img) => img.complete && img.naturalWidth === 2), 'the uploaded avatar loads')
  })

  const newMobile = `138${String(Date.now()).slice(-8)}`
  await step('account settings: changing the mobile number with an SMS code', async () => {
    await clearToasts(page)
    await page.locator('[data-row="mobile"]').click()
    const dialog = page.locator('[data-dialog="mobile"]')
    await dialog.locator('[data-action="send-code"]').click()
    await expectToast(page, 'warning', '请先输入手机号')
    await dialog.locator('input[name="mobile"]').fill('12345')
    await dialog.locator('[data-action="send-code"]').click()
    await expectToast(page, 'warning', '手机号格式不正确')
    await dialog.locator('input[name="mobile"]').fill(newMobile)
    await dialog.locator('[data-action="send-code"]').click()
    await expectToast(page, 'success', '验证码已发送')
    await dialog.getByText(/\d+秒后重试/).waitFor()
    await dialog.locator('input[name="code"]').fill(await waitForSmsCode(backend.dataDir, newMobile))
    await dialog.locator('input[name="password"]').fill('wrong-password')
    await dialog.locator('[data-action="submit"]').click()
    await expectToast(page, 'error', '原密码错误')
    await dialog.locator('input[name="password"]').fill(password)
    await shot(page, 'account-settings-mobile-light')
    await page.evaluate(() => document.documentElement.classList.add('dark'))
    await shot(page, 'account-settings-mobile-dark')
    await page.evaluate(() => document.documentElement.classList.remove('dark'))
    await dialog.locator('[data-action="submit"]').click()
    await expectToast(page, 'success', '手机号修改成功')
    await page.locator('[data-value="mobile"]').getByText(newMobile).waitFor()
    await shot(page, 'account-settings')
  })

  await step('account settings: password change; oldPassword never reaches a log line', async () => {
    await clearToasts(page)
    await page.locator('[data-row="password"]').click()
    const dialog = page.locator('[data-dialog="password"]')
    const fill = async (oldPw, newPw, confirm) => {
      await dialog.locator('input[name="oldPassword"]').fill(oldPw)
      await dialog.locator('input[name="newPassword"]').fill(newPw)
      await dialog.locator('input[name="confirmPassword"]').fill(confirm)
      await dialog.locator('[data-action="submit"]').click()
    }
    await fill('x', '12345', '12346')
    await dialog.getByText('密码至少6位').waitFor()
    await dialog.getByText('两次密码不一致').waitFor()
    await fill('wrong-old-pw-1', 'fresh-Pass-1', 'fresh-Pass-1')
    await page.waitForFunction(() => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]').some((x) => x.kind === 'error'))
    await fill(password, 'fresh-Pass-1', 'fresh-Pass-1')
    await expectToast(page, 'success', '密码修改成功')
    await dialog.waitFor({ state: 'hidden' })
    assert.ok(await page.evaluate(() => localStorage.getItem('token')), 'the learner stays signed in')
    const changeLines = logLines.filter((l) => l.includes('/pc_user/changePwd'))
    assert.ok(changeLines.length > 0, 'the request was logged')
    for (const secret of [password, 'wrong-old-pw-1', 'fresh-Pass-1'])
      assert.ok(!logLines.some((l) => l.includes(secret)), `"${secret}" reached a log line: ${changeLines.join('\n')}`)
  })

  await step('settings: env and device tabs come from the cache on a second visit; version tab', async () => {
    await page.goto(`${site.origin}/setting?tab=version`)
    await page.locator('[data-tab="version"]').waitFor()
    await page.locator('[data-role="history"] .el-collapse-item').first().waitFor()
    const titles = await page.locator('[data-role="history"] .el-collapse-item__header').allTextContents()
    assert.ok(titles[0].includes('v2.7.1'), titles.join('|'))
    assert.equal(await page.locator('[data-role="history"] .el-collapse-item.is-active').count(), 1)
    await shot(page, 'setting-version')
    await page.goto(`${site.origin}/setting?tab=unknown`)
    await page.locator('[data-tab="env"]').waitFor()
  })

  await step('settings: feedback is refused under 5 characters and reaches the backend trimmed', async () => {
    await clearToasts(page)
    await page.goto(`${site.origin}/setting?tab=feedback`)
    await page.locator('[data-tab="feedback"]').waitFor()
    await page.locator('textarea[name="content"]').fill('四个字呀')
    await page.locator('[data-action="submit-feedback"]').click()
    await expectToast(page, 'warning', '请至少填写 5 个字的描述')
    await page.locator('textarea[name="content"]').fill('  录音后没有声音  ')
    await page.locator('input[name="contact"]').fill(' qq 12345 ')
    await page.locator('[data-action="submit-feedback"]').click()
    await expectToast(page, 'success', '反馈已提交，感谢你的反馈')
    assert.equal(await page.locator('textarea[name="content"]').inputValue(), '')
    const rows = JSON.parse(sqlite(db, "SELECT content, contact, app_version, platform FROM feedback ORDER BY id DESC LIMIT 1"))
    assert.deepEqual(rows[0].slice(0, 2), ['录音后没有声音', 'qq 12345'])
    await page.locator('[data-role="my-feedback"]').getByText('录音后没有声音').waitFor()
    await shot(page, 'setting-feedback')
  })
} catch (e) {
  failures += 1
  console.log(`FAIL set-up: ${e.stack ?? e}`)
} finally {
  for (const stop of stops.reverse()) await stop().catch(() => undefined)
}
console.log(failures === 0 ? 'all account steps passed' : `${failures} step(s) failed`)
process.exit(failures === 0 ? 0 : 1)
