import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FullRecordingCollector } from '@/speech/recording'
import type { EngineCallbacks, SpeechEngine } from '@/speech/engine'
import type { Envelope } from '@/core/http/types'
import type { ExamPaperRecord } from '../shell/examPaper'
import { createTopicController, type TopicDeps } from './controller'
import { waitForAnalysis } from './analysisWait'

const toast = vi.hoisted(() => ({ warning: vi.fn(), info: vi.fn(), error: vi.fn(), success: vi.fn() }))
vi.mock('@/core/feedback/toast', () => ({ toast, confirmWarning: vi.fn() }))

const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms))

class FakeEngine implements SpeechEngine {
  coreType = { langType: '' }
  params = { mode: '', refText: '' }
  requests: unknown[] = []
  constructor(readonly callbacks: EngineCallbacks, readonly hypothesis: string) {}
  startRecord(request: unknown): void {
    this.requests.push(request)
  }
  stopRecord(): void {
    setTimeout(() => this.callbacks.engineBackResultDone({ audioUrl: 'http://e/t.wav', hypothesis: this.hypothesis }), 10)
  }
  destroyEngine(): void {}
}

const paper = { propositionTitles: [{ id: 1, title: '我的家乡' }, { id: 2, title: '我的朋友' }], paper_id: '7', proposition_id: 14, fast: '2' } as unknown as ExamPaperRecord

function harness(o: { analyze?: (body: Record<string, unknown>) => Promise<Envelope>; confirm?: boolean[]; finalHypothesis?: string } = {}) {
  let progress: (p: number, d: number, r: number) => void = () => {}
  let end = (): void => {}
  const engines: FakeEngine[] = []
  const navigated: unknown[] = []
  const submitted: unknown[] = []
  const confirms = [...(o.confirm ?? [true])]
  const deps: TopicDeps = {
    readPaper: () => paper,
    setStep: vi.fn(),
    setVolume: vi.fn(),
    createPlayer: (onProgress, onEnd) => {
      progress = onProgress
      end = onEnd
      return { play: async () => {}, destroy: vi.fn() }
    },
    engineLoaded: () => true,
    createEngine: (cb) => {
      const e = new FakeEngine(cb, o.finalHypothesis ?? '')
      engines.push(e)
      return e
    },
    startAttempt: (e, r) => e.startRecord(r),
    releaseEngine: (e) => e.destroyEngine(),
    resetCollector: () => new FullRecordingCollector(),
    saveAnswer: async () => ({ address: '' }),
    submit: async (s) => {
      submitted.push(s)
      return { answer: { code: 1, data: { record_id: 31, record_details_id: 77 } }, detailsId: 77 }
    },
    navigate: (t) => void navigated.push(t),
    confirm: vi.fn(async () => confirms.shift() ?? true),
    analysis: { analyze: o.analyze ?? (async () => ({ code: 1, data: { ai_status: 1 } })), sleep, now: () => Date.now() },
  }
  const c = createTopicController(deps)
  return { c, deps, engines, navigated, submitted, at: (p: number) => progress(p, 61, 61 - p), end: () => end() }
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  for (const f of Object.values(toast)) f.mockClear()
})
afterEach(() => vi.useRealTimers())

/** Plays the 61-s prompt second by second, running the page's timers in between. */
async function playPrompt(h: ReturnType<typeof harness>, untilS: number): Promise<void> {
  for (let p = 1; p <= untilS; p++) {
    await vi.advanceTimersByTimeAsync(1000)
    h.at(p)
  }
}

