export interface Envelope<T = unknown> {
  code?: number
  msg?: string
  message?: string
  data?: T
  [key: string]: unknown
}

export interface RequestOptions {
  timeout?: number
  headers?: Record<string, unknown>
  [key: string]: unknown
}

/** A failed backend request; `reported` when the client already showed its toast. */
export class ApiError extends Error {
  status: number | undefined
  body: unknown
  reported: boolean
  constructor(message: string, status?: number, body?: unknown, reported = false) {
    super(message)
    this.name = 'ApiError'
    this.status = status
    this.body = body
    this.reported = reported
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}
