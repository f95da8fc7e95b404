// Field rules of the sign-in, registration and reset forms.
import type { FormItemRule } from 'element-plus'
import { MOBILE_PATTERN } from '@/core/utils/mobile'

type Rules = Record<string, FormItemRule[]>
const TRIGGER = 'blur'

const required = (message: string): FormItemRule => ({ required: true, message, trigger: TRIGGER })
const pattern = (message: string): FormItemRule => ({ pattern: MOBILE_PATTERN, message, trigger: TRIGGER })
const minLength = (message: string): FormItemRule => ({ min: 6, message, trigger: TRIGGER })
const sameAs = (other: () => string, message: string): FormItemRule => ({
  trigger: TRIGGER,
  validator: (_rule, value: string, callback) => (value !== other() ? callback(new Error(message)) : callback()),
})

export const MESSAGES = {
  mobileRequired: '请输入手机号',
  loginMobileInvalid: '请输入正确的手机号',
  mobileInvalid: '手机号格式不正确',
  passwordRequired: '请输入密码',
  passwordTooShort: '密码长度不能少于6位',
  codeRequired: '请输入验证码',
  confirmRequired: '请确认密码',
  mismatch: '两次输入的密码不一致',
  newPasswordRequired: '请输入新密码',
} as const

export const signInRules: Rules = {
  username: [required(MESSAGES.mobileRequired), pattern(MESSAGES.loginMobileInvalid)],
  password: [required(MESSAGES.passwordRequired), minLength(MESSAGES.passwordTooShort)],
}

export function registerRules(password: () => string): Rules {
  return {
    mobile: [required(MESSAGES.mobileRequired), pattern(MESSAGES.mobileInvalid)],
    code: [required(MESSAGES.codeRequired)],
    password: [required(MESSAGES.passwordRequired), minLength(MESSAGES.passwordTooShort)],
    confirmPassword: [required(MESSAGES.confirmRequired), sameAs(password, MESSAGES.mismatch)],
  }
}

export function resetRules(newPassword: () => string): Rules {
  return {
    mobile: [required(MESSAGES.mobileRequired), pattern(MESSAGES.mobileInvalid)],
    code: [required(MESSAGES.codeRequired)],
    newPassword: [required(MESSAGES.newPasswordRequired), minLength(MESSAGES.passwordTooShort)],
    confirmPassword: [required(MESSAGES.confirmRequired), sameAs(newPassword, MESSAGES.mismatch)],
  }
}
