// The sign-in flow: credentials → token → personal record → home.
import { error as logError, info, warn } from '@/core/logger/logger'
import { setToken, setUserId } from '@/core/http/session'
import { applySignInPersonal } from '@/core/stores/personal'
import { maskMobile } from '@/core/utils/mobile'
import { isRecord } from '@/core/http/types'
import { personalIndex } from '@/core/stores/personalApi'
import { signInRequest } from './api'

export interface SignInOutcome {
  ok: boolean
  toast?: { kind: 'success' | 'error'; text: string }
}

const idText = (value: unknown): string => (value === null || value === undefined ? '' : String(value))

export async function signIn(mobile: string, password: string): Promise<SignInOutcome> {
  info(`开始登录 mobile=${maskMobile(mobile)}`, 'auth')
  try {
    const res = await signInRequest(mobile, password)
    if (res.code !== 1) {
      warn(`登录失败 code=${res.code ?? '-'} msg=${res.msg ?? ''}`, 'auth')
      return { ok: false, toast: { kind: 'error', text: res.msg || '登录失败' } }
    }
    const account = res.data?.userInfo ?? {}
    const userId = idText(account.id || account.user_id)
    setToken(idText(account.token))
    setUserId(userId)

    const personal = await personalIndex()
    if (personal.code === 1 && isRecord(personal.data?.userInfo)) {
      applySignInPersonal({ ...personal.data, userInfo: personal.data.userInfo })
    }
    info(`登录成功 uid=${userId}`, 'auth')
    return { ok: true, toast: { kind: 'success', text: res.msg || '登录成功' } }
  } catch (failure) {
    // the API client already showed its toast
    console.error('登录失败:', failure)
    logError(`登录异常 ${failure instanceof Error ? failure.message : String(failure)}`, 'auth')
    return { ok: false }
  }
}
