// Builds request addresses: absolute http(s) paths stay as given, relative
// paths go under the API base, the query is form-encoded in key order.
export type Query = Record<string, unknown> | undefined | null

const ABSOLUTE = /^https?:\/\//i

export function isAbsoluteUrl(path: string): boolean {
  return ABSOLUTE.test(path)
}

export function joinBase(base: string, path: string): string {
  if (base.endsWith('/') || path.startsWith('/')) return base + path
  return `${base}/${path}`
}

export function encodeQuery(query: Query): string {
  if (!query) return ''
  const params = new URLSearchParams()
  for (const [key, value] of Object.entries(query)) {
    if (value === null || value === undefined) continue
    params.append(key, String(value))
  }
  return params.toString()
}

export function buildUrl(base: string, path: string, query?: Query): string {
  if (isAbsoluteUrl(path)) return path
  const address = joinBase(base, path)
  if (!query || Object.keys(query).length === 0) return address
  const encoded = encodeQuery(query)
  if (!encoded) return address
  return address + (address.includes('?') ? '&' : '?') + encoded
}

/** The path and query of an address, for log labels; the whole text when it cannot be parsed. */
export function pathAndQuery(address: string): string {
  try {
    const url = new URL(address)
    return url.pathname + url.search
  } catch {
    return address
  }
}
