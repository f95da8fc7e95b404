// Field rules and checks of the account-settings dialogs. Each check answers
// the message to show, or '' when the value passes; the form rules wrap them.
import type { FormItemRule } from 'element-plus'
import { MOBILE_PATTERN } from '@/core/utils/mobile'

export type EditableField = 'nickname' | 'admission_ticket'

export interface FieldEditor {
  field: EditableField
  label: string
  title: string
  placeholder: string
  maxlength: number
}

export const FIELD_EDITORS: Record<EditableField, FieldEditor> = {
  nickname: { field: 'nickname', label: '名称', title: '修改名称', placeholder: '请输入新的名称', maxlength: 20 },
  admission_ticket: { field: 'admission_ticket', label: '准考证号', title: '修改准考证号', placeholder: '请输入新的准考证号', maxlength: 20 },
}

export const AVATAR_MAX_BYTES = 2 * 1024 * 1024
export const AVATAR_ACCEPT = 'image/png,image/jpeg,image/jpg,image/webp'

const TICKET_PATTERN = /^\d{6,20}$/

export function checkMobile(mobile: string): string {
  if (!mobile) return '请输入手机号'
  return MOBILE_PATTERN.test(mobile) ? '' : '请输入正确的手机号'
}

/** The send-code button's own check (toasts, not field messages). */
export function checkMobileForCode(mobile: string): string {
  if (!mobile) return '请先输入手机号'
  return MOBILE_PATTERN.test(mobile) ? '' : '手机号格式不正确'
}

export function checkNewPassword(value: string): string {
  if (!value) return '请输入新密码'
  return value.length < 6 ? '密码至少6位' : ''
}

export function checkConfirmPassword(value: string, newPassword: string): string {
  if (!value) return '请再次输入新密码'
  return value !== newPassword ? '两次密码不一致' : ''
}

/** Checks the value as it will be saved: trimmed. */
export function checkFieldValue(field: EditableField, value: string): string {
  const saved = value.trim()
  if (!saved) return `请输入${FIELD_EDITORS[field].label}`
  if (field === 'admission_ticket') return TICKET_PATTERN.test(saved) ? '' : '准考证号请填 6-20 位数字'
  return Array.from(saved).length < 2 ? '名称至少 2 个字' : ''
}

export function checkAvatarFile(file: { type: string; size: number }): string {
  if (!file.type.startsWith('image/')) return '请选择图片文件'
  return file.size > AVATAR_MAX_BYTES ? '图片不要超过 2MB' : ''
}

type Rules = Record<string, FormItemRule[]>
const TRIGGER = 'blur'
const rule = (check: (value: string) => string): FormItemRule => ({
  trigger: TRIGGER,
  validator: (_r, value: unknown, callback) => {
    const message = check(typeof value === 'string' ? value : '')
    if (message) callback(new Error(message))
    else callback()
  },
})

export const mobileRules: Rules = {
  mobile: [rule(checkMobile)],
  code: [rule((v) => (v ? '' : '请输入验证码'))],
  password: [rule((v) => (v ? '' : '请输入当前密码'))],
}

export function passwordRules(newPassword: () => string): Rules {
  return {
    oldPassword: [rule((v) => (v ? '' : '请输入原密码'))],
    newPassword: [rule(checkNewPassword)],
    confirmPassword: [rule((v) => checkConfirmPassword(v, newPassword()))],
  }
}

export function fieldRules(field: () => EditableField): Rules {
  return { value: [rule((v) => checkFieldValue(field(), v))] }
}
