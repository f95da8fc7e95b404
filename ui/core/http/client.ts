// The interface's only road to the backend. Inside the desktop host requests
// go through the native relay (proxy_http_request), so the page's CORS and
// content-security rules never apply; in a browser they go through axios.
import type { AxiosError, AxiosRequestConfig } from 'axios'
import { API_BASE } from '../config'
import { hasHostBridge, invokeHost } from '../host/bridge'
import { toast } from '../feedback/toast'
import { buildUrl, isAbsoluteUrl, pathAndQuery, type Query } from './address'
import { DEFAULT_TIMEOUT_MS, http } from './direct'
import { requestHeaders } from './headers'
import { logFailure, logResponse, logStart, parseMaybe } from './logLines'
import { expiredSessionError, isExpiredEnvelope } from './expiry'
import { getUserId } from './session'
import { TEXT } from './texts'
import { ApiError, type Envelope, type RequestOptions } from './types'
import { info } from '../logger/logger'

export interface RelayResult {
  body: string
  headers: Record<string, string>
  ok: boolean
  status: number
}

type Method = 'GET' | 'POST' | 'PUT' | 'DELETE' | 'PATCH'

let sequence = 0
const nextSequence = (): number => ++sequence
const now = (): number => (typeof performance !== 'undefined' ? performance.now() : Date.now())
const elapsedSince = (start: number): number => Math.round(now() - start)

export function timeoutSeconds(timeoutMs: number | undefined): number {
  const ms = timeoutMs ? timeoutMs : DEFAULT_TIMEOUT_MS
  return Math.ceil(ms / 1000)
}

function failureStatus(failure: unknown): number | undefined {
  if (failure instanceof ApiError) return failure.status
  return (failure as AxiosError | undefined)?.response?.status
}

async function viaRelay<T>(method: Method, url: string, bodyText: string | undefined, options: RequestOptions | undefined, label: string, start: number): Promise<Envelope<T>> {
  let responded = false
  try {
    const result = await invokeHost<RelayResult>('proxy_http_request', {
      url,
      method,
      headers: requestHeaders(options?.headers),
      body: bodyText ?? null,
      timeoutSecs: timeoutSeconds(options?.timeout),
    })
    const body = parseMaybe(result.body)
    const status = result.status
    logResponse(label, status, elapsedSince(start), body)
    responded = true
    if (isExpiredEnvelope(body)) throw expiredSessionError(status, body)
    if (status >= 200 && status <= 299) return body as Envelope<T>
    throw new ApiError(`HTTP ${status}`, status, body)
  } catch (failure) {
    if (!responded) logFailure(label, elapsedSince(start), failureStatus(failure), failure)
    console.error(failure)
    if (!(failure instanceof ApiError && failure.reported)) {
      const message = failure instanceof Error && failure.message ? failure.message : TEXT.networkFailed
      toast.error(message)
    }
    throw failure
  }
}

async function viaDirect<T>(method: Method, path: string, query: Query, body: unknown, options: RequestOptions | undefined, label: string, start: number): Promise<Envelope<T>> {
  try {
    const envelope = (await http.request({
      method,
      url: path,
      params: query ?? undefined,
      data: body ?? undefined,
      ...(options as AxiosRequestConfig | undefined),
    })) as unknown as Envelope<T>
    logResponse(label, 200, elapsedSince(start), envelope)
    return envelope
  } catch (failure) {
    logFailure(label, elapsedSince(start), failureStatus(failure), failure)
    throw failure
  }
}

function send<T>(method: Method, path: string, query: Query, body: unknown, options?: RequestOptions): Promise<Envelope<T>> {
  const url = buildUrl(API_BASE, path, query)
  const bodyText = body === null || body === undefined ? undefined : JSON.stringify(body)
  const n = nextSequence()
  const start = now()
  const label = `#${n} ${method} ${pathAndQuery(url)}`
  logStart(label, bodyText, getUserId())
  if (hasHostBridge()) return viaRelay<T>(method, url, bodyText, options, label, start)
  return viaDirect<T>(method, path, query, body, options, label, start)
}

export function get<T = unknown>(path: string, query?: Query, options?: RequestOptions): Promise<Envelope<T>> {
  return send<T>('GET', path, query, undefined, options)
}
export function post<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<Envelope<T>> {
  return send<T>('POST', path, undefined, body, options)
}
export function put<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<Envelope<T>> {
  return send<T>('PUT', path, undefined, body, options)
}
function del<T = unknown>(path: string, query?: Query, options?: RequestOptions): Promise<Envelope<T>> {
  return send<T>('DELETE', path, query, undefined, options)
}
export function patch<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<Envelope<T>> {
  return send<T>('PATCH', path, undefined, body, options)
}

export async function upload<T = unknown>(path: string, form: FormData, onProgress?: (percent: number) => void): Promise<Envelope<T>> {
  const address = hasHostBridge() && path.startsWith('/') ? API_BASE + path : path
  const n = nextSequence()
  const label = `#${n} UPLOAD ${isAbsoluteUrl(address) ? pathAndQuery(address).split('?')[0] : address}`
  const start = now()
  info(`${label} → uid=${getUserId() || '-'}`, 'api')
  try {
    const envelope = (await http.post(address, form, {
      headers: { 'Content-Type': 'multipart/form-data' },
      onUploadProgress: (event) => {
        if (onProgress && event.total) onProgress(Math.round((event.loaded * 100) / event.total))
      },
    })) as unknown as Envelope<T>
    info(`${label} ← ${elapsedSince(start)}ms code=${envelope?.code ?? '-'}`, 'api')
    return envelope
  } catch (failure) {
    logFailure(label, elapsedSince(start), failureStatus(failure), failure)
    throw failure
  }
}

export async function download(path: string, query?: Query, fileName = 'download'): Promise<void> {
  const n = nextSequence()
  const label = `#${n} DOWNLOAD ${path} ${fileName}`
  const start = now()
  info(`${label} → uid=${getUserId() || '-'}`, 'api')
  try {
    const data = (await http.get(path, {
      params: query ?? undefined,
      responseType: 'blob',
      headers: { Accept: 'application/octet-stream' },
    })) as unknown as BlobPart
    info(`${label} ← ${elapsedSince(start)}ms`, 'api')
    const blob = data instanceof Blob ? data : new Blob([data])
    const href = URL.createObjectURL(blob)
    const link = document.createElement('a')
    link.href = href
    link.download = fileName
    document.body.appendChild(link)
    link.click()
    link.remove()
    URL.revokeObjectURL(href)
  } catch (failure) {
    logFailure(label, elapsedSince(start), failureStatus(failure), failure)
    throw failure
  }
}

export const api = { get, post, put, delete: del, patch, upload, download }
export { del as delete }
export type { Envelope, RequestOptions }
