#!/usr/bin/env node
// End-to-end test of the UI in Chromium against the real local backend
// (direct path): registration with the SMS code from the backend's outbox,
// sign-in, the layout, theme, notices, ranking, not-found, sign-out and an
// expired session. Screenshots go to --out.
//   node e2e/ui/run.mjs --backend build/bin/kelvox-backend --dist ui/dist [--out e2e/out]
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { parseArgs, repoRoot, startBackend, startBrowser, startStaticServer, waitForSmsCode } from './harness.mjs'

const args = parseArgs(process.argv.slice(2))
assert.ok(args.backend, '--backend PATH is required')
const dist = resolve(args.dist ?? join(repoRoot, 'ui', 'dist'))
const outDir = resolve(args.out ?? join(repoRoot, 'e2e', 'out'))
mkdirSync(outDir, { recursive: true })

const stops = []
let failures = 0
// Answers matching backend requests late, after `ms`, with the given envelope (and the CORS
// headers the page needs, since the answer comes from the test).
async function answerLate(page, pattern, ms, envelope) {
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': '*' }
  await page.route(pattern, async (route) => {
    if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors }).catch(() => undefined)
    await new Promise((ok) => setTimeout(ok, ms))
    await route.fulfill({ contentType: 'application/json', headers: cors, body: JSON.stringify(envelope) }).catch(() => undefined)
  })
}

async function step(name, fn) {
  const started = Date.now()
  try {
    await fn()
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    failures += 1
    console.log(`FAIL ${name}: ${e.stack ?? e}`)
  }
}

const toasts = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]'))
const clearToasts = (page) => page.evaluate(() => sessionStorage.removeItem('__e2e_toasts'))
async function expectToast(page, kind, text) {
  await page.waitForFunction(
    ([k, t]) => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]').some((x) => x.kind === k && x.text === t),
    [kind, text],
    { timeout: 8000 },
  ).catch(async () => assert.fail(`no ${kind} toast "${text}"; saw ${JSON.stringify(await toasts(page))}`))
}
const SIGN_IN_USER = '[data-form="sign-in"] input[name="username"]'
const SIGN_IN_PASSWORD = '[data-form="sign-in"] input[name="password"]'
async function shot(page, name) {
  // no hover tooltips or transient toasts in the pictures
  await page.mouse.move(640, 850)
  await page.evaluate(() => document.querySelectorAll('.el-message').forEach((el) => el.remove()))
  await page.waitForTimeout(700)
  await page.screenshot({ path: join(outDir, `ui-${name}.png`) })
}
const logLines = []

