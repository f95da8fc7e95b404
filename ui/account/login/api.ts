// Backend requests of the sign-in screen.
import { get, post } from '@/core/http/client'

export type SmsEvent = 'register' | 'resetPwd'

export interface LoginData {
  userInfo?: { token?: string; id?: unknown; user_id?: unknown; [key: string]: unknown }
}

export const signInRequest = (mobile: string, password: string) => post<LoginData>('/pc_user/login', { mobile, password })
export const sendSms = (mobile: string, event: SmsEvent) => post('/pc_user/sendSms', { mobile, event })
export const register = (mobile: string, captcha: string, password: string) => post('/pc_user/register', { mobile, captcha, password })
export const resetPassword = (mobile: string, captcha: string, password: string) => post('/pc_user/resetPwd', { mobile, captcha, password })
export const contactInfo = () => get<{ contact?: { miniprogram?: string } }>('/configuration/contactInfo')
