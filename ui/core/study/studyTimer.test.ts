import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { StudyTimer } from './studyTimer'

function setup(routeName: string | null = 'Practice', token = true) {
  const send = vi.fn<(seconds: number) => Promise<unknown>>(async () => ({ code: 1 }))
  const state = { routeName, token }
  const timer = new StudyTimer({ hasToken: () => state.token, currentRouteName: () => state.routeName, send })
  return { timer, send, state }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('study-time reporter', () => {
  it('sends nothing with 9 seconds and 10 with 10, then restarts at 0', async () => {
    const { timer, send } = setup()
    timer.start()
    await vi.advanceTimersByTimeAsync(9000)
    await timer.report()
    expect(send).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1000)
    await timer.report()
    expect(send).toHaveBeenCalledWith(10)
    expect(timer.seconds).toBe(0)
    await timer.stop()
  })

  it('reports every 60 seconds', async () => {
    const { timer, send } = setup()
    timer.start()
    await vi.advanceTimersByTimeAsync(60000)
    expect(send).toHaveBeenCalledTimes(1)
    expect(send.mock.calls[0]![0]).toBeGreaterThanOrEqual(59)
    await timer.stop()
  })

  it.each([['Ranking'], ['Profile'], ['Setting'], ['AccountSettings'], ['Login']])('never counts on %s', async (name) => {
    const { timer } = setup(name)
    timer.start()
    await vi.advanceTimersByTimeAsync(5000)
    expect(timer.seconds).toBe(0)
    await timer.stop()
  })

  it('counts exam screens and routes without a name, but not without a token or unfocused', async () => {
    const { timer, state } = setup('SingleSyllable')
    timer.start()
    await vi.advanceTimersByTimeAsync(3000)
    expect(timer.seconds).toBe(3)
    state.routeName = null
    await vi.advanceTimersByTimeAsync(2000)
    expect(timer.seconds).toBe(5)
    state.token = false
    await vi.advanceTimersByTimeAsync(2000)
    expect(timer.seconds).toBe(5)
    state.token = true
    window.dispatchEvent(new Event('blur'))
    await vi.advanceTimersByTimeAsync(2000)
    expect(timer.seconds).toBe(5)
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(1000)
    expect(timer.seconds).toBe(6)
    await timer.stop()
  })

  it('keeps the seconds after a time-out and stops for good after a 404', async () => {
    const { timer, send } = setup()
    send.mockRejectedValueOnce(new Error('timeout of 30000ms exceeded'))
    timer.start()
    await vi.advanceTimersByTimeAsync(12000)
    await timer.report()
    expect(timer.seconds).toBe(12)
    send.mockRejectedValueOnce(new Error('HTTP 404'))
    await timer.report()
    expect(timer.isDisabled).toBe(true)
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('学习时长接口不存在'))
    await vi.advanceTimersByTimeAsync(120000)
    expect(send).toHaveBeenCalledTimes(2)
    await timer.stop()
  })

  it('keeps seconds counted while a report is in flight for the next one', async () => {
    const { timer, send } = setup()
    let resolve!: () => void
    send.mockImplementationOnce(() => new Promise<void>((r) => (resolve = r)))
    timer.start()
    await vi.advanceTimersByTimeAsync(10000)
    const inFlight = timer.report()
    await vi.advanceTimersByTimeAsync(3000)
    resolve()
    await inFlight
    expect(timer.seconds).toBe(3)
    await timer.stop()
  })

  it('stop sends a final report and removes its listeners; start is idempotent', async () => {
    const { timer, send } = setup()
    timer.start()
    timer.start()
    await vi.advanceTimersByTimeAsync(15000)
    expect(timer.seconds).toBe(15)
    await timer.stop()
    expect(send).toHaveBeenCalledWith(15)
    await timer.stop()
    expect(send).toHaveBeenCalledTimes(1)
  })
})
