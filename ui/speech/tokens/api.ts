// Short-lived credentials that the backend issues to the signed-in learner:
// the evaluation access token for the speech kit and the object-storage upload
// token for recordings. The page holds no secret of its own.
import { post } from '@/core/http/client'

export interface EvalTokenData {
  token: string
  expiresIn: number
}

export interface UploadTokenData {
  uploadToken: string
  bucket: string
  uploadHost?: string
  keyPrefix?: string
  deadline: number
}

export const EVAL_TOKEN_PATH = '/speech/eval_token'
export const UPLOAD_TOKEN_PATH = '/storage/upload_token'

// Tokens are never logged: the request layer masks them (see the sensitive keys).
export const requestEvalToken = () => post<EvalTokenData>(EVAL_TOKEN_PATH, {})
export const requestUploadToken = () => post<UploadTokenData>(UPLOAD_TOKEN_PATH, {})
