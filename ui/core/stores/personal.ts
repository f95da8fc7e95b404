// Applies the personal record from "/personal/index" to the user store and
// the stored "user" and "platform_config" records.
import { writeLocal, readLocal } from '../utils/storage'
import { useUserStore } from './user'

export const USER_KEY = 'user'
export const PLATFORM_CONFIG_KEY = 'platform_config'

export interface PersonalIndexData {
  userInfo?: Record<string, unknown> | null
  platform_wechat?: unknown
  wechat_or_code?: unknown
  platform_mobile?: unknown
  [key: string]: unknown
}

export interface PlatformConfig {
  platform_wechat: unknown
  wechat_or_code: unknown
  platform_mobile: unknown
  time: number
}

export function platformConfigOf(data: PersonalIndexData, time: number): PlatformConfig {
  return {
    platform_wechat: data.platform_wechat ?? '',
    wechat_or_code: data.wechat_or_code ?? '',
    platform_mobile: data.platform_mobile ?? '',
    time,
  }
}

/** The user record made from a personal record: derived name/examId/userId, record's own fields win. */
export function userRecordFromPersonal(personal: Record<string, unknown>): Record<string, unknown> {
  return {
    name: personal.nickname || personal.username,
    examId: personal.admission_ticket || personal.id,
    userId: personal.id || personal.user_id,
    ...personal,
  }
}

export function writePlatformConfig(data: PersonalIndexData, time = Date.now()): void {
  writeLocal(PLATFORM_CONFIG_KEY, JSON.stringify(platformConfigOf(data, time)))
}

/** Sign-in: the store gets the personal record with its derived fields. */
export function applySignInPersonal(data: PersonalIndexData & { userInfo: Record<string, unknown> }): void {
  useUserStore().setUserInfo(userRecordFromPersonal(data.userInfo))
  writeLocal(USER_KEY, JSON.stringify(data.userInfo))
  writePlatformConfig(data)
}

/** Refresh from the layout: the current record overlaid with the new one. */
export function applyRefreshedPersonal(data: PersonalIndexData & { userInfo: Record<string, unknown> }): void {
  const store = useUserStore()
  store.setUserInfo({ ...store.userInfo, ...data.userInfo })
  let stored: Record<string, unknown> = {}
  try {
    const parsed: unknown = JSON.parse(readLocal(USER_KEY) ?? '{}')
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) stored = parsed as Record<string, unknown>
  } catch {
    stored = {}
  }
  writeLocal(USER_KEY, JSON.stringify({ ...stored, ...data.userInfo }))
  writePlatformConfig(data)
}
