// Sending an SMS code: outcome classification and the resend countdown.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import type { SmsEvent } from './api'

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
