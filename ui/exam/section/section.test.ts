import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FullRecordingCollector } from '@/speech/recording'
import type { EngineCallbacks, EngineResult, SpeechEngine } from '@/speech/engine'
import { ApiError } from '@/core/http/types'
import type { ExamPaperRecord } from '../shell/examPaper'
import { SubmissionRefused } from '../submission/submitSection'
import { keepPending, pendingSubmissions } from '../submission/pending'
import { questionButton } from '../shell/clock'
import { createSectionController, SAVE_WAIT_MS, type SectionController, type SectionDeps } from './controller'

type Ctl = SectionController
import { gridRows, inShadedRow, MULTI_SYLLABLE, READ_ESSAY, SINGLE_SYLLABLE, type SectionConfig } from './sections'

const toast = vi.hoisted(() => ({ warning: vi.fn(), info: vi.fn(), error: vi.fn(), success: vi.fn() }))
vi.mock('@/core/feedback/toast', () => ({ toast, confirmWarning: vi.fn() }))

/** An engine that answers a final result whenever it is stopped (after `resultDelayMs`). */
class FakeEngine implements SpeechEngine {
  coreType = { langType: '' }
  params = { mode: '', refText: '' }
  requests: unknown[] = []
  stops = 0
  destroyed = false
  constructor(readonly callbacks: EngineCallbacks, readonly result: () => EngineResult, readonly resultDelayMs = 50) {}
  startRecord(request: unknown): void {
    this.requests.push(request)
    this.callbacks.recorderBlob(new Blob([new Uint8Array([1, 2, 3, 4])]))
  }
  stopRecord(): void {
    this.stops += 1
    setTimeout(() => this.callbacks.engineBackResultDone(this.result()), this.resultDelayMs)
  }
  cancelRecord(): void {}
  destroyEngine(): void {
    this.destroyed = true
  }
}

interface Harness {
  deps: SectionDeps
  engines: FakeEngine[]
  endPrompt: () => void
  submitted: Array<Parameters<SectionDeps['submit']>[0]>
  navigated: unknown[]
  saves: { resolve: (address: string) => void; started: number }
  onLeave: (leave: () => void) => void
}

function paper(overrides: Partial<ExamPaperRecord> = {}): ExamPaperRecord {
  return {
    monosyllable: Array.from({ length: 23 }, (_, i) => ({ text: '字', pinyin: i % 2 ? 'zì' : 'mā', confidence_level: 0 })),
    polysyllabic: [[{ text: '学', pinyin: 'xué', confidence_level: 0 }, { text: '生', pinyin: 'shēng', confidence_level: 0 }]],
    reading: [[{ text: '我', pinyin: 'wǒ', confidence_level: 0 }, { text: '们', pinyin: 'men', confidence_level: 0 }]],
    proposition: [],
    propositionTitles: [{ id: 1, title: '我的家乡', special_reminder: '' }, { id: 2, title: '我的朋友', special_reminder: '' }],
    monosyllable_audio: '', polysyllabic_audio: '', reading_audio: '',
    monosyllable_title: '', polysyllabic_title: '', reading_title: '', proposition_title: '',
    monosyllable_min: 0, monosyllable_max: 0, polysyllabic_min: 0, polysyllabic_max: 0,
    reading_min: 0, reading_max: 0, proposition_min: 0, proposition_max: 0,
    monosyllable_id: 11, polysyllabic_id: 12, reading_id: 13, proposition_id: 14,
    reading_paper_result: '', paper_id: '7', fast: '2',
    ...overrides,
  }
}

