// Five-minute caches in local storage: { time, data }. An old or unreadable
// entry counts as absent (an old one is removed when read).
export const CACHE_TTL_MS = 300_000
export const ENV_CACHE_KEY = 'setting_env_cache'
export const DEVICE_CACHE_KEY = 'setting_device_cache'

export function readCache<T>(key: string, now: number = Date.now()): T | null {
  let raw: string | null
  try {
    raw = localStorage.getItem(key)
  } catch {
    return null
  }
  if (raw === null) return null
  try {
    const entry = JSON.parse(raw) as { time?: unknown; data?: unknown }
    if (typeof entry?.time !== 'number' || entry.data === undefined || entry.data === null) return null
    if (now - entry.time > CACHE_TTL_MS) {
      localStorage.removeItem(key)
      return null
    }
    return entry.data as T
  } catch {
    return null
  }
}

export function writeCache(key: string, data: unknown, now: number = Date.now()): void {
  try {
    localStorage.setItem(key, JSON.stringify({ time: now, data }))
  } catch {
    // storage full or unavailable: the next visit detects again
  }
}