describe('topic choice and preparation', () => {
  it('a click before 12 s waits; from 12 s topics are selectable; a second click is refused', async () => {
    const h = harness()
    await h.c.enter()
    expect(h.c.topic.topics).toEqual(['我的家乡', '我的朋友'])
    h.at(5)
    h.c.choose(1)
    expect(toast.warning).toHaveBeenCalledWith('请等待音频播放到可选择题目阶段')
    h.at(12)
    expect(toast.info).toHaveBeenCalledWith('现在可以选择题目了')
    h.c.choose(1)
    expect(toast.success).toHaveBeenCalledWith('已选择题目：2. 我的朋友')
    expect(JSON.parse(localStorage.getItem('examResults')!)).toEqual({ selectedTopic: '我的朋友', selectedTopicIndex: 1 })
    h.c.choose(0)
    expect(toast.warning).toHaveBeenCalledWith('已选择题目，不可修改')
    expect(h.c.topic.chosenIndex).toBe(1)
  })

  it('without a click topic 1 is chosen at 25 s; preparation ends at 55 s; recording starts at the prompt end (61 s)', async () => {
    const h = harness()
    await h.c.enter()
    await playPrompt(h, 60)
    expect(h.c.topic.chosenIndex).toBe(0)
    expect(h.c.topic.autoChosen).toBe(true)
    expect(h.c.topic.preparation).toBe(0)
    expect(h.c.section.state.isRecording).toBe(false)
    expect(toast.info).not.toHaveBeenCalledWith('准备时间到，自动开始作答') // the prompt still plays
    await vi.advanceTimersByTimeAsync(1000)
    h.at(61)
    h.end()
    await vi.advanceTimersByTimeAsync(0)
    expect(toast.success).toHaveBeenCalledWith('音频播放完成，可以开始作答')
    expect(h.c.section.state.isRecording).toBe(true)
    expect(h.engines[0]!.requests[0]).toEqual({ mode: 'freedom', refText: '' })
  })

  it('when the prompt ends first, recording starts at the end of the preparation', async () => {
    const h = harness()
    await h.c.enter()
    h.at(12)
    h.c.choose(0) // preparation runs to about 42 s after this moment
    h.end()
    await vi.advanceTimersByTimeAsync(0)
    expect(h.c.section.state.isRecording).toBe(false)
    await vi.advanceTimersByTimeAsync(29_000)
    expect(h.c.section.state.isRecording).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(toast.info).toHaveBeenCalledWith('准备时间到，自动开始作答')
    expect(h.c.section.state.isRecording).toBe(true)
  })

  it('the live transcript is the latest interim hypothesis; without interim results the final text is sent', async () => {
    const h = harness({ finalHypothesis: '我说话的题目是我的家乡' })
    await h.c.enter()
    h.at(12)
    h.c.choose(0)
    h.end()
    await vi.advanceTimersByTimeAsync(30_000)
    h.engines[0]!.callbacks.getRealtimeResult({ hypothesis: '我说' })
    h.engines[0]!.callbacks.getRealtimeResult({ hypothesis: '我说话的' })
    expect(h.c.topic.transcript).toBe('我说话的')
    await vi.advanceTimersByTimeAsync(61_000)
    h.c.section.finish()
    await vi.advanceTimersByTimeAsync(100)
    expect(h.c.topic.transcript).toBe('我说话的')
    // second attempt without interim results: the final result's text is shown and sent
    const h2 = harness({ finalHypothesis: '我说话的题目是我的家乡' })
    await h2.c.enter()
    h2.at(12)
    h2.c.choose(0)
    h2.end()
    await vi.advanceTimersByTimeAsync(30_000 + 61_000)
    h2.c.section.finish()
    await vi.advanceTimersByTimeAsync(700)
    expect((h2.submitted[0] as { paperResult: string }).paperResult).toBe('我说话的题目是我的家乡')
  })
})

