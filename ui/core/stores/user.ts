// The signed-in learner's record, mirrored to local storage.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { TOKEN_KEY, USER_ID_KEY, USER_INFO_KEY } from '../http/session'
import { readLocal, removeLocal } from '../utils/storage'

export interface UserInfo {
  name: string
  examId: string
  mobile: string
  avatar: string
  userId: string
  [key: string]: unknown
}

export function emptyUserInfo(): UserInfo {
  return { name: '', examId: '', mobile: '', avatar: '', userId: '' }
}

const asText = (value: unknown): string => (value === null || value === undefined ? '' : String(value))

/** A copy of the record with `examId` and `userId` as texts. */
export function normalizeUserInfo(record: Record<string, unknown>): UserInfo {
  return { ...emptyUserInfo(), ...record, examId: asText(record.examId), userId: asText(record.userId) } as UserInfo
}

function loadUserInfo(): UserInfo {
  const raw = readLocal(USER_INFO_KEY)
  if (raw === null) return emptyUserInfo()
  try {
    const parsed: unknown = JSON.parse(raw)
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return emptyUserInfo()
    return normalizeUserInfo(parsed as Record<string, unknown>)
  } catch (e) {
    console.error('解析用户信息失败:', e)
    return emptyUserInfo()
  }
}

export const useUserStore = defineStore('user', () => {
  const userInfo = ref<UserInfo>(loadUserInfo())
  const isLoggedIn = ref<boolean>(readLocal(TOKEN_KEY) !== null)

  function setUserInfo(record: Record<string, unknown>): void {
    userInfo.value = normalizeUserInfo(record)
    isLoggedIn.value = true
    try {
      localStorage.setItem(USER_INFO_KEY, JSON.stringify(userInfo.value))
      localStorage.setItem(USER_ID_KEY, userInfo.value.userId)
    } catch (e) {
      console.error('保存用户信息失败:', e)
    }
  }

  function clearUserInfo(): void {
    userInfo.value = emptyUserInfo()
    isLoggedIn.value = false
    removeLocal(USER_INFO_KEY)
    removeLocal(USER_ID_KEY)
  }

  return { userInfo, isLoggedIn, setUserInfo, clearUserInfo }
})
