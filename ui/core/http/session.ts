// The session token and the keys that belong to a signed-in learner.
import { warn } from '../logger/logger'
import { readLocal, readSession, removeLocal, removeSession, writeLocal } from '../utils/storage'

export const TOKEN_KEY = 'token'
export const USER_ID_KEY = 'userId'
export const USER_INFO_KEY = 'userInfo'
const MODE_KEY = 'mode'
export const LOGIN_PATH = '/login'

/** The token from local storage, else from session storage; "" when none. */
export function getToken(): string {
  const local = readLocal(TOKEN_KEY)
  if (local) return local
  return readSession(TOKEN_KEY) ?? ''
}

export function hasToken(): boolean {
  return getToken() !== ''
}

export function setToken(token: string): void {
  writeLocal(TOKEN_KEY, token)
}

export function removeToken(): void {
  removeLocal(TOKEN_KEY)
  removeSession(TOKEN_KEY)
}

export function getUserId(): string {
  return readLocal(USER_ID_KEY) ?? ''
}

export function setUserId(userId: string): void {
  writeLocal(USER_ID_KEY, userId)
}

export function setMode(mode: string): void {
  writeLocal(MODE_KEY, mode)
}

export function getMode(): string {
  return readLocal(MODE_KEY) ?? 'web'
}

/** Page location access in one place (session expiry reloads through it). */
export const pageNavigator = {
  currentPath: (): string => window.location.pathname,
  loadPage: (path: string): void => window.location.assign(path),
}

/** Ends the session: clears local credentials and reloads the interface on the sign-in page. */
export function expireSession(): void {
  warn('登录态失效：清理本地登录信息并跳转登录页', 'auth')
  removeLocal(TOKEN_KEY)
  removeLocal(USER_INFO_KEY)
  removeLocal(USER_ID_KEY)
  removeSession(TOKEN_KEY)
  if (pageNavigator.currentPath() !== LOGIN_PATH) pageNavigator.loadPage(LOGIN_PATH)
}
