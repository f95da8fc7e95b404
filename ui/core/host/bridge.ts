// The desktop host injects window.__HOST__ with one method, invoke(name, args).
// In an ordinary browser it is absent and callers take their web fallbacks.

export function hasHostBridge(): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.__HOST__?.invoke === 'function'
  } catch {
    return false
  }
}

/** Calls a native command; rejects with the host's error text. */
export function invokeHost<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!hasHostBridge()) return Promise.reject(new Error(`host bridge unavailable: ${name}`))
  try {
    return window.__HOST__!.invoke(name, args) as Promise<T>
  } catch (e) {
    return Promise.reject(e)
  }
}
