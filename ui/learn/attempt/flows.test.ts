// The attempt rules as the three screens use them: practice groups, daily
// sections and days, special papers; the kit is a fake and the backend mocked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/core/feedback/toast', () => ({ toast: { error: vi.fn(), info: vi.fn(), warning: vi.fn(), success: vi.fn(), infoFor: vi.fn() } }))
vi.mock('../practice/api', () => ({
  fallibleList: vi.fn(), fallibleReading: vi.fn(), followReading: vi.fn(), standardAudioOf: vi.fn(async () => ({ code: 0 })),
  typeList: vi.fn(), pronounceList: vi.fn(), pronounceDetail: vi.fn(), paperList: vi.fn(), paperDetails: vi.fn(),
}))
vi.mock('../daily/api', () => ({ evaluate: vi.fn(), submitBatch: vi.fn() }))
vi.mock('../special/api', () => ({ submit: vi.fn() }))

import { toast } from '@/core/feedback/toast'
import * as practiceApi from '../practice/api'
import * as dailyApi from '../daily/api'
import * as specialApi from '../special/api'
import { usePracticeMaterial } from '../practice/useMaterial'
import { usePracticeAttempt } from '../practice/practiceAttempt'
import { T as PRACTICE_TEXTS } from '../practice/texts'
import { useDailyAttempt, DAILY_TEXTS } from '../daily/dailyAttempt'
import { useSpecialAttempt, type SpecialPaper } from '../special/specialAttempt'
import type { DailyItem } from '../daily/daily'

class FakeEngine {
  static last: FakeEngine | null = null
  calls: string[] = []
  busy = false
  coreType = { langType: '' }
  params = { mode: '', refText: '' }
  constructor(public options: Record<string, (...a: unknown[]) => void>) {
    FakeEngine.last = this
  }
  startRecord() {
    if (this.busy) throw new Error('engine busy')
    this.busy = true
    this.calls.push('start')
  }
  stopRecord() { this.calls.push('stop') }
  cancelRecord() { this.busy = false; this.calls.push('cancel') }
  destroyEngine() { this.calls.push('destroy') }
  deliver(result: unknown) { this.busy = false; this.options.engineBackResultDone!(result) }
}
const mocked = <T>(f: T) => f as unknown as ReturnType<typeof vi.fn>
function later<T>() {
  let answer!: (a: T) => void
  const promise = new Promise<T>((resolve) => (answer = resolve))
  return { promise, answer }
}
const entry = (id: number, text: string) => ({ word: [{ text, pinyin: 'bā' }], word_id: id })

beforeEach(() => {
  vi.clearAllMocks()
  vi.useFakeTimers()
  ;(window as unknown as { ZyEngine: unknown }).ZyEngine = FakeEngine
})
afterEach(() => {
  vi.useRealTimers()
  delete (window as unknown as { ZyEngine?: unknown }).ZyEngine
})

async function errorBookPractice() {
  mocked(practiceApi.fallibleList).mockResolvedValueOnce({ code: 1, data: { lists: Array.from({ length: 40 }, (_, i) => entry(i + 1, '八')) } })
  let cancel = (): void => undefined
  const m = usePracticeMaterial(() => cancel())
  const opened = vi.fn()
  const p = usePracticeAttempt(m, { onJudged: opened })
  cancel = () => p.attempt.cancel()
  await m.enterTab('error')
  return { m, p, opened }
}

