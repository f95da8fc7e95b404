import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, type Router } from 'vue-router'
import { defineComponent } from 'vue'
import { createAppRouter } from './index'
import { buildRoutes, screenFor } from './routes'
import { isNavigationLocked, lockNavigation, pushOnce, releaseNavigation } from './navigationLock'

const Stub = defineComponent({ render: () => null })
function makeRouter(): Router {
  const routes = buildRoutes({})
  // swap lazy screens and the layout for stubs so navigation resolves at once
  for (const r of routes) {
    if ('component' in r && r.component) r.component = Stub
    for (const child of r.children ?? []) if ('component' in child && child.component) child.component = Stub
  }
  return createAppRouter(routes, createMemoryHistory())
}

let logs: string[]
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  logs = []
  vi.spyOn(console, 'warn').mockImplementation((line: string) => void logs.push(String(line)))
  vi.spyOn(console, 'log').mockImplementation((line: string) => void logs.push(String(line)))
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})

describe('route guard', () => {
  it('sends a learner without a token to /login with the title and one auth warning', async () => {
    const router = makeRouter()
    await router.push('/practice')
    expect(router.currentRoute.value.path).toBe('/login')
    expect(document.title).toBe('登录/注册 - Orvana')
    const authWarnings = logs.filter((l) => l.includes('[WARN] [auth]'))
    expect(authWarnings).toHaveLength(1)
    expect(authWarnings[0]).toContain('未登录访问 /practice，跳转登录页')
  })

  it('sends a learner with a token away from /login to /index', async () => {
    localStorage.setItem('token', 't')
    const router = makeRouter()
    await router.push('/login')
    expect(router.currentRoute.value.path).toBe('/index')
    expect(document.title).toBe('真实考场 - Orvana')
  })

  it('accepts a token from session storage', async () => {
    sessionStorage.setItem('token', 's')
    const router = makeRouter()
    await router.push('/ranking')
    expect(router.currentRoute.value.name).toBe('Ranking')
  })

  it.each<[string, string | null, string]>([
    ['/index.html', 't', '/index'],
    ['/', 't', '/index'],
    ['/index.html', null, '/login'],
    ['/', null, '/login'],
  ])('opens the entry address %s (token %s) on %s', async (entry, token, landing) => {
    if (token) localStorage.setItem('token', token)
    const router = makeRouter()
    await router.push(entry)
    expect(router.currentRoute.value.path).toBe(landing)
    expect(router.currentRoute.value.name).not.toBe('NotFound')
  })

  it('redirects /about to the settings with tab=about', async () => {
    localStorage.setItem('token', 't')
    const router = makeRouter()
    await router.push('/about')
    expect(router.currentRoute.value.fullPath).toBe('/setting?tab=about')
  })

  it('shows the not-found route to a signed-in learner only', async () => {
    const router = makeRouter()
    await router.push('/no/such/page')
    expect(router.currentRoute.value.path).toBe('/login')
    localStorage.setItem('token', 't')
    await router.push('/no/such/page')
    expect(router.currentRoute.value.name).toBe('NotFound')
    expect(document.title).toBe('页面未找到 - Orvana')
  })

  it('logs completed navigations with module "route"', async () => {
    localStorage.setItem('token', 't')
    const router = makeRouter()
    await router.push('/index')
    await router.push('/ranking')
    expect(logs.some((l) => l.includes('[INFO] [route] 页面 /index → /ranking'))).toBe(true)
  })
})

describe('route table', () => {
  it('uses an existing screen file and the placeholder otherwise', async () => {
    const files = { '../../learn/views/Ranking.vue': async () => ({ default: Stub }) }
    expect(screenFor('Ranking', files)).toBe(files['../../learn/views/Ranking.vue'])
    const placeholder = (await screenFor('Course', files)()) as { default: unknown }
    expect(placeholder.default).toBeTruthy()
  })

  it('nests the learning screens under the layout and keeps exam screens top-level', () => {
    const routes = buildRoutes({})
    const root = routes.find((r) => r.path === '/')!
    expect(root.redirect).toBe('/index')
    expect(root.children!.map((c) => c.name)).toEqual([
      'Home', 'Course', 'CourseDetail', 'Daily', 'RealExam', 'Practice', 'SpecialPractice', 'Ranking', 'Setting', 'Profile', 'AccountSettings', 'About',
    ])
    expect(routes.map((r) => r.path)).toContain('/test/exam-login')
    expect(routes.at(-1)!.name).toBe('NotFound')
  })
})

describe('navigation lock', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('refuses a second pushOnce within 1500 ms and allows one 60 ms after the first completes', async () => {
    vi.useFakeTimers()
    localStorage.setItem('token', 't')
    const router = makeRouter()
    await router.push('/index')
    await vi.advanceTimersByTimeAsync(100)
    const push = vi.spyOn(router, 'push')
    expect(pushOnce(router, '/ranking')).toBe(true)
    expect(pushOnce(router, '/practice')).toBe(false)
    expect(push).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(0)
    await router.isReady()
    expect(router.currentRoute.value.path).toBe('/ranking')
    expect(isNavigationLocked()).toBe(true)
    await vi.advanceTimersByTimeAsync(60)
    expect(isNavigationLocked()).toBe(false)
    expect(pushOnce(router, '/practice')).toBe(true)
    await vi.advanceTimersByTimeAsync(100)
  })

  it('a lock without navigation holds until its duration ends; release(0) frees at the next turn', async () => {
    vi.useFakeTimers()
    lockNavigation()
    await vi.advanceTimersByTimeAsync(1499)
    expect(isNavigationLocked()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(isNavigationLocked()).toBe(false)
    lockNavigation(5000)
    releaseNavigation(0)
    expect(isNavigationLocked()).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(isNavigationLocked()).toBe(false)
  })
})
