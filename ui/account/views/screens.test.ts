// The personal centre and the settings screen mounted with their requests
// held: answers that arrive late or in another shape must not show wrongly.
import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.setConfig({ testTimeout: 60_000 })  // mounting whole screens is slow on a loaded machine
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'

type Resolve = (value: unknown) => void
const pendingRecords: { days: number; answer: Resolve }[] = []
let detectAnswer: Resolve = () => undefined
let versionData: unknown = null

vi.mock('@/core/charts/echarts', () => ({ echarts: { init: () => ({ setOption: vi.fn(), resize: vi.fn(), dispose: vi.fn() }) } }))
vi.mock('../profile/api', () => ({
  fetchCenter: vi.fn(() => Promise.resolve({ code: 1, data: { center: null } })),
  fetchCenterList: vi.fn(),
  bindCenter: vi.fn(),
  fetchStudySummary: vi.fn(() => Promise.resolve({ code: 1, data: {} })),
  fetchRecords: vi.fn((days: number) => new Promise((answer) => pendingRecords.push({ days, answer }))),
}))
vi.mock('../setting/api', () => ({
  host: {
    appVersion: vi.fn(() => Promise.resolve('2.7.1')),
    systemInfo: vi.fn(() => new Promise((answer) => (detectAnswer = answer))),
    network: vi.fn(() => Promise.resolve({ connected: true, latency: 5, networkType: 'wifi' })),
    audioDevices: vi.fn(() => Promise.resolve({ devices: [] })),
    videoDevices: vi.fn(() => Promise.resolve({ devices: [] })),
    setInput: vi.fn(),
    setOutput: vi.fn(),
    todayLog: vi.fn(),
  },
  versionInit: vi.fn(() => Promise.resolve({ code: 1, data: { versionData } })),
  versionHistory: vi.fn(() => Promise.resolve({ code: 1, data: { list: [] } })),
  submitFeedback: vi.fn(),
  myFeedback: vi.fn(() => Promise.resolve({ code: 1, data: { list: [] } })),
  contactInfo: vi.fn(() => Promise.resolve({ code: 1, data: {} })),
}))

import Profile from './Profile.vue'
import Setting from './Setting.vue'
import { ENV_CACHE_KEY, writeCache } from '../setting/cache'

async function open(path: string, component: unknown) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: path.split('?')[0]!, component: component as never }] })
  await router.push(path)
  const wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const record = (score: number) => ({ id: score, result_time_text: new Date().toISOString().slice(0, 10) + ' 08:00', total_score: score })

describe('personal centre', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    pendingRecords.length = 0
  })

  it('a late 90-day answer is not shown under 7 days', async () => {
    const wrapper = await open('/profile', Profile)
    const [week] = pendingRecords.splice(0)
    week!.answer({ code: 1, data: { lists: [record(70)], test_total: 1 } })
    await flushPromises()
    expect(wrapper.find('[data-figure="count"]').text()).toBe('1')

    // 90 days chosen, then back to 7 days before the 90-day answer arrives.
    const select = wrapper.find('[data-role="range"]').findComponent({ name: 'ElSelect' })
    for (const range of ['quarter', 'week']) {
      select.vm.$emit('update:modelValue', range)
      select.vm.$emit('change', range)
      await flushPromises()
    }
    const [quarter, weekAgain] = pendingRecords.splice(0)
    expect([quarter!.days, weekAgain!.days]).toEqual([90, 7])
    weekAgain!.answer({ code: 1, data: { lists: [record(80), record(90)], test_total: 2 } })
    await flushPromises()
    quarter!.answer({ code: 1, data: { lists: [record(60), record(61), record(62)], test_total: 3 } })
    await flushPromises()
    expect(wrapper.find('[data-figure="count"]').text()).toBe('2')
    expect(wrapper.find('[data-figure="max"]').text()).toBe('90.0')
    wrapper.unmount()
  })
})

describe('settings screen', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })

  it('shows "检测中..." during "重新检测" even with earlier results on screen', async () => {
    writeCache(ENV_CACHE_KEY, { systemInfo: { os: 'Linux', osVersion: '6.1' }, networkStatus: { connected: true, latency: 3 } })
    const wrapper = await open('/setting', Setting)
    expect(wrapper.find('[data-role="detecting"]').exists()).toBe(false)
    await wrapper.find('[data-action="detect"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-role="detecting"]').text()).toBe('检测中...')
    detectAnswer({ os: 'Linux', osVersion: '6.2' })
    await flushPromises()
    expect(wrapper.find('[data-role="detecting"]').exists()).toBe(false)
    expect(wrapper.find('[data-row="os"]').text()).toBe('Linux 6.2')
    wrapper.unmount()
  })

  it.each([
    [2.8, '2.8', '发现新版本'],
    ['2.8.0', '2.8.0', '发现新版本'],
    ['2.7.1', '2.7.1', '已是最新版本'],
    [null, '2.7.1', '已是最新版本'],
  ])('new_version %j: latest %s, %s', async (offered, latest, status) => {
    writeCache(ENV_CACHE_KEY, { systemInfo: { os: 'Linux' }, networkStatus: { connected: true } })
    versionData = { new_version: offered, enforce: 0, packages: {} }
    const wrapper = await open('/setting?tab=version', Setting)
    await flushPromises()
    expect(wrapper.find('[data-row="latest-version"]').text()).toBe(latest)
    expect(wrapper.find('[data-row="update-status"]').text()).toBe(status)
    wrapper.unmount()
  })
})
