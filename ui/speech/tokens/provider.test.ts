import { describe, expect, it } from 'vitest'
import { evalTokenProvider, fetchUploadToken, TokenError } from './provider'

describe('token provider', () => {
  it('answers the backend token', async () => {
    const got = await evalTokenProvider(async () => ({ code: 1, msg: '成功', data: { token: 'abc', expiresIn: 600 } }))
    expect(got).toEqual({ token: 'abc', expiresIn: 600 })
  })
  const refusals: Array<[string, unknown, string]> = [
    ['no session', { code: 401, msg: '登录已过期，请重新登录', data: null }, '登录已过期，请重新登录'],
    ['rate limited', { code: 429, msg: '请求过于频繁，请稍后再试', data: null }, '请求过于频繁，请稍后再试'],
    ['empty token', { code: 1, msg: '成功', data: { token: '' } }, '成功'],
  ]
  it.each(refusals)('refuses clearly: %s', async (_n, envelope, message) => {
    await expect(evalTokenProvider(async () => envelope as never)).rejects.toThrow(message)
    await expect(evalTokenProvider(async () => envelope as never)).rejects.toBeInstanceOf(TokenError)
  })
  it('upload token needs a token text', async () => {
    await expect(fetchUploadToken(async () => ({ code: 1, msg: '', data: {} as never }))).rejects.toThrow('未能获取上传凭证')
    const ok = await fetchUploadToken(async () => ({ code: 1, msg: '', data: { uploadToken: 'a:b:c', bucket: 'lorvex', deadline: 1 } }))
    expect(ok.uploadToken).toBe('a:b:c')
  })
})
