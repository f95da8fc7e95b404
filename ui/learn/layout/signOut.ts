// Ending the session from the sidebar: the backend is told, but the local
// session is cleared whatever it answers.
import { info, warn } from '@/core/logger/logger'
import { getUserId, TOKEN_KEY, USER_INFO_KEY } from '@/core/http/session'
import { useUserStore } from '@/core/stores/user'
import { USER_KEY } from '@/core/stores/personal'
import { removeLocal, removeSession } from '@/core/utils/storage'
import { useExamStore } from '@/exam/store'
import { logout } from './api'

export async function signOut(): Promise<void> {
  const user = useUserStore()
  info(`用户主动退出登录 uid=${user.userInfo.userId || getUserId() || '-'}`, 'auth')
  try {
    await logout()
  } catch (failure) {
    console.error(failure)
    warn(`退出登录接口失败（忽略） ${failure instanceof Error ? failure.message : String(failure)}`, 'auth')
  }
  user.clearUserInfo()
  removeLocal(USER_KEY)
  removeLocal(USER_INFO_KEY)
  removeLocal(TOKEN_KEY)
  removeSession(TOKEN_KEY)
  useExamStore().resetExam()
}
