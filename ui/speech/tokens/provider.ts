// Turns the backend's token answers into the values their users need, with a
// clear error when the backend refuses (no session, too many requests).
import { requestEvalToken, requestUploadToken, type EvalTokenData, type UploadTokenData } from './api'

export class TokenError extends Error {
  constructor(message: string, readonly code: number) {
    super(message)
    this.name = 'TokenError'
  }
}

const messageOf = (envelope: { msg?: string; message?: string }, fallback: string): string =>
  envelope.msg || envelope.message || fallback

/** The speech kit's `tokenProvider`: one evaluation access token from the backend. */
export async function evalTokenProvider(request = requestEvalToken): Promise<EvalTokenData> {
  const envelope = await request()
  const data = envelope.data
  if (envelope.code !== 1 || !data || typeof data.token !== 'string' || !data.token) {
    throw new TokenError(messageOf(envelope, '未能获取评测访问令牌'), Number(envelope.code) || 0)
  }
  return { token: data.token, expiresIn: Number(data.expiresIn) || 0 }
}

/** An object-storage upload token for one upload. */
export async function fetchUploadToken(request = requestUploadToken): Promise<UploadTokenData> {
  const envelope = await request()
  const data = envelope.data
  if (envelope.code !== 1 || !data || typeof data.uploadToken !== 'string' || !data.uploadToken) {
    throw new TokenError(messageOf(envelope, '未能获取上传凭证'), Number(envelope.code) || 0)
  }
  return data
}