describe('practice attempts', () => {
  it('"下一组" between stop and result files nothing, under either group', async () => {
    const { m, p } = await errorBookPractice()
    p.toggle(() => undefined)
    await vi.advanceTimersByTimeAsync(12_000)
    p.toggle(() => undefined) // stop
    m.moveTo(1)
    FakeEngine.last!.deliver({ audioUrl: 'a.wav' })
    await vi.advanceTimersByTimeAsync(0)
    expect(practiceApi.fallibleReading).not.toHaveBeenCalled()
    expect(p.attempt.phase.value).toBe('idle')
    expect(m.mineUrl.value).toBe('')
  })

  it('a result is judged against the group it was recorded for', async () => {
    const { m, p, opened } = await errorBookPractice()
    p.toggle(() => undefined)
    await vi.advanceTimersByTimeAsync(12_000)
    p.toggle(() => undefined)
    const answer = later<unknown>()
    mocked(practiceApi.fallibleReading).mockReturnValueOnce(answer.promise)
    FakeEngine.last!.deliver({ audioUrl: 'a.wav' })
    expect(mocked(practiceApi.fallibleReading).mock.calls[0]![0]).toMatchObject({ word_id: '1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20', mine_audio: 'a.wav', test_type: 1 })
    // moving on while judging: the answer is no longer shown on either group
    m.moveTo(1)
    answer.answer({ code: 1, data: { words: [{ id: 1, confidence_level: 3 }] } })
    await vi.advanceTimersByTimeAsync(0)
    expect(opened).not.toHaveBeenCalled()
    expect(m.groups.value.flat(2).some((c) => c.confidence_level === 3)).toBe(false)
  })

  it('a double click on "停止跟读" starts nothing and the real recording is judged', async () => {
    const { p, opened } = await errorBookPractice()
    p.toggle(() => undefined)
    await vi.advanceTimersByTimeAsync(12_000)
    p.toggle(() => undefined)
    p.toggle(() => undefined)
    expect(FakeEngine.last!.calls).toEqual(['start', 'stop'])
    mocked(practiceApi.fallibleReading).mockResolvedValueOnce({ code: 1, data: { words: [{ id: 1, confidence_level: 1 }] } })
    FakeEngine.last!.deliver({ audioUrl: 'a.wav' })
    await vi.advanceTimersByTimeAsync(0)
    expect(toast.warning).not.toHaveBeenCalled()
    expect(practiceApi.fallibleReading).toHaveBeenCalledTimes(1)
    expect(opened).toHaveBeenCalledTimes(1)
  })

  it('praises only a whole reading: a group with missed characters gets no "读得很标准！"-style toast', async () => {
    const { p } = await errorBookPractice()
    const read = async (words: unknown) => {
      p.toggle(() => undefined)
      await vi.advanceTimersByTimeAsync(12_000)
      p.toggle(() => undefined)
      mocked(practiceApi.fallibleReading).mockResolvedValueOnce({ code: 1, data: { words } })
      FakeEngine.last!.deliver({ audioUrl: 'a.wav' })
      await vi.advanceTimersByTimeAsync(0)
    }
    await read([{ id: 1, confidence_level: 1 }])
    expect(toast.success).not.toHaveBeenCalled()
    await read(Array.from({ length: 20 }, (_, i) => ({ id: i + 1, confidence_level: 1 })))
    expect(toast.success).toHaveBeenCalledWith(PRACTICE_TEXTS.perfectError)
  })
})

const dailyItems = (): DailyItem[] => [
  { id: 1, kind: '词', text: '朋友', pinyin: 'péng you', chars: [{ text: '朋', pinyin: 'péng' }, { text: '友', pinyin: 'you' }] },
  { id: 2, kind: '词', text: '老虎', pinyin: 'lǎo hǔ', chars: [{ text: '老', pinyin: 'lǎo' }, { text: '虎', pinyin: 'hǔ' }] },
]

