import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useExamStore } from '../store'
import { litBlocks, levelFromBytes, overallTimeText, panelBand, micBand, questionButton, shownRecordedSeconds, TimeUpSignal } from './clock'
import { buildExamPaper, numberOr0 } from './examPaper'
import { ensureSelectedPaper, getSelectedPaper, pickRandomPaper, SELECTED_PAPER_KEY, useGivenPaper } from './paperChooser'
import { photoRetryAddress } from './photo'

const toast = vi.hoisted(() => ({ warning: vi.fn(), info: vi.fn(), error: vi.fn(), success: vi.fn() }))
vi.mock('@/core/feedback/toast', () => ({ toast, confirmWarning: vi.fn() }))
import { onExamTimeOver, startExamClock } from './examClock'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

describe('exam store countdown', () => {
  afterEach(() => vi.useRealTimers())
  it('ticks every second, never below 0; a second start does not double the pace; reset stops it', () => {
    vi.useFakeTimers()
    const exam = useExamStore()
    exam.setTotalRemainingTime(3)
    exam.startTotalTimeTimer()
    exam.startTotalTimeTimer()
    vi.advanceTimersByTime(1000)
    expect(exam.totalRemainingTime).toBe(2)
    vi.advanceTimersByTime(5000)
    expect(exam.totalRemainingTime).toBe(0)
    exam.setTotalRemainingTime(10)
    exam.resetExam()
    vi.advanceTimersByTime(3000)
    expect(exam.totalRemainingTime).toBe(0)
    expect(exam.examStatus).toBe('not_started')
    expect(exam.currentStep).toBe(1)
  })

  it('with 1 s left the next tick completes the exam, warns and goes home', async () => {
    vi.useFakeTimers()
    const router = { push: vi.fn(async () => undefined) }
    const exam = useExamStore()
    exam.setExamStatus('in_progress')
    exam.setCurrentStep(6)
    exam.setTotalRemainingTime(1)
    const stop = startExamClock(router as never)
    vi.advanceTimersByTime(1000)
    await nextTick()
    expect(exam.examStatus).toBe('completed')
    expect(toast.warning).toHaveBeenCalledWith('考试时间已结束，考试自动完成')
    expect(router.push).toHaveBeenCalledWith('/')
    vi.advanceTimersByTime(3000)
    expect(exam.totalRemainingTime).toBe(0)
    stop()
  })

  it('with a section on screen the end of time is its to handle (it submits and opens the result), not home', async () => {
    vi.useFakeTimers()
    const router = { push: vi.fn(async () => undefined) }
    const exam = useExamStore()
    exam.setExamStatus('in_progress')
    exam.setCurrentStep(7)
    exam.setTotalRemainingTime(1)
    const handler = vi.fn()
    const release = onExamTimeOver(handler)
    const stop = startExamClock(router as never)
    vi.advanceTimersByTime(1000)
    await nextTick()
    expect(handler).toHaveBeenCalledTimes(1)
    expect(router.push).not.toHaveBeenCalled()
    expect(exam.examStatus).toBe('completed')
    release()
    stop()
  })

  it('a fresh exam gets 1200 s; the countdown starts only on the way from step 4 to 5', async () => {
    vi.useFakeTimers()
    const exam = useExamStore()
    const stop = startExamClock({ push: vi.fn() } as never)
    expect([exam.examStatus, exam.totalRemainingTime]).toEqual(['in_progress', 1200])
    vi.advanceTimersByTime(3000)
    expect(exam.totalRemainingTime).toBe(1200)
    exam.setCurrentStep(4)
    await nextTick()
    exam.setCurrentStep(5)
    await nextTick()
    vi.advanceTimersByTime(2000)
    expect(exam.totalRemainingTime).toBe(1198)
    stop()
    vi.advanceTimersByTime(2000)
    expect(exam.totalRemainingTime).toBe(1198)
  })

  it('after a completed exam without reset: header shows 20:00 and no countdown runs', () => {
    vi.useFakeTimers()
    const exam = useExamStore()
    exam.setExamStatus('completed')
    exam.setCurrentStep(7)
    exam.setTotalRemainingTime(0)
    const stop = startExamClock({ push: vi.fn() } as never)
    vi.advanceTimersByTime(2000)
    expect(exam.examStatus).toBe('completed')
    expect(overallTimeText(exam.currentStep, exam.examStatus, exam.totalRemainingTime)).toBe('总时间 20:00')
    stop()
  })
})

