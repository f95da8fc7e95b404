// Summarises values for log lines: bounded size, sensitive fields masked.
// Field names are compared in lower case with "_" and "-" removed, so
// oldPassword, old_password and Old-Password are one name. The envelope's
// `code` is not a secret; the SMS code travels as `captcha`.
const SENSITIVE_KEYS = new Set([
  'password', 'oldpassword', 'newpassword', 'confirmpassword',
  'token', 'accesstoken', 'refreshtoken', 'secret', 'apikey',
  'captcha', 'secretkey', 'accesskey', 'appsecret', 'uploadtoken',
])
const MAX_DEPTH = 5
const MAX_ITEMS = 20
const MAX_TEXT = 300
export const MASK = '***'

function normalizedKey(key: string): string {
  return key.toLowerCase().replace(/[_-]/g, '')
}

export function isSensitiveKey(key: string): boolean {
  return SENSITIVE_KEYS.has(normalizedKey(key))
}

function reduce(value: unknown, depth: number): unknown {
  if (depth > MAX_DEPTH) return '[deep]'
  if (Array.isArray(value)) {
    const kept = value.slice(0, MAX_ITEMS).map((item) => reduce(item, depth + 1))
    if (value.length > MAX_ITEMS) kept.push(`…(共${value.length}项)`)
    return kept
  }
  if (typeof value === 'string') {
    return value.length > MAX_TEXT ? `${value.slice(0, MAX_TEXT)}…(${value.length}字)` : value
  }
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {}
    for (const [key, inner] of Object.entries(value as Record<string, unknown>)) {
      out[key] = isSensitiveKey(key) ? MASK : reduce(inner, depth + 1)
    }
    return out
  }
  return value
}

export function summarize(value: unknown, limit = 1000): string {
  if (value === undefined || value === null || value === '') return '-'
  let text: string
  if (typeof value === 'string') {
    text = value
  } else {
    const reduced = reduce(value, 0)
    try {
      text = JSON.stringify(reduced) ?? String(reduced)
    } catch {
      text = String(reduced)
    }
  }
  text = text.replace(/\s+/g, ' ')
  if (text.length > limit) text = `${text.slice(0, limit)}…(共${text.length}字)`
  return text
}
