// The identification and session headers sent with every backend request.
import { DEALER_CODE } from '../config'
import { currentPlatformCode, platformNameOf } from '../platform/platform'
import { getToken, getUserId } from './session'

export const SOURCE_CODE = '3'

/** Everything but Content-Type: what the direct client's request hook adds. */
export function identityHeaders(now: number = Date.now()): Record<string, string> {
  const headers: Record<string, string> = {}
  const token = getToken()
  if (token) {
    headers.Authorization = `Bearer ${token}`
    headers.token = token
  }
  const code = currentPlatformCode()
  headers['dealer-unique'] = DEALER_CODE
  headers.platform = String(code)
  headers.source = SOURCE_CODE
  headers['request-time'] = String(now)
  headers['X-Platform'] = platformNameOf(code)
  const userId = getUserId()
  if (userId) headers['X-User-Id'] = userId
  return headers
}

export function requestHeaders(extra?: Record<string, unknown>, now?: number): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...identityHeaders(now) }
  if (extra) {
    for (const [name, value] of Object.entries(extra)) {
      if (value === null || value === undefined) continue
      headers[name] = String(value)
    }
  }
  return headers
}