try {
  const backend = await startBackend(args.backend)
  stops.push(backend.stop)
  const site = await startStaticServer(dist)
  stops.push(site.stop)
  const browser = await startBrowser(backend.origin)
  stops.push(browser.stop)
  const page = await browser.context.newPage()
  page.setDefaultTimeout(10000)
  page.on('console', (msg) => logLines.push(msg.text()))
  page.on('pageerror', (err) => logLines.push(`pageerror: ${err.message}`))

  const mobile = `139${String(Date.now()).slice(-8)}`
  const password = 'secret-pass-1'

  await step('a signed-out learner opening /practice lands on /login', async () => {
    await page.goto(`${site.origin}/practice`)
    await page.waitForURL(`${site.origin}/login`)
    await page.getByText('欢迎登录').waitFor()
    assert.equal(await page.title(), '登录/注册 - Orvana')
    assert.ok(logLines.some((l) => l.includes('[WARN] [auth] 未登录访问 /practice，跳转登录页')))
    assert.ok(await page.getByText(/体验版本 V\d/).isVisible())
    await shot(page, 'login')
  })

  await step('registration with the SMS code from the outbox', async () => {
    await page.locator('[data-action="open-register"]').click()
    const dialog = page.locator('.el-dialog').filter({ hasText: '注册账号' })
    await dialog.waitFor()
    await dialog.locator('input[name="mobile"]').fill(mobile)
    await clearToasts(page)
    await dialog.locator('[data-action="send-code"]').click()
    await expectToast(page, 'success', '验证码已发送')
    await dialog.getByText(/\d+秒后重试/).waitFor()
    const code = await waitForSmsCode(backend.dataDir, mobile)
    await dialog.locator('input[name="code"]').fill(code)
    await dialog.locator('input[name="password"]').fill(password)
    await dialog.locator('input[name="confirmPassword"]').fill(password)
    const registrations = []
    const onRegister = (r) => r.url().endsWith('/pc_user/register') && r.method() === 'POST' && registrations.push(r.url())
    page.on('request', onRegister)
    await dialog.locator('[data-action="submit-register"]').dblclick()
    await expectToast(page, 'success', '注册成功，请登录')
    await dialog.waitFor({ state: 'hidden' })
    page.off('request', onRegister)
    assert.equal(registrations.length, 1, 'a double click registers once')
  })

  await step('sign-in validation stops a malformed number before any request', async () => {
    const requests = []
    const listener = (r) => r.url().includes('/pc_user/login') && requests.push(r.url())
    page.on('request', listener)
    await page.locator(SIGN_IN_USER).fill('12345')
    await page.locator(SIGN_IN_PASSWORD).fill('abc')
    await page.locator('[data-action="sign-in"]').click()
    await page.getByText('请输入正确的手机号').waitFor()
    await page.getByText('密码长度不能少于6位').waitFor()
    page.off('request', listener)
    assert.equal(requests.length, 0)
  })

  await step('sign-in lands on /index inside the layout with name and avatar', async () => {
    await clearToasts(page)
    await page.locator(SIGN_IN_USER).fill(mobile)
    await page.locator(SIGN_IN_PASSWORD).fill(password)
    const logins = []
    const onRequest = (r) => r.url().endsWith('/pc_user/login') && r.method() === 'POST' && logins.push(r.url())
    page.on('request', onRequest)
    await page.locator(SIGN_IN_PASSWORD).press('Enter')
    await page.waitForURL(`${site.origin}/index`)
    page.off('request', onRequest)
    assert.equal(logins.length, 1, 'Enter signs in exactly once')
    await page.locator('[data-screen="home"]').waitFor()
    await page.getByText('考试规则').waitFor()
    const name = (await page.locator('[data-role="user-name"]').textContent()).trim()
    assert.ok(name.length > 0, 'the header shows the learner name')
    const avatar = await page.locator('[data-role="avatar"] img').getAttribute('src')
    assert.ok(avatar, 'the header shows an avatar')
    assert.ok(await page.locator('[data-role="avatar"] img').evaluate((img) => img.complete && img.naturalWidth > 0), 'the avatar image loads')
    assert.ok(await page.evaluate(() => localStorage.getItem('token')), 'the token is stored')
    assert.equal(await page.title(), '真实考场 - Orvana')
    const masked = `${mobile.slice(0, 3)}****${mobile.slice(7)}`
    assert.ok(logLines.some((l) => l.includes(`[INFO] [auth] 开始登录 mobile=${masked}`)), 'the number is masked in the log')
    assert.ok(!logLines.some((l) => l.includes(password)), 'the password never reaches the log')
    assert.ok(logLines.some((l) => /\[api\] #\d+ POST \/pcapi\/pc_user\/login → body=.*"password":"\*\*\*"/.test(l)))
    await shot(page, 'home-light')
  })

  await step('dark theme and back', async () => {
    await clearToasts(page)
    await page.locator('[data-action="theme"]').click()
    await expectToast(page, 'success', '已切换到深色模式')
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true)
    assert.equal(await page.evaluate(() => localStorage.getItem('app-theme')), 'dark')
    const bg = await page.evaluate(() => getComputedStyle(document.querySelector('.header')).backgroundColor)
    assert.notEqual(bg, 'rgb(255, 255, 255)', 'the header is dark')
    await page.waitForTimeout(400)
    await shot(page, 'home-dark')
    await page.locator('[data-nav="ranking"]').click()
    await page.locator('[data-screen="ranking"] .board').waitFor()
    await page.waitForTimeout(300)
    await shot(page, 'ranking-dark')
    await page.locator('[data-action="theme"]').click()
    await expectToast(page, 'success', '已切换到浅色模式')
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false)
  })

  await step('ranking from the sidebar', async () => {
    assert.equal(new URL(page.url()).pathname, '/ranking')
    assert.equal((await page.locator('[data-role="page-title"]').textContent()).trim(), '排行榜')
    await page.getByText(/全真测试 · 共 \d+ 人参与/).waitFor()
    await page.getByText(/榜单 TOP \d+/).waitFor()
    assert.match(await page.locator('[data-role="my-place"]').textContent(), /^#\d+$/)
    await page.waitForTimeout(300)
    await shot(page, 'ranking')
  })

  await step('a full board: podium, list, gaps and the learner marked as 我', async () => {
    const uid = await page.evaluate(() => localStorage.getItem('userId'))
    const scores = [95.5, 93, 90, 88.25, 86, 84, 80, 78.25, 75, 70, 66, 60]
    const items = scores.map((score, i) => ({
      id: i + 1,
      user_id: i === 4 ? String(uid) : `other-${i}`,
      user_nickname: ['李明', '王芳', '张伟', '刘洋', '陈静', '杨帆', '赵磊', '黄丽', '周强', '吴敏', '徐鹏', '孙悦'][i],
      user_avatar: i === 1 ? '/user.png' : '',
      score,
      total_score: score,
    }))
    await page.route('**/challenge/paperRecords', (route) =>
      route.fulfill({ contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify({ code: 1, msg: 'ok', data: { items, total: items.length } }) }),
    )
    await page.locator('[data-nav="profile"]').click()
    await page.waitForURL(`${site.origin}/profile`)
    await page.locator('[data-nav="ranking"]').click()
    await page.locator('[data-screen="ranking"] .podium').waitFor()
    assert.equal((await page.locator('[data-role="my-place"]').textContent()).trim(), '#5')
    await page.getByText('榜单 TOP 12').waitFor()
    await page.getByText('陈静（我）').waitFor()
    await page.getByText('第 5 名 · 首榜需要 10 分 · 上一个等级差 3 分').waitFor()
    await page.getByText('88.3分').waitFor()
    assert.equal(await page.locator('.podium-spot').count(), 3)
    await shot(page, 'ranking-board')
    await page.unroute('**/challenge/paperRecords')
  })

  await step('the content pane: a new screen opens at its top, back and forward return to the place', async () => {
    const pane = '[data-role="content-pane"]'
    const scrollTop = () => page.evaluate((sel) => document.querySelector(sel).scrollTop, pane)
    // A tall block at the end of the pane (outside the screens) makes every screen scrollable. Scroll
    // anchoring is off so the browser does not move the view to keep this block in place while a
    // screen's content loads above it.
    await page.evaluate((sel) => {
      const spacer = document.createElement('div')
      spacer.id = 'e2e-spacer'
      spacer.style.height = '3000px'
      document.querySelector(sel).style.overflowAnchor = 'none'
      document.querySelector(sel).appendChild(spacer)
    }, pane)
    await page.evaluate((sel) => (document.querySelector(sel).scrollTop = 500), pane)
    await page.locator('[data-nav="profile"]').click()
    await page.waitForURL(`${site.origin}/profile`)
    await page.waitForTimeout(500)
    assert.equal(await scrollTop(), 0, 'a newly opened screen starts at the top')
    await page.evaluate((sel) => (document.querySelector(sel).scrollTop = 120), pane)
    await page.goBack()
    await page.waitForURL(`${site.origin}/ranking`)
    await page.waitForTimeout(500)
    assert.equal(await scrollTop(), 500, 'back returns to where the ranking was left')
    await page.goForward()
    await page.waitForURL(`${site.origin}/profile`)
    await page.waitForTimeout(500)
    assert.equal(await scrollTop(), 120, 'forward too')
    await page.evaluate((sel) => {
      document.getElementById('e2e-spacer')?.remove()
      document.querySelector(sel).style.overflowAnchor = ''
    }, pane)
  })

  await step('真实考场 stays put when the learner went elsewhere during its refresh', async () => {
    await page.locator('[data-nav="profile"]').click()
    await page.waitForURL(`${site.origin}/profile`)
    await answerLate(page, '**/personal/index', 1500, { code: 0, msg: 'late' })
    try {
      await page.locator('[data-nav="real-exam"]').click()
      await page.locator('[data-nav="ranking"]').click()
      await page.waitForURL(`${site.origin}/ranking`)
      await page.waitForTimeout(2500)
      assert.equal(new URL(page.url()).pathname, '/ranking', 'the late refresh did not navigate')
    } finally {
      await page.unroute('**/personal/index')
    }
  })

  await step('notices open with list and detail; notice HTML is sanitised', async () => {
    await page.locator('[data-nav="real-exam"]').click()
    await page.waitForURL(`${site.origin}/real-exam`)
    await page.getByText('总时间限制: 20分钟', { exact: false }).waitFor()
    const loaded = page.waitForResponse((r) => r.url().includes('/configuration/noticeList'))
    await page.locator('[data-action="notices"]').click()
    const dialog = page.locator('.el-dialog').filter({ has: page.locator('[data-view]') })
    await dialog.waitFor()
    await loaded
    await page.waitForTimeout(100)
    await dialog.locator('[data-view="notice-list"]').waitFor()
    const rows = dialog.locator('.notice-list li')
    if ((await rows.count()) === 0) {
      await dialog.getByText('暂无新通知').waitFor()
    } else {
      await rows.first().getByText('点击查看内容').waitFor()
      await rows.first().click()
      await dialog.locator('[data-view="notice-detail"]').waitFor()
      await dialog.getByText('通知详情').waitFor()
      await shot(page, 'notice-detail')
      await dialog.getByText('返回列表').click()
      await dialog.locator('[data-view="notice-list"]').waitFor()
    }
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'hidden' })

    // a hostile notice from the backend must not run script
    await page.route('**/configuration/noticeList**', (route) =>
      route.fulfill({
        contentType: 'application/json',
        headers: { 'Access-Control-Allow-Origin': '*' },
        body: JSON.stringify({ code: 1, msg: 'ok', data: { lists: [{ id: 9, title: '', content: '<p>正文<img src="x" onerror="window.__xss=1"><script>window.__xss=2</script></p>', create_time: 1700000000, attachment: '' }] } }),
      }),
    )
    await page.locator('[data-action="notices"]').click()
    await dialog.locator('.notice-list li').first().click()
    await dialog.getByText('正文').waitFor()
    await page.waitForTimeout(200)
    assert.equal(await page.evaluate(() => window.__xss), undefined)
    assert.equal(await dialog.locator('[onerror], script').count(), 0)
    await dialog.getByText('通知', { exact: true }).waitFor()
    assert.equal(await dialog.getByText('下载附件').count(), 0)
    await page.unroute('**/configuration/noticeList**')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'hidden' })
  })

  await step('an unknown path shows the not-found screen to a signed-in learner', async () => {
    await page.goto(`${site.origin}/no/such/page`)
    await page.locator('[data-screen="not-found"]').waitFor()
    await page.getByText('页面未找到').waitFor()
    await page.getByText('抱歉,您访问的页面不存在或已被移除。').waitFor()
    assert.equal(await page.title(), '页面未找到 - Orvana')
    await shot(page, 'not-found')
    await page.getByText('返回首页').click()
    await page.waitForURL(`${site.origin}/index`)
  })

  await step('sign-out asks, clears the session and lands on /login', async () => {
    await clearToasts(page)
    // A slow backend: the control shows it is busy and a second click asks nothing.
    await answerLate(page, '**/pc_user/logout', 1500, { code: 1, msg: 'ok' })
    await page.locator('[data-nav="sign-out"]').click()
    const box = page.locator('.el-message-box').filter({ hasText: '确定要退出登录吗？' })
    await box.waitFor()
    await box.getByRole('button', { name: '确定' }).click()
    const signOut = page.locator('[data-nav="sign-out"]')
    await page.waitForFunction(() => document.querySelector('[data-nav="sign-out"]')?.disabled === true)
    assert.equal(await signOut.getAttribute('aria-busy'), 'true')
    await shot(page, 'sign-out-busy')
    await page.evaluate(() => document.querySelector('[data-nav="sign-out"]')?.click())
    await page.waitForURL(`${site.origin}/login`)
    assert.equal(await page.locator('.el-message-box').filter({ hasText: '确定要退出登录吗？' }).count(), 0, 'asked only once')
    await page.unroute('**/pc_user/logout')
    await expectToast(page, 'success', '已退出登录')
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), null)
    assert.equal(await page.evaluate(() => localStorage.getItem('userInfo')), null)
    assert.ok(logLines.some((l) => l.includes('[INFO] [auth] 退出登录完成，本地登录态已清理')))
  })

  await step('an expired token sends the learner back to /login with the toast', async () => {
    await page.locator(SIGN_IN_USER).fill(mobile)
    await page.locator(SIGN_IN_PASSWORD).fill(password)
    await page.locator('[data-action="sign-in"]').click()
    await page.waitForURL(`${site.origin}/index`)
    const token = await page.evaluate(() => localStorage.getItem('token'))
    // end the session on the backend behind the page's back
    const res = await fetch(`${backend.origin}/pcapi/pc_user/logout`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, token, 'Content-Type': 'application/json' }, body: '{}' })
    assert.ok(res.ok)
    await clearToasts(page)
    await page.locator('[data-nav="ranking"]').click()
    await page.waitForURL(`${site.origin}/login`, { timeout: 10000 })
    await page.getByText('欢迎登录').waitFor()
    const seen = await toasts(page)
    assert.ok(seen.some((t) => t.kind === 'error' && t.text.length > 0), `an error toast was shown: ${JSON.stringify(seen)}`)
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), null)
    assert.equal(await page.evaluate(() => localStorage.getItem('userId')), null)
    assert.ok(logLines.some((l) => l.includes('[WARN] [auth] 登录态失效：清理本地登录信息并跳转登录页')))
  })

  await step('no page errors', async () => {
    const errors = logLines.filter((l) => l.startsWith('pageerror'))
    assert.deepEqual(errors, [])
  })
} catch (e) {
  failures += 1
  console.log(`FAIL setup: ${e.stack ?? e}`)
} finally {
  for (const stop of stops.reverse()) await stop().catch(() => undefined)
}

if (failures) console.log(`--- last page console lines ---\n${logLines.slice(-40).join('\n')}`)
console.log(failures ? `${failures} step(s) failed` : 'all steps passed')
process.exit(failures ? 1 : 0)
