// Helpers shared by the learning e2e test and the judging-latency benchmark:
// espeak-ng speech files for the fake microphone, a Chromium launch per
// capture file (same profile, so the session stays signed in) with the
// deployment origin and the evaluation socket sent to the test backend, and
// the practice centre's recording steps.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { deploy, repoRoot } from './harness.mjs'

const requireFromUi = createRequire(join(repoRoot, 'ui', 'package.json'))
const { chromium } = requireFromUi('playwright-core')
const WebSocket = requireFromUi('ws')

// ---- speech ------------------------------------------------------------------
const TONE_MARKS = { ā: 'a1', á: 'a2', ǎ: 'a3', à: 'a4', ē: 'e1', é: 'e2', ě: 'e3', è: 'e4', ī: 'i1', í: 'i2', ǐ: 'i3', ì: 'i4', ō: 'o1', ó: 'o2', ǒ: 'o3', ò: 'o4', ū: 'u1', ú: 'u2', ǔ: 'u3', ù: 'u4', ǖ: 'v1', ǘ: 'v2', ǚ: 'v3', ǜ: 'v4', ü: 'v' }
/** "mà" → { letters: "ma", tone: 4 } */
export function numbered(pinyin) {
  let letters = ''
  let tone = 5
  for (const ch of pinyin.trim().toLowerCase()) {
    const r = TONE_MARKS[ch]
    if (!r) letters += ch
    else if (/\d$/.test(r)) {
      letters += r.slice(0, -1)
      tone = Number(r.at(-1))
    } else letters += r
  }
  return { letters, tone }
}

let wavCount = 0
/** Syllables read one by one (a pause after each), 48 kHz mono, then silence. */
export function speechWav(work, syllables, { padSeconds = 30, joinWords = false, speed = 110 } = {}) {
  const base = join(work, `say-${++wavCount}`)
  const text = joinWords ? syllables.join(' ') : syllables.map((s) => `${s}.`).join(' ')
  execFileSync('espeak-ng', ['-v', 'cmn-latn-pinyin', '-s', String(speed), '-w', `${base}.raw.wav`, text])
  execFileSync('sox', [`${base}.raw.wav`, '-r', '48000', '-c', '1', '-b', '16', `${base}.wav`, 'pad', '0.6', String(padSeconds)])
  const seconds = Number(execFileSync('soxi', ['-D', `${base}.raw.wav`]).toString())
  return { file: `${base}.wav`, seconds }
}

// ---- browser -----------------------------------------------------------------
/** Chromium on `profile` with `captureFile` (or the built-in tone) as the microphone. */
export async function launch({ profile, backend, site }, captureFile) {
  const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']
  if (captureFile) args.push(`--use-file-for-fake-audio-capture=${captureFile}`)
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 860 }, locale: 'zh-CN', args,
  })
  await context.grantPermissions(['microphone'], { origin: site.origin })
  const deployOrigin = new URL(deploy.siteOrigin).origin
  await context.route(`${deployOrigin}/**`, (route) => route.continue({ url: route.request().url().replace(deployOrigin, backend.origin) }))
  // The evaluation socket goes to the test backend as well.
  const wsFrom = deployOrigin.replace(/^http/, 'ws')
  const wsTo = backend.origin.replace(/^http/, 'ws')
  await context.routeWebSocket((url) => url.href.startsWith(wsFrom), (route) => {
    const server = new WebSocket(route.url().replace(wsFrom, wsTo))
    const pending = []
    server.on('open', () => pending.splice(0).forEach((m) => server.send(m)))
    server.on('message', (data, isBinary) => route.send(isBinary ? data : data.toString()))
    server.on('close', () => route.close().catch(() => undefined))
    server.on('error', () => route.close().catch(() => undefined))
    route.onMessage((m) => (server.readyState === WebSocket.OPEN ? server.send(m) : pending.push(m)))
    route.onClose(() => server.close())
  })
  await context.addInitScript(() => {
    const seen = new WeakSet()
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('.el-message')) {
        if (seen.has(el)) continue
        seen.add(el)
        const kind = ['success', 'warning', 'error', 'info'].find((k) => el.classList.contains(`el-message--${k}`)) ?? 'info'
        const list = JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]')
        list.push({ kind, text: el.textContent.trim() })
        sessionStorage.setItem('__e2e_toasts', JSON.stringify(list))
      }
    }).observe(document, { childList: true, subtree: true })
  })
  const page = context.pages()[0] ?? (await context.newPage())
  page.setDefaultTimeout(15000)
  page.on('pageerror', (err) => console.log(`pageerror: ${err.message}`))
  return { context, page }
}

