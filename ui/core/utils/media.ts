// Repairs the media addresses the backend returns (doubled or broken schemes,
// protocol-relative and site-relative paths).
import { MEDIA_ORIGIN } from '../config'

const DOUBLED_SCHEME = /^(?:https?:)?\/\/https?:\//i
const SCHEME_WITHOUT_COLON = /^https?\/\//i

export function normalizeMediaUrl(address: string | null | undefined, base?: string): string {
  if (!address) return ''
  let url = address.trim()
  if (url.includes('://')) {
    // "https://https://host/x" → "https:///host/x" (the webview resolves it to the same host)
    while (DOUBLED_SCHEME.test(url)) {
      const next = url.replace(DOUBLED_SCHEME, 'https://')
      if (next === url) break
      url = next
    }
  }
  if (SCHEME_WITHOUT_COLON.test(url)) url = url.replace(SCHEME_WITHOUT_COLON, 'https://')
  if (url.startsWith('//')) url = `https:${url}`
  if (base) {
    if (url.startsWith('/')) url = base + url
    else if (url.startsWith('./')) url = base + url.slice(1)
  }
  return url
}

export function resolveMediaUrl(address: string | null | undefined, base?: string): string {
  return normalizeMediaUrl(address, base ?? MEDIA_ORIGIN)
}