describe('final submission', () => {
  async function answered(h: ReturnType<typeof harness>): Promise<void> {
    await h.c.enter()
    h.at(12)
    h.c.choose(0)
    h.end()
    await vi.advanceTimersByTimeAsync(30_000 + 65_000)
    await h.c.section.toggle() // stop: the learner submits with "提交"
    await vi.advanceTimersByTimeAsync(50)
    expect(h.c.section.canSubmit.value).toBe(true)
  }

  it('cancelling the confirmation changes nothing; pressing "提交" again asks again', async () => {
    const h = harness({ confirm: [false, true] })
    await answered(h)
    await h.c.submit()
    expect(h.deps.confirm).toHaveBeenCalledWith('确定要提交考试吗？提交后将无法修改。', '提交确认')
    expect(h.submitted).toHaveLength(0)
    expect(h.c.topic.phase).toBe('idle')
    const second = h.c.submit()
    await vi.advanceTimersByTimeAsync(1000)
    await second
    expect(h.deps.confirm).toHaveBeenCalledTimes(2)
    expect(h.submitted).toHaveLength(1)
    expect(h.submitted[0]).toMatchObject({ testType: 4, complete: 1, paperId: '7', testId: 14, usageTime: 65 })
  })

  it('analysis status 1 at once: "提交完成", 600 ms, then /result?type=1 and examSource removed', async () => {
    localStorage.setItem('examSource', 'profile')
    const h = harness()
    await answered(h)
    const done = h.c.submit()
    await vi.advanceTimersByTimeAsync(0)
    expect(h.c.topic.phase).toBe('done')
    expect(h.c.topic.analysisProgress).toBe(100)
    await vi.advanceTimersByTimeAsync(599)
    expect(h.navigated).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(h.navigated).toEqual([{ path: '/result', query: { type: '1' } }])
    expect(toast.success).toHaveBeenCalledWith('考试提交成功')
    expect(localStorage.getItem('examSource')).toBeNull()
    expect(JSON.parse(localStorage.getItem('examResults')!).record_id).toBe(31)
  })

  it('the skip link while polling opens the result with "考试提交成功，成绩生成中"; a second press is ignored while busy', async () => {
    const analyze = vi.fn(async () => ({ code: 1, data: { ai_status: 2 } }))
    const h = harness({ analyze })
    await answered(h)
    const done = h.c.submit()
    await vi.advanceTimersByTimeAsync(4100)
    expect(h.c.topic.phase).toBe('analyzing')
    void h.c.submit()
    h.c.skipWait()
    await vi.advanceTimersByTimeAsync(2000)
    await done
    expect(toast.success).toHaveBeenCalledWith('考试提交成功，成绩生成中')
    expect(h.navigated).toEqual([{ path: '/result', query: { type: '1' } }])
    expect(h.submitted).toHaveLength(1)
  })

  it('a failed submission is tried again, then keeps the learner on the section with "提交异常，请重试"', async () => {
    const h = harness()
    let tries = 0
    h.deps.submit = async () => {
      tries += 1
      throw new Error('down')
    }
    await answered(h)
    const done = h.c.submit()
    await vi.advanceTimersByTimeAsync(20_000)
    await done
    expect(tries).toBe(4)
    expect(toast.warning).toHaveBeenCalledWith('提交异常，请重试')
    expect(h.c.topic.phase).toBe('idle')
    expect(h.navigated).toEqual([])
  })
})

describe('analysis wait', () => {
  const deps = (answers: Array<Envelope | Error>, skipAt = -1) => {
    let n = 0
    return {
      analyze: vi.fn(async () => {
        const a = answers[Math.min(n++, answers.length - 1)]!
        if (a instanceof Error) throw a
        return a
      }),
      sleep,
      now: () => Date.now(),
      skipped: () => skipAt >= 0 && n > skipAt,
      setProgress: vi.fn(),
    }
  }
  it.each([
    ['no ids', '', '', [], -2],
    ['refused at once', '5', '', [{ code: 0 }], -2],
    ['thrown at once', '5', '', [new Error('x')], -2],
    ['finished at once', '5', '', [{ code: 1, data: { ai_status: 1 } }], 1],
    ['failed at once', '5', '', [{ code: 1, data: { ai_status: -1 } }], -1],
    ['no analysis', '', '9', [{ code: 1, data: { ai_status: -2 } }], -2],
    ['running, a poll throws, then finished', '5', '', [{ code: 1, data: { ai_status: 2 } }, new Error('x'), { code: 1, data: { ai_status: 1 } }], 1],
    ['running forever', '5', '', [{ code: 1, data: { ai_status: 2 } }], 0],
  ] as const)('%s', async (_n, detailsId, recordId, answers, outcome) => {
    const d = deps([...answers] as Array<Envelope | Error>)
    const p = waitForAnalysis(detailsId, recordId, d)
    await vi.advanceTimersByTimeAsync(60 * 2000 + 10)
    expect(await p).toBe(outcome)
    if (outcome === 0) {
      expect(d.analyze).toHaveBeenCalledTimes(61)
      expect(d.setProgress).toHaveBeenLastCalledWith(95)
    }
    if (recordId) expect(d.analyze).toHaveBeenCalledWith({ record_id: recordId })
  })
})