describe('header and panel rules', () => {
  it.each([
    [4, 'in_progress', 1100, '总时间 20:00'],
    [5, 'in_progress', 65, '总时间剩余 01:05'],
    [8, 'not_started', 65, '总时间 20:00'],
  ] as const)('step %i, %s, %i s → %s', (step, status, left, text) => expect(overallTimeText(step, status, left)).toBe(text))

  it('bands and blocks', () => {
    expect([micBand(29), micBand(30), micBand(59), micBand(60)]).toEqual(['low', 'mid', 'mid', 'high'])
    expect([panelBand(29), panelBand(69), panelBand(70)]).toEqual(['low', 'mid', 'high'])
    expect([litBlocks(-5), litBlocks(4), litBlocks(5), litBlocks(100), litBlocks(250)]).toEqual([0, 0, 1, 10, 10])
    expect(levelFromBytes(new Uint8Array(128).fill(255))).toBe(100)
    expect(levelFromBytes(new Uint8Array([0, 51]))).toBe(10)
  })
})

describe('question frame rules', () => {
  const base = { isRecording: false, minSeconds: 0, recordedSeconds: 0, canSubmit: false, hasRecording: false, submitText: '下一题' }
  it.each([
    ['recording past the minimum', { isRecording: true, minSeconds: 30, recordedSeconds: 30 }, { text: '下一题', event: 'next' }],
    ['recording with minSeconds 0 shows nothing', { isRecording: true, recordedSeconds: 50 }, null],
    ['can submit', { canSubmit: true }, { text: '下一题', event: 'submit' }],
    ['has a recording', { hasRecording: true }, { text: '重新录音', event: 'toggle' }],
    ['nothing', {}, null],
  ])('%s', (_n, input, expected) => expect(questionButton({ ...base, ...input })).toEqual(expected))

  it('recorded seconds shown rounded down, clamped', () => {
    expect([shownRecordedSeconds(-3, 0), shownRecordedSeconds(7.9, 0), shownRecordedSeconds(250, 240)]).toEqual([0, 7, 240])
  })

  it('time-up once per recording, again after a new recording starts at 0', () => {
    const s = new TimeUpSignal()
    const fired = [
      s.update(true, 0, 3), s.update(true, 3, 3), s.update(true, 4, 3), s.update(false, 4, 3),
      s.update(true, 0, 3), s.update(true, 3, 3),
    ]
    expect(fired).toEqual([false, true, false, false, false, true])
    expect(new TimeUpSignal().update(true, 500, 0)).toBe(false)
  })

  it('photo: one retry on the storage host for a media CDN address', () => {
    expect(photoRetryAddress('https://cdn.example/a.png', false, 'https://cdn.example', 'https://store.example')).toBe('https://store.example/a.png')
    expect(photoRetryAddress('https://store.example/a.png', true, 'https://cdn.example', 'https://store.example')).toBe('')
    expect(photoRetryAddress('https://other/a.png', false, 'https://cdn.example', 'https://store.example')).toBe('')
  })
})

