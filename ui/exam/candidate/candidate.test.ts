import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useUserStore } from '@/core/stores/user'
import { loadExamCandidate, refreshCheckedCandidate, restoreCandidate } from './candidate'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

const personal = { id: 8, nickname: '小明', admission_ticket: 'T2026', mock_exam_avatar: 'http://m/a.png', mobile: '13900001111' }

describe('exam sign-in candidate', () => {
  it('from the backend: shown and stored with derived fields and the session token', async () => {
    localStorage.setItem('token', 'sess')
    const view = await loadExamCandidate(async () => ({ code: 1, msg: '', data: { userInfo: personal } }))
    expect(view).toEqual({ name: '小明', ticket: 'T2026', photo: 'http://m/a.png' })
    expect(useUserStore().userInfo).toMatchObject({ name: '小明', examId: 'T2026', userId: '8', mobile: '13900001111', token: 'sess' })
  })

  it('offline with a cached userInfo: name and ticket from the cache', async () => {
    localStorage.setItem('userInfo', JSON.stringify({ nickname: '缓存', admission_ticket: 'C1', name: '缓存', examId: 'C1' }))
    const view = await loadExamCandidate(() => Promise.reject(new Error('offline')))
    expect(view.name).toBe('缓存')
    expect(view.ticket).toBe('C1')
  })

  it('else the stored "user" record with derived fields', async () => {
    localStorage.setItem('user', JSON.stringify({ username: 'u1', id: 5, avatar: 'http://m/b.png' }))
    const view = await loadExamCandidate(async () => ({ code: 0, msg: '', data: null as never }))
    expect(view).toEqual({ name: 'u1', ticket: '', photo: 'http://m/b.png' })
    expect(useUserStore().userInfo).toMatchObject({ name: 'u1', examId: '5', userId: '5' })
  })
})

describe('candidate check and device checks', () => {
  it('the backend record is merged over the store (its fields win)', async () => {
    useUserStore().setUserInfo({ name: '旧', examId: 'OLD', extra: 1 })
    const view = await refreshCheckedCandidate(async () => ({ code: 1, msg: '', data: { userInfo: { nickname: '新', admission_ticket: 'NEW' } } }))
    expect(view.name).toBe('新')
    expect(useUserStore().userInfo).toMatchObject({ nickname: '新', admission_ticket: 'NEW', extra: 1 })
  })

  it('restore takes the cached record only when the store has neither name nor exam id', () => {
    localStorage.setItem('userInfo', JSON.stringify({ name: '缓存', examId: 'C1' }))
    const store = useUserStore()
    store.userInfo = { name: '', examId: '', mobile: '', avatar: '', userId: '' }
    restoreCandidate()
    expect(store.userInfo.name).toBe('缓存')
    localStorage.setItem('userInfo', '{broken')
    store.userInfo = { name: '', examId: '', mobile: '', avatar: '', userId: '' }
    restoreCandidate()
    expect(console.error).toHaveBeenCalledWith('解析用户信息缓存失败:', expect.anything())
  })
})
