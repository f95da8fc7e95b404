import { describe, expect, it } from 'vitest'
import { ApiError } from '@/core/http/types'
import { DialogSpell, registerFailureText, registerRefusedText, resetFailureText, resetRefusedText } from './outcomes'

describe('registration and reset failure texts', () => {
  const networkError = Object.assign(new Error('Network Error'), { request: {} })
  const httpError = new ApiError('HTTP 500', 500, { message: 'Internal Server Error' })
  const refused = new ApiError('HTTP 400', 400, { code: 0, msg: '验证码错误' })

  it.each<[string, unknown, string, string]>([
    ['network failure: no msg anywhere', networkError, '注册失败，请稍后重试', '重置密码失败'],
    ['HTTP error whose body has message only', httpError, '注册失败，请稍后重试', '重置密码失败'],
    ['error response with msg', refused, '验证码错误', '验证码错误'],
    ['axios-style response data', { response: { data: { msg: '手机号已注册' } } }, '手机号已注册', '手机号已注册'],
    ['the error\'s own msg (registration only)', { msg: '服务繁忙' }, '服务繁忙', '重置密码失败'],
    ['not a record', 'boom', '注册失败，请稍后重试', '重置密码失败'],
  ])('%s', (_name, failure, registration, reset) => {
    expect(registerFailureText(failure)).toBe(registration)
    expect(resetFailureText(failure)).toBe(reset)
  })

  it('uses msg, never message, of a refusing answer', () => {
    expect(registerRefusedText({ code: 0, msg: '验证码已过期' })).toBe('验证码已过期')
    expect(registerRefusedText({ code: 0, message: 'bad' })).toBe('注册失败')
    expect(resetRefusedText({ code: 0, message: 'bad' })).toBe('重置失败')
    expect(resetRefusedText({ code: 0, msg: '用户不存在' })).toBe('用户不存在')
  })
})

describe('dialog spells', () => {
  it('ends a spell when the dialog closes, also across a reopening', () => {
    const spell = new DialogSpell()
    const asked = spell.current()
    expect(spell.isCurrent(asked)).toBe(true)
    spell.end() // closed while the code request was on its way
    expect(spell.isCurrent(asked)).toBe(false)
    expect(spell.isCurrent(spell.current())).toBe(true)
  })
})
