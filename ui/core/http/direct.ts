// The direct path: the page's own HTTP client, used in a plain browser and
// for uploads and downloads on both paths.
import axios, { AxiosError, type AxiosInstance, type AxiosResponse } from 'axios'
import { API_BASE } from '../config'
import { error as logError } from '../logger/logger'
import { toast } from '../feedback/toast'
import { bodyMessage, expiredSessionError, isExpiredEnvelope } from './expiry'
import { identityHeaders } from './headers'
import { expireSession } from './session'
import { TEXT, noResponseToastText, statusToastText } from './texts'

export const DEFAULT_TIMEOUT_MS = 30000

export function createDirectClient(): AxiosInstance {
  const client = axios.create({
    baseURL: API_BASE,
    timeout: DEFAULT_TIMEOUT_MS,
    headers: { 'Content-Type': 'application/json' },
  })

  client.interceptors.request.use(
    (config) => {
      for (const [name, value] of Object.entries(identityHeaders())) config.headers.set(name, value)
      return config
    },
    (failure: unknown) => {
      console.error('请求配置错误:', failure)
      return Promise.reject(failure)
    },
  )

  client.interceptors.response.use(
    (response: AxiosResponse) => {
      const body: unknown = response.data
      if ((response.status === 200 || response.status === 201) && isExpiredEnvelope(body)) {
        return Promise.reject(expiredSessionError(response.status, body))
      }
      // Hooks answer the envelope itself, not axios's response wrapper.
      return body as AxiosResponse
    },
    (failure: unknown) => {
      reportDirectFailure(failure)
      return Promise.reject(failure)
    },
  )
  return client
}

function reportDirectFailure(failure: unknown): void {
  console.error('响应错误:', failure)
  const err = failure as AxiosError
  const method = (err.config?.method ?? '').toUpperCase()
  const status = err.response?.status
  const message = err.message ?? String(failure)
  logError(`${method} ${err.config?.url ?? ''} status=${status ?? '-'} ${message}`, 'http')
  if (err.response) {
    toast.error(statusToastText(err.response.status, bodyMessage(err.response.data)))
    if (err.response.status === 401) expireSession()
    return
  }
  if (err.request) {
    console.warn('[request] 无响应详情:', message)
    toast.error(noResponseToastText(message))
    return
  }
  toast.error(TEXT.prepareFailed(message))
}

export const http: AxiosInstance = createDirectClient()
