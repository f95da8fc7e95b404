import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useUserStore } from './user'
import { applyRefreshedPersonal, applySignInPersonal, userRecordFromPersonal } from './personal'
import { applyTheme, initTheme, readTheme, setTheme } from '../utils/theme'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

describe('user store', () => {
  it('turns a numeric userId into text in the record and under "userId"; null becomes empty', () => {
    const store = useUserStore()
    store.setUserInfo({ name: 'A', userId: 123, examId: null })
    expect(store.userInfo.userId).toBe('123')
    expect(store.userInfo.examId).toBe('')
    expect(localStorage.getItem('userId')).toBe('123')
    expect(JSON.parse(localStorage.getItem('userInfo')!)).toMatchObject({ name: 'A', userId: '123' })
    expect(store.isLoggedIn).toBe(true)
    store.setUserInfo({ name: 'B', userId: null })
    expect(localStorage.getItem('userId')).toBe('')
  })

  it('starts empty when "userInfo" is not JSON', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    localStorage.setItem('userInfo', '{oops')
    const store = useUserStore()
    expect(store.userInfo).toEqual({ name: '', examId: '', mobile: '', avatar: '', userId: '' })
    expect(console.error).toHaveBeenCalledWith('解析用户信息失败:', expect.anything())
  })

  it('reads the stored record and token at creation; clear removes both keys', () => {
    localStorage.setItem('userInfo', JSON.stringify({ name: 'C', userId: 9, nickname: 'c' }))
    localStorage.setItem('token', 't')
    const store = useUserStore()
    expect(store.userInfo).toMatchObject({ name: 'C', userId: '9', nickname: 'c', examId: '' })
    expect(store.isLoggedIn).toBe(true)
    store.clearUserInfo()
    expect(localStorage.getItem('userInfo')).toBeNull()
    expect(localStorage.getItem('userId')).toBeNull()
    expect(store.isLoggedIn).toBe(false)
  })
})

describe('personal record', () => {
  it('derives name, examId and userId, keeping the record’s own fields', () => {
    expect(userRecordFromPersonal({ nickname: 'n', username: 'u', id: 5, admission_ticket: 'T1' })).toMatchObject({ name: 'n', examId: 'T1', userId: 5 })
    expect(userRecordFromPersonal({ username: 'u', user_id: 6 })).toMatchObject({ name: 'u', examId: undefined, userId: 6 })
    expect(userRecordFromPersonal({ nickname: 'n', name: 'own', id: 1 })).toMatchObject({ name: 'own' })
  })

  it('sign-in writes the store, "user" and "platform_config"', () => {
    applySignInPersonal({ userInfo: { nickname: 'N', id: 7, mobile: '13800000000' }, platform_wechat: 'w' })
    expect(useUserStore().userInfo).toMatchObject({ name: 'N', userId: '7', examId: '7' })
    expect(JSON.parse(localStorage.getItem('user')!)).toEqual({ nickname: 'N', id: 7, mobile: '13800000000' })
    const config = JSON.parse(localStorage.getItem('platform_config')!)
    expect(config).toMatchObject({ platform_wechat: 'w', wechat_or_code: '', platform_mobile: '' })
    expect(typeof config.time).toBe('number')
  })

  it('a refresh overlays the current record', () => {
    const store = useUserStore()
    store.setUserInfo({ name: 'Old', userId: 1, extra: 'kept' })
    localStorage.setItem('user', JSON.stringify({ a: 1 }))
    applyRefreshedPersonal({ userInfo: { avatar: '/a.png' } })
    expect(store.userInfo).toMatchObject({ name: 'Old', extra: 'kept', avatar: '/a.png' })
    expect(JSON.parse(localStorage.getItem('user')!)).toEqual({ a: 1, avatar: '/a.png' })
  })
})

describe('theme', () => {
  it('applies the dark theme with one "theme-change" event and stores it', () => {
    const events: string[] = []
    const listener = (e: Event): void => void events.push((e as CustomEvent<string>).detail)
    window.addEventListener('theme-change', listener)
    setTheme('dark')
    window.removeEventListener('theme-change', listener)
    expect(events).toEqual(['dark'])
    const root = document.documentElement
    expect(root.classList.contains('dark')).toBe(true)
    expect(root.getAttribute('data-theme')).toBe('dark')
    expect(root.style.colorScheme).toBe('dark')
    expect(localStorage.getItem('app-theme')).toBe('dark')
    applyTheme('light')
    expect(root.classList.contains('dark')).toBe(false)
  })

  it('reads only "light" or "dark"', () => {
    localStorage.setItem('app-theme', 'purple')
    expect(readTheme()).toBe('light')
    localStorage.setItem('app-theme', 'dark')
    expect(initTheme()).toBe('dark')
  })
})
