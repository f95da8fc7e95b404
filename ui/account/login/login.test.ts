import { describe, expect, it, vi } from 'vitest'
import { isMobile, maskMobile } from '@/core/utils/mobile'
import { classifySmsFailure, isSmsSent, requestCode, sendButtonText, type CodeToast } from './smsCode'
import { DialogSpell } from './outcomes'

describe('mobile numbers', () => {
  it.each([
    ['13812345678', true],
    ['19912345678', true],
    ['12812345678', false],
    ['1381234567', false],
    ['138123456789', false],
    ['2381234567a', false],
  ])('%s valid: %s', (text, ok) => {
    expect(isMobile(text)).toBe(ok)
  })

  it('masks the fourth to seventh digits of 11-digit entries only', () => {
    expect(maskMobile('13812345678')).toBe('138****5678')
    expect(maskMobile('admin')).toBe('admin')
  })
})

describe('SMS code', () => {
  it('counts codes 1 and 200 as sent', () => {
    expect([1, 200, 0, 2, undefined].map(isSmsSent)).toEqual([true, true, false, false, false])
  })

  it.each<[ 'register' | 'resetPwd', string, boolean, string, string]>([
    ['register', '该手机号已注册', false, 'warning', '该手机号已被注册，请直接登录'],
    ['register', '用户已存在', true, 'warning', '该手机号已被注册，请直接登录'],
    ['resetPwd', '用户不存在', false, 'warning', '该手机号未注册，请先注册账号'],
    ['resetPwd', '手机号未找到', true, 'warning', '该手机号未注册，请先注册账号'],
    ['register', '用户不存在', false, 'error', '用户不存在'],
    ['resetPwd', '发送失败', false, 'error', '发送失败'],
    ['register', '', true, 'error', '发送验证码失败'],
  ])('%s "%s"', (event, text, fromError, kind, shown) => {
    expect(classifySmsFailure(event, text, fromError)).toEqual({ kind, text: shown })
  })

  it('labels the send button with the countdown', () => {
    expect(sendButtonText(60)).toBe('60秒后重试')
    expect(sendButtonText(1)).toBe('1秒后重试')
    expect(sendButtonText(0)).toBe('发送验证码')
  })
})

describe('requesting a code', () => {
  function setUp(answer: () => Promise<unknown>) {
    const spell = new DialogSpell()
    const asked = spell.current()
    const shown: CodeToast[] = []
    const startCountdown = vi.fn()
    const done = requestCode('register', { send: answer, stillOpen: () => spell.isCurrent(asked), startCountdown, show: (t) => shown.push(t) })
    return { spell, shown, startCountdown, done }
  }

  it('starts the countdown when the dialog is still open', async () => {
    const { shown, startCountdown, done } = setUp(async () => ({ code: 1 }))
    await done
    expect(shown).toEqual([{ kind: 'success', text: '验证码已发送' }])
    expect(startCountdown).toHaveBeenCalledTimes(1)
  })

  it('starts no countdown when the dialog closed while the request was on its way', async () => {
    let answer!: (value: unknown) => void
    const { spell, shown, startCountdown, done } = setUp(() => new Promise((resolve) => (answer = resolve)))
    spell.end() // closed (and possibly reopened) before the answer came
    answer({ code: 200 })
    await done
    expect(startCountdown).not.toHaveBeenCalled()
    expect(shown).toEqual([{ kind: 'success', text: '验证码已发送' }])
  })

  it('reports refusals and failures without a countdown', async () => {
    const refused = setUp(async () => ({ code: 0, message: '该手机号已注册' }))
    await refused.done
    expect(refused.shown).toEqual([{ kind: 'warning', text: '该手机号已被注册，请直接登录' }])
    const failed = setUp(async () => Promise.reject(new Error('Network Error')))
    await failed.done
    expect(failed.shown).toEqual([{ kind: 'error', text: '发送验证码失败' }])
    expect(refused.startCountdown).not.toHaveBeenCalled()
    expect(failed.startCountdown).not.toHaveBeenCalled()
  })
})
