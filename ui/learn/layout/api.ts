// Backend requests of the main layout.
import { get, post } from '@/core/http/client'

export const noticeList = () => get<{ lists?: unknown }>('/configuration/noticeList', { platform: 1 })
export const logout = () => post('/pc_user/logout')