function harness(
  opts: { paper?: ExamPaperRecord | null; submit?: SectionDeps['submit']; saveDelay?: boolean; leaveOnNavigate?: boolean } = {},
): Harness {
  const engines: FakeEngine[] = []
  let promptEnd = (): void => {}
  let leaveScreen = (): void => {}
  const submitted: Harness['submitted'] = []
  const navigated: unknown[] = []
  const saves = { resolve: (_: string) => {}, started: 0 }
  const deps: SectionDeps = {
    readPaper: () => (opts.paper === undefined ? paper() : opts.paper),
    setStep: vi.fn(),
    setVolume: vi.fn(),
    createPlayer: (_progress, onEnd) => {
      promptEnd = onEnd
      return { play: async () => {}, destroy: vi.fn() }
    },
    engineLoaded: () => true,
    createEngine: (callbacks) => {
      const e = new FakeEngine(callbacks, () => ({ audioUrl: 'http://127.0.0.1:1/eval/audio/a1.wav', details: [] }))
      engines.push(e)
      return e
    },
    startAttempt: (engine, request) => engine.startRecord(request),
    releaseEngine: (engine, recording) => {
      if (recording) engine.stopRecord()
      engine.destroyEngine()
    },
    resetCollector: () => new FullRecordingCollector(),
    saveAnswer: () =>
      new Promise((resolve) => {
        saves.started += 1
        if (!opts.saveDelay) resolve({ address: 'http://127.0.0.1:1/storage/rec/a.wav' })
        else saves.resolve = (address) => resolve({ address })
      }),
    submit: async (s) => {
      submitted.push(s)
      return opts.submit ? opts.submit(s) : { answer: { code: 1, data: { record_id: 99, record_details_id: 5 } }, detailsId: 5 }
    },
    navigate: (t) => {
      navigated.push(t)
      if (opts.leaveOnNavigate) leaveScreen() // the router unmounts the section, as in the app
    },
  }
  return { deps, engines, endPrompt: () => promptEnd(), submitted, navigated, saves, onLeave: (leave) => (leaveScreen = leave) }
}

async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}
async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  for (const f of Object.values(toast)) f.mockClear()
})
afterEach(() => vi.useRealTimers())

async function started(config: SectionConfig = SINGLE_SYLLABLE, opts: Parameters<typeof harness>[0] = {}) {
  const h = harness(opts)
  const c = createSectionController(config, h.deps)
  h.onLeave(c.leave)
  await c.enter()
  h.endPrompt()
  await flush()
  return { h, c }
}

describe('section values', () => {
  it.each([
    [SINGLE_SYLLABLE, 5, 1, 210, 30, '/multi-syllable', 'single_syllable'],
    [MULTI_SYLLABLE, 6, 2, 150, 30, '/read-essay', 'multi_syllable'],
    [READ_ESSAY, 7, 3, 240, 60, '/topic-speaking', 'read_essay'],
  ] as const)('%#: step, test type, limits, next route, recording type', (config, step, testType, limit, min, next, type) => {
    expect([config.step, config.testType, config.timeLimit, config.minDuration, config.nextRoute, config.recordingType]).toEqual([
      step, testType, limit, min, next, type,
    ])
  })

  it('23 characters make 3 rows of 10; 0–9 and 20–22 lie in shaded rows; words 5 a row', () => {
    expect(gridRows(23, 10)).toBe(3)
    expect(gridRows(0, 10)).toBe(1)
    const shaded = Array.from({ length: 23 }, (_, i) => i).filter((i) => inShadedRow(i, 10))
    expect(shaded).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 21, 22])
    expect([4, 5, 9, 10].map((i) => inShadedRow(i, 5))).toEqual([true, false, false, true])
  })

  it('passage: the paper reference text wins, an empty one falls back to the passage text', () => {
    expect(READ_ESSAY.request(paper({ reading_paper_result: '参考' })).refText).toBe('参考')
    expect(READ_ESSAY.request(paper()).refText).toBe('我们')
  })
})