describe('paper chooser', () => {
  const answer = (lists: unknown, code = 1) => async () => ({ code, msg: code === 1 ? '成功' : '失败', data: { lists } })
  it('chooses the only unlocked paper; with all locked it chooses among all', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const papers = [{ id: 1, lock: 1 }, { id: 2, lock: 1 }, { id: 3, lock: 0 }]
    for (const r of [0, 0.5, 0.99]) expect((await pickRandomPaper(answer(papers), () => r))?.id).toBe(3)
    expect(JSON.parse(localStorage.getItem(SELECTED_PAPER_KEY)!).id).toBe(3)
    const locked = papers.map((p) => ({ ...p, lock: 1 }))
    const seen = new Set<unknown>()
    for (const r of [0, 0.4, 0.99]) seen.add((await pickRandomPaper(answer(locked), () => r))?.id)
    expect([...seen].sort()).toEqual([1, 2, 3])
  })

  it('an empty or failed list, or a thrown request, gives nothing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await pickRandomPaper(answer([]))).toBeNull()
    expect(await pickRandomPaper(answer([{ id: 1 }], 0))).toBeNull()
    expect(await pickRandomPaper(answer('not a list'))).toBeNull()
    expect(await pickRandomPaper(async () => Promise.reject(new Error('offline')))).toBeNull()
    expect(localStorage.getItem(SELECTED_PAPER_KEY)).toBeNull()
  })

  it('a stored paper with id "" (or broken JSON) counts as absent, so a new one is chosen', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem(SELECTED_PAPER_KEY, JSON.stringify({ id: '', fast: 2 }))
    expect(getSelectedPaper()).toBeNull()
    const request = vi.fn(answer([{ id: 9, lock: 0 }]))
    expect((await ensureSelectedPaper(request))?.id).toBe(9)
    localStorage.setItem(SELECTED_PAPER_KEY, '{broken')
    expect(getSelectedPaper()).toBeNull()
    localStorage.setItem(SELECTED_PAPER_KEY, JSON.stringify({ id: 4 }))
    request.mockClear()
    expect((await ensureSelectedPaper(request))?.id).toBe(4)
    expect(request).not.toHaveBeenCalled()
  })

  it('a given paper id: kept when it matches, else stored with fast 2', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    useGivenPaper('12')
    expect(JSON.parse(localStorage.getItem(SELECTED_PAPER_KEY)!)).toEqual({ id: '12', fast: 2 })
    localStorage.setItem(SELECTED_PAPER_KEY, JSON.stringify({ id: 12, fast: '5', title: 'x' }))
    useGivenPaper('12')
    expect(JSON.parse(localStorage.getItem(SELECTED_PAPER_KEY)!)).toEqual({ id: 12, fast: '5', title: 'x' })
    useGivenPaper('13')
    expect(JSON.parse(localStorage.getItem(SELECTED_PAPER_KEY)!)).toEqual({ id: '13', fast: '5', title: 'x' })
  })
})

describe('exam paper record', () => {
  const c = (text: string, pinyin: string, level: unknown = 0) => ({ text, pinyin, confidence_level: level })
  const details = {
    monosyllable: { id: 11, words: [[c('八', 'bā')], [], [c('爸', 'bà'), c('x', 'x')]], audio_min_mock: '30', audio_max_mock: 'abc' },
    polysyllabic: { id: 12, words: [[c('朋', 'péng'), c('友', 'you')]], audio_min_mock: 20, audio_max_mock: 150 },
    reading: { id: 13, words: [[c('春', 'chūn'), c('，', '')]], standard_audio: 'http://m/r.mp3', paper_result: '春，' },
    proposition: { words: [[c('我', 'wǒ')]], paper_proposition: [{ id: 5, title: '我的朋友', special_reminder: '' }] },
    monosyllable_title: '一、读单音节字词', reading_title: '三、朗读短文',
  }
  it('is built field by field from the details', () => {
    const r = buildExamPaper(details, { id: 7, fast: undefined })
    expect(r.monosyllable).toEqual([c('八', 'bā'), c('', ''), c('爸', 'bà')])
    expect(r.polysyllabic).toEqual([[c('朋', 'péng'), c('友', 'you')]])
    expect([r.monosyllable_min, r.monosyllable_max, r.polysyllabic_max]).toEqual([30, 0, 150])
    expect([r.reading_min, r.proposition_max]).toEqual([0, 0])
    expect([r.monosyllable_id, r.reading_id, r.proposition_id]).toEqual([11, 13, ''])
    expect(r.propositionTitles).toEqual([{ id: 5, title: '我的朋友', special_reminder: '' }])
    expect(r.reading_audio).toBe('http://m/r.mp3')
    expect(r.reading_paper_result).toBe('春，')
    expect([r.monosyllable_title, r.polysyllabic_title]).toEqual(['一、读单音节字词', ''])
    expect([r.paper_id, r.fast]).toEqual(['7', '2'])
  })
  it('survives an empty or odd answer', () => {
    const r = buildExamPaper(null, null)
    expect(r.monosyllable).toEqual([])
    expect(r.paper_id).toBe('')
    expect(numberOr0(NaN)).toBe(0)
    expect(numberOr0(' ')).toBe(0)
  })
})
