// What the registration and reset dialogs show when their request fails, and
// which dialog a sent code still belongs to.
import { isRecord } from '@/core/http/types'

export const ACCOUNT_TEXT = {
  registered: '注册成功，请登录',
  registerFailed: '注册失败',
  registerFailedRetry: '注册失败，请稍后重试',
  resetDone: '密码重置成功，请重新登录',
  resetFailed: '重置失败',
  resetRequestFailed: '重置密码失败',
} as const

/** The `msg` of a record ("" when absent): these dialogs show `msg` only, never `message`. */
export function msgOf(value: unknown): string {
  return isRecord(value) && typeof value.msg === 'string' ? value.msg : ''
}

/** `msg`, else `message` (the send-code answer). */
export function msgOrMessageOf(value: unknown): string {
  if (!isRecord(value)) return ''
  const text = value.msg || value.message
  return typeof text === 'string' ? text : ''
}

/** The error response's body of a request that failed outright. */
export function errorBody(failure: unknown): unknown {
  if (!isRecord(failure)) return undefined
  if ('body' in failure) return failure.body
  const response = failure.response
  return isRecord(response) ? response.data : undefined
}

/** Registration answered without code 1. */
export const registerRefusedText = (answer: unknown): string => msgOf(answer) || ACCOUNT_TEXT.registerFailed
/** Registration failed outright: the error response's `msg`, else the error's own `msg`. */
export const registerFailureText = (failure: unknown): string =>
  msgOf(errorBody(failure)) || msgOf(failure) || ACCOUNT_TEXT.registerFailedRetry
/** Reset answered without code 1. */
export const resetRefusedText = (answer: unknown): string => msgOf(answer) || ACCOUNT_TEXT.resetFailed
/** Reset failed outright: the error response's `msg`. */
export const resetFailureText = (failure: unknown): string => msgOf(errorBody(failure)) || ACCOUNT_TEXT.resetRequestFailed

/**
 * One open spell of a dialog. A request started in one spell must not act on a
 * later one: closing the dialog ends the spell, so a code answered after the
 * dialog closed starts no countdown.
 */
export class DialogSpell {
  private spell = 0
  current(): number {
    return this.spell
  }
  end(): void {
    this.spell += 1
  }
  isCurrent(spell: number): boolean {
    return spell === this.spell
  }
}
