// Backend requests of the account-settings screen.
import { post, upload } from '@/core/http/client'
import type { PersonalIndexData } from '@/core/stores/personal'

export const personalIndex = () => post<PersonalIndexData>('/personal/index')
export const sendChangeMobileCode = (mobile: string) => post('/pc_user/sendSms', { mobile, event: 'changeMobile' })
/** A new number needs its SMS code and the account's current password. */
export const changeMobile = (mobile: string, captcha: string, password: string) =>
  post('/pc_user/changeMobile', { mobile, captcha, password })
export const changePassword = (oldPassword: string, password: string) => post('/pc_user/changePwd', { oldPassword, password })
export const saveProfile = (fields: { nickname?: string; admission_ticket?: string; avatar?: string }) => post('/personal/profile', fields)

export function uploadImage(file: File) {
  const form = new FormData()
  form.append('file', file)
  return upload<{ url?: string; fullurl?: string }>('/common/upload', form)
}