export const toasts = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]'))
export async function expectToast(page, kind, text, timeout = 10000) {
  await page.waitForFunction(([k, t]) => JSON.parse(sessionStorage.getItem('__e2e_toasts') ?? '[]').some((x) => x.kind === k && x.text.includes(t)), [kind, text], { timeout })
    .catch(async () => assert.fail(`no ${kind} toast "${text}"; saw ${JSON.stringify(await toasts(page))}`))
}

export async function setTheme(page, theme) {
  await page.evaluate((t) => {
    localStorage.setItem('app-theme', t)
    document.documentElement.classList.toggle('dark', t === 'dark')
    document.documentElement.setAttribute('data-theme', t)
    window.dispatchEvent(new CustomEvent('theme-change', { detail: t }))
  }, theme)
}
export async function shots(page, outDir, name) {
  await page.mouse.move(1270, 850)
  await page.evaluate(() => document.querySelectorAll('.el-message').forEach((el) => el.remove()))
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme)
    await page.waitForTimeout(500)
    await page.screenshot({ path: join(outDir, `learn-${name}-${theme}.png`) })
  }
  await setTheme(page, 'light')
}

/** Reads the current group of the practice centre: characters with their pinyin. */
export const readGroup = (page) =>
  page.$$eval('[data-screen="practice"] [data-role="char"]', (els) => els.map((el) => ({ pinyin: el.querySelector('small').textContent.trim(), text: el.querySelector('span').textContent.trim() })))

/** Records in the practice centre until `seconds` have passed, then stops; answers the score dialog's score. */
export async function recordPractice(page, seconds) {
  await page.locator('[data-role="record"]').click()
  await page.waitForFunction((s) => {
    const m = /录音中 (\d+)s/.exec(document.querySelector('[data-role="status"]')?.textContent ?? '')
    return m && Number(m[1]) >= s
  }, seconds, { timeout: (seconds + 20) * 1000 })
  const stopped = Date.now()
  await page.locator('[data-role="record"]').click()
  await page.locator('[data-role="score-dialog"]').waitFor({ timeout: 30000 })
  return { score: Number(await page.locator('[data-role="score-dialog"]').getAttribute('data-score')), ms: Date.now() - stopped }
}

export const levels = (page) => page.$$eval('[data-screen="practice"] [data-role="material"] [data-role="char"]', (els) => els.map((el) => ({ text: el.querySelector('span').textContent.trim(), level: el.dataset.level })))


/** Registers a learner through the API and signs in once in the profile; answers the mobile number. */
export async function registerAndSignIn(env, waitForSmsCode) {
  const mobile = `137${String(Date.now()).slice(-8)}`
  const password = 'learn-pass-1'
  const api = async (path, body) =>
    (await fetch(`${env.backend.origin}/pcapi${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json()
  assert.equal((await api('/pc_user/sendSms', { mobile, event: 'register' })).code, 1)
  const code = await waitForSmsCode(env.backend.dataDir, mobile)
  assert.equal((await api('/pc_user/register', { mobile, captcha: code, password })).code, 1)
  const { context, page } = await launch(env, null)
  try {
    await page.goto(`${env.site.origin}/login`)
    await page.locator('[data-form="sign-in"] input[name="username"]').fill(mobile)
    await page.locator('[data-form="sign-in"] input[name="password"]').fill(password)
    await page.locator('[data-form="sign-in"] input[name="password"]').press('Enter')
    await page.waitForURL(`${env.site.origin}/index`)
  } finally {
    await context.close()
  }
  return mobile
}
