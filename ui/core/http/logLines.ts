// The "api" log lines of one request: start, response, slow warning, failure.
import { error, info, warn } from '../logger/logger'
import { summarize } from './summarize'
import { isRecord } from './types'

const MODULE = 'api'
export const SLOW_REQUEST_MS = 3000

export function isNormalCode(code: unknown): boolean {
  return code === undefined || code === null || code === 0 || code === 1 || code === 200
}

export function startLine(label: string, bodyText: string | undefined, userId: string): string {
  let line = `${label} →`
  if (bodyText !== undefined) line += ` body=${summarize(parseMaybe(bodyText), 1000)}`
  return `${line} uid=${userId || '-'}`
}

export function responseLine(label: string, status: number, elapsedMs: number, body: unknown): { text: string; warn: boolean } {
  const envelope = isRecord(body) ? body : {}
  const code = envelope.code
  const text = (envelope.msg as unknown) || (envelope.message as unknown) || ''
  const codeText = code === undefined || code === null ? '-' : String(code)
  return {
    text: `${label} ← status=${status} ${elapsedMs}ms code=${codeText} msg=${summarize(text, 200)} data=${summarize(body, 800)}`,
    warn: status >= 400 || !isNormalCode(code),
  }
}

export function failureLine(label: string, elapsedMs: number, status: number | undefined, failure: unknown): string {
  const message = failure instanceof Error ? failure.message : isRecord(failure) && typeof failure.message === 'string' ? failure.message : ''
  return `${label} ✗ ${elapsedMs}ms status=${status ?? '-'} err=${message || String(failure)}`
}

export function logStart(label: string, bodyText: string | undefined, userId: string): void {
  info(startLine(label, bodyText, userId), MODULE)
}

export function logResponse(label: string, status: number, elapsedMs: number, body: unknown): void {
  const line = responseLine(label, status, elapsedMs, body)
  if (line.warn) warn(line.text, MODULE)
  else info(line.text, MODULE)
  if (elapsedMs >= SLOW_REQUEST_MS) warn(`${label} 慢接口 ${elapsedMs}ms`, MODULE)
}

export function logFailure(label: string, elapsedMs: number, status: number | undefined, failure: unknown): void {
  error(failureLine(label, elapsedMs, status, failure), MODULE)
}

export function parseMaybe(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}
