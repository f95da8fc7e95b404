import { describe, expect, it } from 'vitest'
import { checkAvatarFile, checkConfirmPassword, checkFieldValue, checkMobile, checkMobileForCode, checkNewPassword } from './rules'
import { accountUserRecord, localProfileChange, uploadedUrl } from './userRecord'

describe('field checks', () => {
  it.each([
    ['admission_ticket', '12345', '准考证号请填 6-20 位数字'],
    ['admission_ticket', '123456', ''],
    ['admission_ticket', '1'.repeat(20), ''],
    ['admission_ticket', '1'.repeat(21), '准考证号请填 6-20 位数字'],
    ['admission_ticket', '12345a', '准考证号请填 6-20 位数字'],
    ['admission_ticket', '', '请输入准考证号'],
    ['nickname', '王', '名称至少 2 个字'],
    ['nickname', '王五', ''],
    ['nickname', '', '请输入名称'],
    // checked as saved: trimmed
    ['nickname', ' a ', '名称至少 2 个字'],
    ['nickname', ' 王五 ', ''],
    ['nickname', '   ', '请输入名称'],
    ['admission_ticket', ' 12345 ', '准考证号请填 6-20 位数字'],
  ] as const)('%s %j → %j', (field, value, message) => expect(checkFieldValue(field, value)).toBe(message))

  it.each([
    ['', '请输入手机号', '请先输入手机号'],
    ['12345', '请输入正确的手机号', '手机号格式不正确'],
    ['12812345678', '请输入正确的手机号', '手机号格式不正确'],
    ['13912345678', '', ''],
  ])('mobile %j', (mobile, field, button) => {
    expect(checkMobile(mobile)).toBe(field)
    expect(checkMobileForCode(mobile)).toBe(button)
  })

  it.each([
    ['', '', '请输入新密码', '请再次输入新密码'],
    ['12345', '12345', '密码至少6位', ''],
    ['123456', '123457', '', '两次密码不一致'],
  ])('password %j / confirm %j', (pw, confirm, first, second) => {
    expect(checkNewPassword(pw)).toBe(first)
    expect(checkConfirmPassword(confirm, pw)).toBe(second)
  })
})

describe('avatar file', () => {
  it.each([
    [{ type: 'image/png', size: 2097152 }, ''],
    [{ type: 'image/png', size: 2097153 }, '图片不要超过 2MB'],
    [{ type: 'application/pdf', size: 10 }, '请选择图片文件'],
    [{ type: '', size: 10 }, '请选择图片文件'],
  ])('%j → %j', (file, message) => expect(checkAvatarFile(file)).toBe(message))

  it.each([
    [{ url: 'u', fullurl: 'f' }, 'u'],
    [{ fullurl: 'f' }, 'f'],
    [{ url: '' }, ''],
    [null, ''],
  ])('upload answer %j gives %j', (data, url) => expect(uploadedUrl(data)).toBe(url))
})

describe('user record after a refresh', () => {
  it('derives the fields, leaves examId empty without a ticket, and the record wins', () => {
    const r = accountUserRecord({ id: 7, username: 'u1', mobile: '139', avatar: 'a' }, 'stored')
    expect(r).toMatchObject({ name: 'u1', examId: '', mobile: '139', userId: 7, token: 'stored', nickname: '' })
    expect(accountUserRecord({ nickname: 'n', name: 'x', admission_ticket: '123456', token: 't' }, 's')).toMatchObject({
      name: 'x', examId: '123456', token: 't',
    })
  })
  it.each([
    ['nickname', '小明', { name: '小明' }],
    ['avatar', 'http://a', { avatar: 'http://a' }],
    ['admission_ticket', '123456', { examId: '123456' }],
  ] as const)('saving %s updates the store with %j', (field, value, change) => expect(localProfileChange(field, value)).toEqual(change))
})
