import { describe, expect, it } from 'vitest'
import { isMobile, maskMobile } from '@/core/utils/mobile'
import { classifySmsFailure, isSmsSent, sendButtonText } from './smsCode'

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
