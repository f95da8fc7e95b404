// Backend requests of the main layout.
import { get, post } from '@/core/http/client'
import type { PersonalIndexData } from '@/core/stores/personal'

export const personalIndex = () => post<PersonalIndexData>('/personal/index')
export const noticeList = () => get<{ lists?: unknown }>('/configuration/noticeList', { platform: 1 })
export const logout = () => post('/pc_user/logout')
