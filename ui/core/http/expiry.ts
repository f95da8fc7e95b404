// What both transports (relay and direct) do with an answer: the message it
// carries, and the one way an expired session ends.
import { toast } from '../feedback/toast'
import { expireSession } from './session'
import { TEXT } from './texts'
import { ApiError, isRecord } from './types'

/** The answer's non-empty `message`, if any. */
export function bodyMessage(body: unknown): string | undefined {
  return isRecord(body) && typeof body.message === 'string' && body.message ? body.message : undefined
}

/** An envelope saying the session is no longer valid. */
export function isExpiredEnvelope(body: unknown): boolean {
  return isRecord(body) && body.code === 401
}

/** Tells the learner, ends the session and answers the (already reported) error the request fails with. */
export function expiredSessionError(status: number, body: unknown): ApiError {
  const message = bodyMessage(body)
  toast.error(message ?? TEXT.sessionExpired)
  expireSession()
  return new ApiError(message ?? TEXT.requestFailed, status, body, true)
}
