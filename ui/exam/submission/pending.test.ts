import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPending, keepPending, pendingSubmissions, PENDING_KEY, resendWhenOnline } from './pending'
import { SubmissionRefused, type SectionSubmission } from './submitSection'

const section = (testType: 1 | 2 | 3 | 4, mineAudio = `http://127.0.0.1:1/storage/${testType}.wav`): SectionSubmission => ({
  testType, paperId: '7', fast: '2', usageTime: 30, mineAudio,
})
const ok = { answer: { code: 1, data: { record_id: 5 } }, detailsId: 1 }

beforeEach(() => localStorage.clear())

describe('kept submissions', () => {
  it('are sent in their order; a failure stops the run and keeps it and the ones after it', async () => {
    keepPending(section(1))
    keepPending(section(2))
    keepPending(section(3))
    const sent: number[] = []
    const left = await flushPending(async (s) => {
      sent.push(s.testType)
      if (s.testType === 2) throw new TypeError('fetch failed')
      return ok
    })
    expect(sent).toEqual([1, 2])
    expect(left).toBe(2)
    expect(pendingSubmissions().map((s) => s.testType)).toEqual([2, 3])
    const onSent = vi.fn()
    expect(await flushPending(async () => ok, onSent)).toBe(0)
    expect(onSent.mock.calls.map(([s]) => s.testType)).toEqual([2, 3])
    expect(localStorage.getItem(PENDING_KEY)).toBe('[]')
  })

  it('a later failure of the same section replaces the earlier one; a refusal is dropped, not retried forever', async () => {
    keepPending(section(1, 'http://127.0.0.1:1/storage/old.wav'))
    keepPending(section(1, 'http://127.0.0.1:1/storage/new.wav'))
    keepPending(section(2))
    expect(pendingSubmissions().map((s) => s.mineAudio)).toEqual(['http://127.0.0.1:1/storage/new.wav', 'http://127.0.0.1:1/storage/2.wav'])
    const sent: number[] = []
    await flushPending(async (s) => {
      sent.push(s.testType)
      if (s.testType === 1) throw new SubmissionRefused('试卷不存在', { code: 0 })
      return ok
    })
    expect(sent).toEqual([1, 2])
    expect(pendingSubmissions()).toEqual([])
  })

  it('two runs at once send each section once; the network coming back starts a run', async () => {
    keepPending(section(1))
    let release = (): void => {}
    const submit = vi.fn(() => new Promise<typeof ok>((r) => (release = () => r(ok))))
    const a = flushPending(submit)
    const b = flushPending(submit)
    release()
    await Promise.all([a, b])
    expect(submit).toHaveBeenCalledTimes(1)
    keepPending(section(2))
    const stop = resendWhenOnline(async () => ok)
    window.dispatchEvent(new Event('online'))
    await vi.waitFor(() => expect(pendingSubmissions()).toEqual([]))
    stop()
  })

  it('unreadable stored text counts as an empty queue and is not lost on the next keep', () => {
    localStorage.setItem(PENDING_KEY, '{not json')
    expect(pendingSubmissions()).toEqual([])
    keepPending(section(4))
    expect(pendingSubmissions()).toHaveLength(1)
  })
})