describe('daily attempts', () => {
  it('sends the batch for the day the answers belong to, and refuses a day switch until then', async () => {
    const recorded = vi.fn()
    const d = useDailyAttempt({ onJudged: () => undefined, onRecorded: recorded })
    d.toggle({ date: '2026-12-10', section: 'multi', items: dailyItems() }, () => undefined)
    expect(d.mayLeaveDay()).toBe(false)
    expect(toast.warning).toHaveBeenLastCalledWith(DAILY_TEXTS.busyRecording)
    await vi.advanceTimersByTimeAsync(12_000)
    d.toggle({ date: '2026-12-10', section: 'multi', items: [] }, () => undefined)
    const judged = later<unknown>()
    mocked(dailyApi.evaluate).mockReturnValueOnce(judged.promise)
    FakeEngine.last!.deliver({ audioUrl: 'd.wav' })
    expect(d.mayLeaveDay()).toBe(false)
    expect(toast.warning).toHaveBeenLastCalledWith(DAILY_TEXTS.busyJudging)
    // the other section cannot start until the result is in
    d.toggle({ date: '2026-12-10', section: 'single', items: dailyItems() }, () => undefined)
    expect(FakeEngine.last!.calls).toEqual(['start', 'stop'])
    mocked(dailyApi.submitBatch).mockResolvedValueOnce({ code: 1, data: { done: 2, total: 100 } })
    judged.answer({ code: 1, data: { words: [[{ confidence_level: 1 }, { confidence_level: 1 }], [{ confidence_level: 2 }, { confidence_level: 1 }]] } })
    await vi.advanceTimersByTimeAsync(0)
    expect(dailyApi.submitBatch).toHaveBeenCalledWith('2026-12-10', [{ item_id: 1, score: 100 }, { item_id: 2, score: 75 }])
    expect(recorded).toHaveBeenCalledWith(expect.objectContaining({ date: '2026-12-10' }), 88, { done: 2, total: 100 })
    expect(d.mayLeaveDay()).toBe(true)
  })

  it('an unread item stays to do and is left out of the batch; a test with nothing read records nothing', async () => {
    const recorded = vi.fn()
    const d = useDailyAttempt({ onJudged: () => undefined, onRecorded: recorded })
    const items = dailyItems()
    const test = async (words: unknown) => {
      d.toggle({ date: '2026-12-11', section: 'multi', items }, () => undefined)
      await vi.advanceTimersByTimeAsync(12_000)
      d.toggle({ date: '2026-12-11', section: 'multi', items }, () => undefined)
      mocked(dailyApi.evaluate).mockResolvedValueOnce({ code: 1, data: { words } })
      FakeEngine.last!.deliver({ audioUrl: 'd.wav' })
      await vi.advanceTimersByTimeAsync(0)
    }
    mocked(dailyApi.submitBatch).mockResolvedValueOnce({ code: 1, data: { done: 1, total: 100 } })
    await test([[{ confidence_level: 1 }, { confidence_level: 1 }]])
    expect(dailyApi.submitBatch).toHaveBeenCalledWith('2026-12-11', [{ item_id: 1, score: 100 }])
    expect(items.map((i) => Boolean(i.done))).toEqual([true, false])
    expect(recorded).toHaveBeenLastCalledWith(expect.objectContaining({ date: '2026-12-11' }), 50, { done: 1, total: 100 })

    mocked(dailyApi.submitBatch).mockClear()
    const fresh = dailyItems()
    items.splice(0, items.length, ...fresh)
    await test([])
    expect(dailyApi.submitBatch).not.toHaveBeenCalled()
    expect(items.some((i) => i.done)).toBe(false)
    expect(recorded).toHaveBeenLastCalledWith(expect.objectContaining({ date: '2026-12-11' }), 0, {})
    expect(d.attempt.phase.value).toBe('idle')
  })

  it('a failed judgement leaves the items as they were and the screen ready', async () => {
    const d = useDailyAttempt({ onJudged: vi.fn(), onRecorded: vi.fn() })
    const items = dailyItems()
    d.toggle({ date: 'd', section: 'multi', items }, () => undefined)
    await vi.advanceTimersByTimeAsync(12_000)
    d.toggle({ date: 'd', section: 'multi', items }, () => undefined)
    mocked(dailyApi.evaluate).mockRejectedValueOnce(new Error('网络断开'))
    FakeEngine.last!.deliver({ audioUrl: 'd.wav' })
    await vi.advanceTimersByTimeAsync(0)
    expect(toast.error).toHaveBeenCalledWith('网络断开')
    expect(items.every((i) => !i.done)).toBe(true)
    expect(dailyApi.submitBatch).not.toHaveBeenCalled()
    expect(d.attempt.phase.value).toBe('idle')
  })
})

describe('special attempts', () => {
  const paper = (id: number): SpecialPaper => ({ id, title: `p${id}`, type_text: '', test_type: 1, groups: [], ref_text: 'x' })

  it('a paper opened next never shows the old paper\'s result; the old paper\'s entry still gets its record', async () => {
    const onRecord = vi.fn()
    const onResult = vi.fn()
    const s = useSpecialAttempt({ onRecord, onResult })
    s.start(paper(1))
    await vi.advanceTimersByTimeAsync(12_000)
    s.stop()
    s.stop() // a double click
    const answer = later<unknown>()
    mocked(specialApi.submit).mockReturnValueOnce(answer.promise)
    FakeEngine.last!.deliver({ audioUrl: 's.wav' })
    expect(s.attempt.phase.value).toBe('judging')
    s.attempt.cancel() // the learner opened another paper
    answer.answer({ code: 1, data: { record_id: 3, total_score: 88, error_total: 1 } })
    await vi.advanceTimersByTimeAsync(0)
    expect(mocked(specialApi.submit).mock.calls[0]![0]).toMatchObject({ paper_id: 1, usage_time: 12, mine_audio: 's.wav' })
    expect(onRecord).toHaveBeenCalledWith(1, expect.objectContaining({ total_score: 88 }))
    expect(onResult).not.toHaveBeenCalled()
    expect(toast.success).not.toHaveBeenCalled()
    expect(FakeEngine.last!.calls).toEqual(['start', 'stop'])
  })
})
