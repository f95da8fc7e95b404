// Version data from "/common/init" and the choice of a manual download
// address. The start-up check and the settings screen prefer different kinds
// on Windows, so each has its own order; the fallback rule is shared.
import type { PlatformCode } from '../platform/platform'

export interface VersionData {
  new_version?: unknown
  enforce?: unknown
  upgrade_text?: unknown
  packages?: unknown
  [key: string]: unknown
}

type PlatformNumber = PlatformCode | 3 | 4

const STARTUP_ORDER: Record<PlatformNumber, readonly string[]> = {
  1: ['full_msi', 'simple_msi', 'full_exe', 'simple_exe'],
  2: ['full_dmg', 'full_exe', 'simple_exe'],
  3: ['apk'],
  4: ['ipa'],
}

const SETTINGS_ORDER: Record<PlatformNumber, readonly string[]> = {
  1: ['full_exe', 'full_msi', 'simple_exe', 'simple_msi'],
  2: ['full_dmg', 'full_exe', 'simple_exe'],
  3: ['apk'],
  4: ['ipa'],
}

const present = (value: unknown): value is string => typeof value === 'string' && value !== ''

function choose(order: readonly string[], packages: unknown): string {
  if (packages === null || typeof packages !== 'object' || Array.isArray(packages)) return ''
  const table = packages as Record<string, unknown>
  for (const kind of order) if (present(table[kind])) return table[kind]
  const first = Object.values(table)[0]
  return present(first) ? first : ''
}

/** The start-up check's address ('' when there is none). */
export function startupPackageUrl(packages: unknown, platform: number): string {
  return choose(STARTUP_ORDER[platform as PlatformNumber] ?? [], packages)
}

/** The settings screen's address ('' when there is none). */
export function settingsPackageUrl(packages: unknown, platform: number): string {
  return choose(SETTINGS_ORDER[platform as PlatformNumber] ?? [], packages)
}

/** 1 or "1" (compared as a number) makes an update mandatory. */
export function isMandatory(enforce: unknown): boolean {
  return enforce !== null && enforce !== '' && Number(enforce) === 1
}

/** The offered version, or '' when the data offers none (the comparison is textual). */
export function offeredVersion(data: VersionData | null | undefined, running: string): string {
  const v = data?.new_version
  if (typeof v !== 'string' && typeof v !== 'number') return ''
  const text = String(v)
  return text !== '' && text !== running ? text : ''
}
