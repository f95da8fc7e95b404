// Sidebar actions that wait for something before they act: the 真实考场 item
// refreshes the personal record before it navigates, and signing out asks
// first and then talks to the backend.
import { ref, type Ref } from 'vue'
import type { RouteLocationRaw, Router } from 'vue-router'
import { lockNavigation } from '@/core/router/navigationLock'

// Held while the record refreshes; the request ends by its own time-out (30 s).
const REFRESH_LOCK_MS = 35000

/**
 * Takes the navigation lock, refreshes, then navigates, unless the learner has
 * gone elsewhere while the refresh ran. Answers whether it navigated.
 */
export async function navigateAfterRefresh(router: Router, target: RouteLocationRaw, refresh: () => Promise<void>): Promise<boolean> {
  const startedOn = router.currentRoute.value
  lockNavigation(REFRESH_LOCK_MS)
  await refresh()
  if (router.currentRoute.value !== startedOn) return false
  lockNavigation()
  await router.push(target).catch(() => undefined)
  return true
}

export interface SignOutAction {
  /** True from the confirmation until the learner is signed out: the control shows it is busy. */
  busy: Ref<boolean>
  trigger: () => Promise<void>
}

/** One sign-out at a time: a second click while one is asked or running does nothing. */
export function createSignOutAction(steps: { confirm: () => Promise<boolean>; signOut: () => Promise<void> }): SignOutAction {
  const busy = ref(false)
  let pending = false
  async function trigger(): Promise<void> {
    if (pending) return
    pending = true
    try {
      if (!(await steps.confirm())) return
      busy.value = true
      await steps.signOut()
    } finally {
      busy.value = false
      pending = false
    }
  }
  return { busy, trigger }
}
