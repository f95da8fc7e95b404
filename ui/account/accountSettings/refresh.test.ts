// The screen's refresh of the user store from "/personal/index": written only
// while the learner is still on the screen.
import { describe, expect, it, vi, beforeEach } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'

let answer: (value: unknown) => void = () => undefined
vi.mock('./api', () => ({
  personalIndex: vi.fn(() => new Promise((resolve) => (answer = resolve))),
  sendChangeMobileCode: vi.fn(),
  changeMobile: vi.fn(),
  changePassword: vi.fn(),
  saveProfile: vi.fn(),
  uploadImage: vi.fn(),
}))

import AccountSettings from '../views/AccountSettings.vue'
import { useUserStore } from '@/core/stores/user'

async function open() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/account-settings', component: AccountSettings },
      { path: '/index', component: defineComponent({ render: () => h('div', 'home') }) },
    ],
  })
  await router.push('/account-settings')
  const wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { router, wrapper }
}

describe('account settings refresh', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    useUserStore().setUserInfo({ name: '旧名字', examId: '654321', userId: '7' })
  })

  it('staying on the screen: the store gets the record, examId empty without a ticket', async () => {
    const { wrapper } = await open()
    answer({ code: 1, data: { userInfo: { id: 7, nickname: '新名字', mobile: '13912345678' } } })
    await flushPromises()
    expect(useUserStore().userInfo).toMatchObject({ name: '新名字', examId: '', mobile: '13912345678', userId: '7' })
    expect(wrapper.find('[data-value="examId"]').text()).toBe('未设置')
    wrapper.unmount()
  })

  it('leaving while the request runs leaves the store as it was', async () => {
    const { router, wrapper } = await open()
    await router.push('/index')
    answer({ code: 1, data: { userInfo: { id: 7, nickname: '新名字' } } })
    await flushPromises()
    expect(useUserStore().userInfo).toMatchObject({ name: '旧名字', examId: '654321' })
    wrapper.unmount()
  })
})
