// One page-wide lock against double navigations (double clicks, a timer and
// a click racing).
import type { RouteLocationRaw, Router } from 'vue-router'

let locked = false
let releaseTimer: ReturnType<typeof setTimeout> | undefined

function cancelPendingRelease(): void {
  if (releaseTimer !== undefined) clearTimeout(releaseTimer)
  releaseTimer = undefined
}

export function isNavigationLocked(): boolean {
  return locked
}

export function lockNavigation(durationMs = 1500): void {
  locked = true
  cancelPendingRelease()
  releaseTimer = setTimeout(() => {
    locked = false
    releaseTimer = undefined
  }, durationMs)
}

export function releaseNavigation(delayMs = 60): void {
  cancelPendingRelease()
  releaseTimer = setTimeout(() => {
    locked = false
    releaseTimer = undefined
  }, delayMs)
}

export function pushOnce(router: Router, target: RouteLocationRaw): boolean {
  if (locked) return false
  lockNavigation(1500)
  router.push(target).catch(() => undefined)
  return true
}
