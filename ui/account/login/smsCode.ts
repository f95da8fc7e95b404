// Sending an SMS code: outcome classification and the resend countdown.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import type { SmsEvent } from './api'
import { errorBody, msgOrMessageOf } from './outcomes'

export const SMS_TEXT = {
  sent: '验证码已发送',
  alreadyRegistered: '该手机号已被注册，请直接登录',
  notRegistered: '该手机号未注册，请先注册账号',
  fallback: '发送失败',
  requestFailed: '发送验证码失败',
} as const

export type SmsToast = { kind: 'warning' | 'error'; text: string }

/** How a failed send is reported; `fromError` for a request that failed outright. */
export function classifySmsFailure(event: SmsEvent, text: string, fromError = false): SmsToast {
  if (event === 'register' && (text.includes('已注册') || text.includes('已存在'))) {
    return { kind: 'warning', text: SMS_TEXT.alreadyRegistered }
  }
  if (event === 'resetPwd' && ['未注册', '不存在', '未找到'].some((word) => text.includes(word))) {
    return { kind: 'warning', text: SMS_TEXT.notRegistered }
  }
  return { kind: 'error', text: text || (fromError ? SMS_TEXT.requestFailed : SMS_TEXT.fallback) }
}

export const isSmsSent = (code: unknown): boolean => code === 1 || code === 200

export type CodeToast = { kind: 'success' | 'warning' | 'error'; text: string }

export interface CodeRequest {
  send: () => Promise<unknown>
  /** Whether the dialog that asked is still open (the same opening). */
  stillOpen: () => boolean
  startCountdown: () => void
  show: (toast: CodeToast) => void
}

/** Sends one code and reports it; the countdown starts only in the dialog that asked, if it is still open. */
export async function requestCode(event: SmsEvent, request: CodeRequest): Promise<void> {
  try {
    const answer = await request.send()
    const code = answer !== null && typeof answer === 'object' ? (answer as { code?: unknown }).code : undefined
    if (isSmsSent(code)) {
      request.show({ kind: 'success', text: SMS_TEXT.sent })
      if (request.stillOpen()) request.startCountdown()
    } else {
      request.show(classifySmsFailure(event, msgOrMessageOf(answer) || SMS_TEXT.fallback))
    }
  } catch (failure) {
    request.show(classifySmsFailure(event, msgOrMessageOf(errorBody(failure)), true))
  }
}

const RESEND_SECONDS = 60

export interface Countdown {
  seconds: Ref<number>
  start: () => void
  stop: () => void
}

/** A resend countdown that ticks every second and stops itself at 0. */
export function useCountdown(): Countdown {
  const seconds = ref(0)
  let timer: ReturnType<typeof setInterval> | undefined
  const stop = (): void => {
    clearInterval(timer)
    timer = undefined
    seconds.value = 0
  }
  const start = (): void => {
    clearInterval(timer)
    seconds.value = RESEND_SECONDS
    timer = setInterval(() => {
      seconds.value -= 1
      if (seconds.value <= 0) stop()
    }, 1000)
  }
  onBeforeUnmount(stop)
  return { seconds, start, stop }
}

export function sendButtonText(seconds: number): string {
  return seconds > 0 ? `${seconds}秒后重试` : '发送验证码'
}
