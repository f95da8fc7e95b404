import { describe, expect, it } from 'vitest'
import { summarize } from './summarize'
import { failureLine, isNormalCode, responseLine, startLine } from './logLines'

describe('summarize', () => {
  it.each<[string, unknown, string]>([
    ['absent', undefined, '-'],
    ['null', null, '-'],
    ['empty text', '', '-'],
    ['text unchanged', 'a  b', 'a b'],
    ['number', 5, '5'],
    ['password masked', { mobile: '13800000000', password: 'secret1' }, '{"mobile":"13800000000","password":"***"}'],
    ['confirmPassword masked by lower case', { confirmPassword: 'x' }, '{"confirmPassword":"***"}'],
    ['Token masked', { Token: 'abc', user: { access_token: 't', name: 'n' } }, '{"Token":"***","user":{"access_token":"***","name":"n"}}'],
    ['password change fields masked', { oldPassword: 'o', newPassword: 'n', new_password: 'm' }, '{"oldPassword":"***","newPassword":"***","new_password":"***"}'],
    ['separators and case ignored', { 'Old-Password': 'o', CONFIRM_PASSWORD: 'c', 'api-key': 'k' }, '{"Old-Password":"***","CONFIRM_PASSWORD":"***","api-key":"***"}'],
    ['SMS code and storage keys masked', { mobile: '13800000000', captcha: '123456', secretKey: 's', access_key: 'a', appSecret: 'x' }, '{"mobile":"13800000000","captcha":"***","secretKey":"***","access_key":"***","appSecret":"***"}'],
    ['envelope code and look-alikes stay', { code: 1, passwordHint: 'h', tokenType: 'bearer' }, '{"code":1,"passwordHint":"h","tokenType":"bearer"}'],
    ['white space runs collapse', { a: 'x\n\n  y' }, '{"a":"x\\n\\n y"}'],
  ])('%s', (_name, value, expected) => {
    expect(summarize(value)).toBe(expected)
  })

  it('keeps 20 array elements and counts the rest', () => {
    const out = summarize(Array.from({ length: 25 }, (_, i) => i))
    expect(out).toBe(`[${Array.from({ length: 20 }, (_, i) => i).join(',')},"…(共25项)"]`)
  })

  it('shortens long texts inside values and the whole result', () => {
    expect(summarize({ t: 'a'.repeat(301) })).toBe(`{"t":"${'a'.repeat(300)}…(301字)"}`)
    expect(summarize('b'.repeat(12), 10)).toBe(`${'b'.repeat(10)}…(共12字)`)
  })

  it('replaces values deeper than five levels', () => {
    expect(summarize({ a: { b: { c: { d: { e: { f: { g: 1 } } } } } } })).toBe('{"a":{"b":{"c":{"d":{"e":{"f":"[deep]"}}}}}}')
  })

  it('falls back to the plain string form for values JSON cannot take', () => {
    expect(summarize(10n as unknown)).toBe('10')
  })
})

describe('api log lines', () => {
  it('starts with the masked body and the user id', () => {
    expect(startLine('#1 POST /pcapi/pc_user/login', '{"mobile":"13800000000","password":"abc123"}', '')).toBe(
      '#1 POST /pcapi/pc_user/login → body={"mobile":"13800000000","password":"***"} uid=-',
    )
    expect(startLine('#2 GET /pcapi/x', undefined, '42')).toBe('#2 GET /pcapi/x → uid=42')
  })

  it.each<[string, number, unknown, boolean, string]>([
    ['code 0 is normal', 200, { code: 0, msg: 'ok' }, false, 'code=0 msg=ok'],
    ['code 2 warns', 200, { code: 2, message: 'bad' }, true, 'code=2 msg=bad'],
    ['HTTP 500 warns', 500, 'oops', true, 'code=- msg=- data=oops'],
    ['no code is normal', 200, { data: 1 }, false, 'code=- msg=-'],
  ])('%s', (_name, status, body, warns, fragment) => {
    const line = responseLine('#3 GET /x', status, 12, body)
    expect(line.warn).toBe(warns)
    expect(line.text).toContain(`#3 GET /x ← status=${status} 12ms ${fragment}`)
  })

  it('names a failure by its message or its text', () => {
    expect(failureLine('#4 GET /x', 5, undefined, '请求失败: timeout')).toBe('#4 GET /x ✗ 5ms status=- err=请求失败: timeout')
    expect(failureLine('#4 GET /x', 5, 404, new Error('HTTP 404'))).toBe('#4 GET /x ✗ 5ms status=404 err=HTTP 404')
  })

  it('counts absent, 0, 1 and 200 as normal codes', () => {
    expect([undefined, 0, 1, 200, 2, 401].map(isNormalCode)).toEqual([true, true, true, true, false, false])
  })
})