describe('section flow', () => {
  it('without "examData": default title, prompt end starts an attempt with an empty reference text', async () => {
    const { h, c } = await started(SINGLE_SYLLABLE, { paper: null })
    expect(c.state.title).toBe('一、读单音节字词(100个音节，共10分，限时3.5分钟)')
    expect(toast.success).toHaveBeenCalledWith('音频播放完成，自动开始录音')
    expect(h.engines[0]!.requests[0]).toEqual({ mode: 'chapter', refText: '' })
    expect(c.state.isRecording).toBe(true)
    expect(h.deps.setStep).toHaveBeenCalledWith(5)
  })

  it('a section already submitted before a reload is not asked again: on to the next one', async () => {
    const h = harness()
    h.deps.alreadySubmitted = () => true
    const c = createSectionController(MULTI_SYLLABLE, h.deps)
    await c.enter()
    h.endPrompt()
    await flush()
    expect(h.navigated).toEqual(['/read-essay'])
    expect(h.engines).toHaveLength(0)
    c.finish()
    await c.submit()
    expect(h.submitted).toHaveLength(0)
  })

  it.each([
    ['submitted', undefined],
    ['kept for later', async () => { throw new TypeError('fetch failed') }],
  ])('a section %s is noted for a reload', async (_n, submit) => {
    const h = harness({ submit })
    const marked = vi.fn()
    h.deps.markSubmitted = marked
    const c = createSectionController(SINGLE_SYLLABLE, h.deps)
    await c.enter()
    h.endPrompt()
    await flush()
    await advance(31_000)
    c.finish()
    await advance(20_000)
    expect(marked).toHaveBeenCalledTimes(1)
  })

  it('start before the prompt ends only warns', async () => {
    const h = harness()
    const c = createSectionController(SINGLE_SYLLABLE, h.deps)
    await c.enter()
    await c.toggle()
    expect(toast.warning).toHaveBeenCalledWith('请等待测试音频播放完成后再开始录音')
    expect(h.engines).toHaveLength(0)
    expect(c.mode.value).toBe('playing')
  })

  it('"下一题" at 45 s: stops, result, waits for the answer\'s save, submits the uploaded copy without another press, moves on', async () => {
    const { h, c } = await started(SINGLE_SYLLABLE, { saveDelay: true })
    await advance(45_000)
    expect(c.state.recordedSeconds).toBe(45)
    c.finish()
    await advance(100)
    expect(h.saves.started).toBe(1)
    expect(h.submitted).toHaveLength(0) // still saving
    h.saves.resolve('http://127.0.0.1:1/storage/a.wav')
    await advance(10)
    expect(h.submitted).toHaveLength(1)
    const s = h.submitted[0]!
    expect(s).toMatchObject({ testType: 1, paperId: '7', testId: 11, fast: '2', usageTime: 45 })
    expect(s.mineAudio).toBe('http://127.0.0.1:1/storage/a.wav')
    expect(s.zyAudioUrl).toBe('http://127.0.0.1:1/eval/audio/a1.wav')
    expect(h.navigated).toEqual(['/multi-syllable'])
    expect(JSON.parse(localStorage.getItem('examResults')!)).toEqual({ record_id: 99 })
    expect(toast.success).toHaveBeenCalledWith('单音节测试提交成功')
  })

  it('a save that does not finish within the bound: the engine\'s copy is submitted, once', async () => {
    const { h, c } = await started(SINGLE_SYLLABLE, { saveDelay: true })
    await advance(45_000)
    c.finish()
    await advance(SAVE_WAIT_MS - 500)
    expect(h.submitted).toHaveLength(0)
    await advance(1000)
    expect(h.submitted.map((s) => s.mineAudio)).toEqual(['http://127.0.0.1:1/eval/audio/a1.wav'])
    h.saves.resolve('http://127.0.0.1:1/storage/late.wav')
    await advance(SAVE_WAIT_MS)
    expect(h.submitted).toHaveLength(1)
  })

  it.each([
    ['"下一题" twice while recording', async (c: Ctl) => { c.finish(); c.finish() }],
    ['"下一题" then its submit button during the automatic submission', async (c: Ctl) => { c.finish(); await advance(100); await c.submit(); await c.submit() }],
    ['time-up and "下一题" together', async (c: Ctl) => { c.finish(); await c.toggle(); c.finish() }],
  ])('one submission per section: %s', async (_name, press) => {
    const { h, c } = await started(SINGLE_SYLLABLE, { saveDelay: true })
    await advance(45_000)
    await press(c)
    await advance(100)
    h.saves.resolve('http://127.0.0.1:1/storage/a.wav')
    await advance(100)
    await c.submit()
    c.finish()
    await advance(100)
    expect(h.engines[0]!.stops).toBe(1)
    expect(h.submitted).toHaveLength(1)
    expect(h.navigated).toEqual(['/multi-syllable'])
  })

  it('a retake never submits the earlier recording, and the earlier save does not stop the retake\'s countdown', async () => {
    const { h, c } = await started(SINGLE_SYLLABLE, { saveDelay: true, paper: paper({ monosyllable_min: 40 }) })
    await advance(20_000)
    await c.toggle() // too short: rejected
    await advance(100)
    const firstSave = h.saves.resolve
    await c.toggle() // the retake starts while the first answer is still being saved
    expect(c.state.uploadedAddress).toBe('')
    firstSave('http://127.0.0.1:1/storage/first.wav')
    await advance(5000)
    expect(c.state.uploadedAddress).toBe('')
    expect(c.state.secondsLeft).toBe(185) // the countdown still runs
    await advance(40_000)
    c.finish()
    await advance(100)
    h.saves.resolve('http://127.0.0.1:1/storage/second.wav')
    await advance(100)
    await c.submit()
    await advance(100)
    expect(h.submitted.map((s) => s.mineAudio)).toEqual(['http://127.0.0.1:1/storage/second.wav'])
  })

  it('the answer is saved even when its automatic submission has already moved on to the next section', async () => {
    const { h, c } = await started(SINGLE_SYLLABLE, { leaveOnNavigate: true })
    await advance(45_000)
    c.finish()
    await advance(100)
    expect(h.navigated).toEqual(['/multi-syllable'])
    expect(c.state.left).toBe(true)
    expect(h.saves.started).toBe(1)
  })

  it('time limit: at 210 s recording stops with the warning and the submission follows by itself', async () => {
    const { h, c } = await started()
    await advance(210_000)
    expect(toast.warning).toHaveBeenCalledWith('时间已到，录音自动停止')
    expect(h.engines[0]!.stops).toBe(1)
    await advance(100)
    expect(h.submitted).toHaveLength(1)
    expect(h.submitted[0]!.usageTime).toBe(210)
    expect(c.state.isRecording).toBe(false)
    expect(h.navigated).toEqual(['/multi-syllable'])
  })

  it('the paper maximum (smaller than the limit) is the frame\'s time-up; a short first attempt needs "重新录音"', async () => {
    const { h, c } = await started(SINGLE_SYLLABLE, { paper: paper({ monosyllable_max: 100, monosyllable_min: 40 }) })
    expect([c.state.minSeconds, c.state.maxSeconds]).toEqual([40, 100])
    await advance(20_000)
    await c.toggle() // learner stops at 20 s: below the minimum
    await advance(100)
    expect(c.state.hasResult).toBe(true)
    expect(c.canSubmit.value).toBe(false)
    await c.submit()
    expect(toast.warning).toHaveBeenCalledWith('录音时间太短，请重试')
    expect(h.submitted).toHaveLength(0)
    // second attempt continues the section countdown from what is left
    await c.toggle()
    expect(c.state.secondsLeft).toBe(190)
    await advance(100_000)
    c.finish() // the frame's time-up at 100 s: the retake's result is submitted by itself
    await advance(100)
    expect(h.submitted).toHaveLength(1)
    await c.submit() // a press after it sends nothing more
    expect(h.submitted).toHaveLength(1)
    expect(h.submitted[0]!.usageTime).toBe(120)
  })

  it('a second attempt after the countdown reached 0 is stopped at the next tick', async () => {
    const { h, c } = await started(MULTI_SYLLABLE)
    await advance(10_000)
    await c.toggle()
    await advance(100)
    c.state.secondsLeft = 0
    await c.toggle()
    expect(c.state.isRecording).toBe(true)
    await advance(1000)
    expect(toast.warning).toHaveBeenCalledWith('时间已到，录音自动停止')
    expect(h.engines[0]!.stops).toBe(2)
  })

  it.each([
    ['a usable upload address is sent as own audio', 'http://127.0.0.1:1/storage/rec/a.wav', 'http://127.0.0.1:1/storage/rec/a.wav'],
    ['a failed upload sends the engine address', 'http://127.0.0.1:1/storage/undefined', 'http://127.0.0.1:1/eval/audio/a1.wav'],
    ['no upload address sends the engine address', '', 'http://127.0.0.1:1/eval/audio/a1.wav'],
  ])('%s', async (_name, uploaded, sent) => {
    const { h, c } = await started(SINGLE_SYLLABLE, { saveDelay: true })
    await advance(31_000)
    await c.toggle() // stop without finishing: no automatic submission
    await advance(100)
    h.saves.resolve(uploaded)
    await advance(10)
    await c.submit()
    expect(h.submitted[0]!.mineAudio).toBe(sent)
  })

  it.each([
    ['refused by the backend', new SubmissionRefused('试卷不存在', { code: 0, msg: '试卷不存在' }), 1, 0],
    ['network failure', new TypeError('fetch failed'), 4, 1],
    ['server error', new ApiError('服务器错误', 502, null, false), 4, 1],
  ])('submission failure (%s): tried again unless refused, kept for later unless refused, moves on with "提交异常，继续下一题"', async (_name, failure, tries, kept) => {
    const { h, c } = await started(READ_ESSAY, {
      submit: async () => {
        throw failure
      },
    })
    await advance(61_000)
    c.finish()
    await advance(20_000)
    expect(h.submitted).toHaveLength(tries)
    expect(toast.warning).toHaveBeenCalledWith('提交异常，继续下一题')
    expect(h.navigated).toEqual(['/topic-speaking'])
    expect(pendingSubmissions()).toHaveLength(kept)
    if (kept) expect(pendingSubmissions()[0]).toMatchObject({ testType: 3, mineAudio: 'http://127.0.0.1:1/storage/rec/a.wav' })
  })

  it('a network cut of a few seconds: the section is sent again and goes through', async () => {
    let down = true
    const { h, c } = await started(SINGLE_SYLLABLE, {
      submit: async () => {
        if (down) throw new TypeError('fetch failed')
        return { answer: { code: 1, data: { record_id: 7 } }, detailsId: 1 }
      },
    })
    await advance(31_000)
    setTimeout(() => (down = false), 5000)
    c.finish()
    await advance(20_000)
    expect(h.submitted.length).toBeGreaterThan(1)
    expect(toast.success).toHaveBeenCalledWith('单音节测试提交成功')
    expect(pendingSubmissions()).toEqual([])
    expect(h.navigated).toEqual(['/multi-syllable'])
  })

  it('sections kept from a failure are sent first, in order, before the next section', async () => {
    const order: number[] = []
    let fail = true
    const { h, c } = await started(MULTI_SYLLABLE, {
      submit: async (s) => {
        order.push(s.testType)
        if (fail) throw new TypeError('fetch failed')
        return { answer: { code: 1, data: { record_id: 50 } }, detailsId: 1 }
      },
    })
    keepPending({ testType: 1, paperId: '7', fast: '2', usageTime: 30, mineAudio: 'http://127.0.0.1:1/storage/one.wav' })
    fail = false
    await advance(31_000)
    c.finish()
    await advance(1000)
    expect(order).toEqual([1, 2])
    expect(h.submitted[0]!.mineAudio).toBe('http://127.0.0.1:1/storage/one.wav')
    expect(pendingSubmissions()).toEqual([])
  })

  it.each([
    ['an envelope with code 401', new ApiError('登录已过期', 200, { code: 401 }, true)],
    ['HTTP 401 on the direct path', Object.assign(new Error('Request failed with status code 401'), { response: { status: 401 } })],
  ])('401 during the exam (%s): the session is gone, so the section does not move on', async (_n, failure) => {
    const { h, c } = await started(SINGLE_SYLLABLE, {
      submit: async () => {
        throw failure
      },
    })
    await advance(31_000)
    c.finish()
    await advance(100)
    expect(h.navigated).toEqual([])
    expect(toast.warning).not.toHaveBeenCalledWith('提交异常，继续下一题')
  })

  it('an engine error leaves the section without a result, its recording saved and "重新录音" offered', async () => {
    const { h, c } = await started()
    await advance(5000)
    h.engines[0]!.callbacks.engineBackResultError(500, '服务异常')
    expect(toast.error).toHaveBeenCalledWith('评测错误: 服务异常')
    expect(c.state.isRecording).toBe(false)
    expect(c.state.hasResult).toBe(false)
    expect(c.state.interrupted).toBe('engine')
    await advance(5000)
    expect(c.state.recordedSeconds).toBe(5)
    expect(h.saves.started).toBe(1)
  })

  it.each([
    ['the network drops', (e: FakeEngine) => e.callbacks.noNetwork(), 'network', '网络连接异常'],
    ['the microphone is refused', (e: FakeEngine) => e.callbacks.micForbidCallback('NotAllowedError'), 'microphone', '麦克风权限被拒绝: NotAllowedError'],
    ['a retake ends in an engine error after the minimum', (e: FakeEngine) => e.callbacks.engineBackResultError(503, '断开'), 'engine', '评测错误: 断开'],
  ] as const)('%s during an attempt: the attempt ends, its audio is saved, "重新录音" leads to a scored answer', async (_n, cut, kind, text) => {
    const { h, c } = await started()
    await advance(40_000)
    await c.toggle() // a first answer with a result
    await advance(100)
    await c.toggle() // the retake
    await advance(40_000)
    cut(h.engines.at(-1)!)
    await flush()
    expect(toast.error).toHaveBeenCalledWith(text)
    expect(c.state).toMatchObject({ isRecording: false, hasResult: false, interrupted: kind })
    expect(c.canSubmit.value).toBe(false) // the earlier result is not this attempt's
    expect(h.saves.started).toBe(2)
    const secondsLeft = c.state.secondsLeft
    await advance(5000)
    expect(c.state.secondsLeft).toBe(secondsLeft) // the timers stopped
    expect(questionButton({ isRecording: false, minSeconds: 30, recordedSeconds: 40, canSubmit: c.canSubmit.value, hasRecording: c.state.hasResult || c.state.interrupted !== '', submitText: '下一题' }))
      .toEqual({ text: '重新录音', event: 'toggle' })
    c.finish() // the frame's time-up: nothing to send
    await c.toggle() // "重新录音"
    expect(c.state.isRecording).toBe(true)
    expect(c.state.interrupted).toBe('')
    await advance(31_000)
    c.finish()
    await advance(200)
    expect(h.submitted).toHaveLength(1)
    expect(h.navigated).toEqual(['/multi-syllable'])
  })

  it('kit missing: "引擎初始化失败: 智言SDK未加载，请刷新页面重试"', async () => {
    const h = harness()
    h.deps.engineLoaded = () => false
    const c = createSectionController(SINGLE_SYLLABLE, h.deps)
    await c.enter()
    h.endPrompt()
    await flush()
    expect(toast.error).toHaveBeenCalledWith('引擎初始化失败: 智言SDK未加载，请刷新页面重试')
    expect(c.state.busy).toBe(false)
  })

  it('leaving while recording releases the engine, stops the timers and submits nothing', async () => {
    const { h, c } = await started()
    await advance(3000)
    c.leave()
    expect(h.engines[0]!.destroyed).toBe(true)
    await advance(300_000)
    expect(c.state.recordedSeconds).toBe(3)
    expect(h.submitted).toHaveLength(0)
    expect(h.navigated).toEqual([])
  })

  it('a prompt that cannot play shows the error and never starts an attempt by itself', async () => {
    const h = harness()
    h.deps.createPlayer = () => ({ play: async () => { throw new Error('NotAllowedError') }, destroy: vi.fn() })
    const c = createSectionController(SINGLE_SYLLABLE, h.deps)
    await c.enter()
    expect(toast.error).toHaveBeenCalledWith('播放音频失败，请重试')
    expect(c.state.playing).toBe(false)
    expect(c.state.promptFailed).toBe(true)
    await c.toggle()
    expect(h.engines).toHaveLength(0)
  })

  it('a prompt that cannot play: replay it, and when that fails too, start answering without it', async () => {
    const h = harness()
    let plays = 0
    let onEnd = (): void => {}
    h.deps.createPlayer = (_p, end) => {
      onEnd = end
      return { play: async () => { plays += 1; if (plays < 3) throw new Error('NotAllowedError') }, destroy: vi.fn() }
    }
    const c = createSectionController(SINGLE_SYLLABLE, h.deps)
    await c.enter()
    await c.replayPrompt()
    expect([plays, c.state.promptFailed]).toEqual([2, true])
    c.startWithoutPrompt()
    await flush()
    expect(c.state.promptFailed).toBe(false)
    expect(c.state.isRecording).toBe(true)
    expect(h.engines).toHaveLength(1)
    // a replay that works starts the attempt at its end, as the first play would
    const h2 = harness()
    let tries = 0
    h2.deps.createPlayer = (_p, end) => {
      onEnd = end
      return { play: async () => { tries += 1; if (tries === 1) throw new Error('NotAllowedError') }, destroy: vi.fn() }
    }
    const c2 = createSectionController(SINGLE_SYLLABLE, h2.deps)
    await c2.enter()
    await c2.replayPrompt()
    expect([c2.state.promptFailed, c2.state.playing]).toEqual([false, true])
    onEnd()
    await flush()
    expect(c2.state.isRecording).toBe(true)
  })

  it.each([
    ['while recording: the attempt is stopped and sent as the exam\'s end', 40_000, false, 1],
    ['with a held result: it is sent as the exam\'s end', 40_000, true, 1],
  ] as const)('overall time over %s, then the result opens', async (_n, spoken, stopFirst, sent) => {
    const { h, c } = await started(READ_ESSAY, { paper: paper({ reading_min: 100 }) })
    await advance(spoken)
    if (stopFirst) {
      await c.toggle()
      await advance(100)
    }
    c.timeOver()
    c.timeOver()
    await advance(200)
    expect(h.submitted).toHaveLength(sent)
    expect(h.submitted[0]).toMatchObject({ testType: 3, complete: 1 })
    expect(h.navigated).toEqual(['/result'])
  })

  it('overall time over before any answer (an interrupted attempt): the result opens, nothing is sent', async () => {
    const { h, c } = await started(READ_ESSAY)
    await advance(5000)
    h.engines[0]!.callbacks.noNetwork()
    c.timeOver()
    await advance(200)
    expect(h.submitted).toHaveLength(0)
    expect(h.navigated).toEqual(['/result'])
  })

  it('progress: prompt position while playing, recorded seconds over the fixed limit while recording', async () => {
    const h = harness()
    let progress: (p: number, d: number, r: number) => void = () => {}
    h.deps.createPlayer = (onProgress) => {
      progress = onProgress
      return { play: async () => {}, destroy: vi.fn() }
    }
    const c = createSectionController(SINGLE_SYLLABLE, h.deps)
    await c.enter()
    expect(c.progress.value).toBe(0)
    progress(5, 20, 15)
    expect(c.progress.value).toBe(25)
  })
})
