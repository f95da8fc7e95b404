import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { defineComponent } from 'vue'
import { isNavigationLocked, releaseNavigation } from '@/core/router/navigationLock'
import { installPaneScroll } from './paneScroll'
import { createSignOutAction, navigateAfterRefresh } from './sidebarActions'

const Stub = defineComponent({ render: () => null })

async function makeRouter(): Promise<Router> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['/index', '/real-exam', '/ranking', '/practice', '/setting'].map((path) => ({ path, component: Stub })),
  })
  await router.push('/index')
  return router
}

/** Resolves after the next completed navigation. */
function nextNavigation(router: Router): Promise<void> {
  return new Promise((resolve) => {
    const remove = router.afterEach(() => {
      remove()
      resolve()
    })
  })
}

function deferred(): { promise: Promise<void>; resolve: () => void } {
  let resolve!: () => void
  const promise = new Promise<void>((r) => (resolve = r))
  return { promise, resolve }
}

beforeEach(() => {
  releaseNavigation(0)
  vi.useRealTimers()
})

describe('content pane scroll', () => {
  it('opens each new screen at the top and restores the place on back and forward', async () => {
    const router = await makeRouter()
    const pane = { scrollTop: 0 }
    const scroll = installPaneScroll(router, () => pane)

    pane.scrollTop = 300
    await router.push('/ranking')
    expect(pane.scrollTop).toBe(0)
    pane.scrollTop = 120
    await router.push('/practice')
    expect(pane.scrollTop).toBe(0)

    let done = nextNavigation(router)
    router.back()
    await done
    expect(router.currentRoute.value.path).toBe('/ranking')
    expect(pane.scrollTop).toBe(120)

    done = nextNavigation(router)
    router.back()
    await done
    expect(pane.scrollTop).toBe(300)

    done = nextNavigation(router)
    router.forward()
    await done
    expect(pane.scrollTop).toBe(120)

    // A new screen opened from there starts at the top again, and settle() re-applies it after the transition.
    await router.push('/setting')
    pane.scrollTop = 40
    scroll.settle()
    expect(pane.scrollTop).toBe(0)
    scroll.uninstall()
  })
})

describe('真实考场 item', () => {
  it('holds the navigation lock during the refresh, then navigates', async () => {
    const router = await makeRouter()
    const refresh = deferred()
    const going = navigateAfterRefresh(router, '/real-exam', () => refresh.promise)
    expect(isNavigationLocked()).toBe(true)
    await new Promise((r) => setTimeout(r, 10))
    expect(router.currentRoute.value.path).toBe('/index')
    refresh.resolve()
    expect(await going).toBe(true)
    expect(router.currentRoute.value.path).toBe('/real-exam')
  })

  it('does not navigate when the learner has gone elsewhere during the refresh', async () => {
    const router = await makeRouter()
    const refresh = deferred()
    const going = navigateAfterRefresh(router, '/real-exam', () => refresh.promise)
    await router.push('/ranking') // another sidebar item, clicked while the record refreshed
    refresh.resolve()
    expect(await going).toBe(false)
    expect(router.currentRoute.value.path).toBe('/ranking')
  })
})

describe('sign-out', () => {
  it('asks once, shows busy while signing out, and ignores clicks meanwhile', async () => {
    const answer = deferred()
    const finish = deferred()
    const confirm = vi.fn(() => answer.promise.then(() => true))
    const signOut = vi.fn(() => finish.promise)
    const action = createSignOutAction({ confirm, signOut })

    const first = action.trigger()
    void action.trigger() // a second click while the question is open
    expect(confirm).toHaveBeenCalledTimes(1)
    expect(action.busy.value).toBe(false)

    answer.resolve()
    await new Promise((r) => setTimeout(r, 0))
    expect(action.busy.value).toBe(true)
    void action.trigger() // and one while signing out
    expect(confirm).toHaveBeenCalledTimes(1)

    finish.resolve()
    await first
    expect(signOut).toHaveBeenCalledTimes(1)
    expect(action.busy.value).toBe(false)
  })

  it('does nothing when the learner cancels, and can be asked again', async () => {
    const confirm = vi.fn(async () => false)
    const signOut = vi.fn(async () => undefined)
    const action = createSignOutAction({ confirm, signOut })
    await action.trigger()
    await action.trigger()
    expect(confirm).toHaveBeenCalledTimes(2)
    expect(signOut).not.toHaveBeenCalled()
  })
})
