// Title and session rules run before every navigation.
import type { RouteLocationNormalized, RouteLocationRaw } from 'vue-router'
import { APP_TITLE_SUFFIX } from '../config'
import { hasToken, LOGIN_PATH } from '../http/session'
import { warn } from '../logger/logger'

export function applyTitle(to: RouteLocationNormalized): void {
  const title = to.meta.title
  if (typeof title === 'string' && title) document.title = title + APP_TITLE_SUFFIX
}

/** true lets the navigation proceed; otherwise the redirect target. */
export function sessionRule(to: RouteLocationNormalized): true | RouteLocationRaw {
  const toLogin = to.path === LOGIN_PATH
  const signedIn = hasToken()
  if (!toLogin && !signedIn) {
    warn(`未登录访问 ${to.path}，跳转登录页`, 'auth')
    return LOGIN_PATH
  }
  if (toLogin && signedIn) return '/'
  return true
}

export function beforeEachGuard(to: RouteLocationNormalized): true | RouteLocationRaw {
  applyTitle(to)
  return sessionRule(to)
}
