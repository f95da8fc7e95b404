// The flow of one spoken section: prompt, attempts on the engine, the final
// result saved and uploaded, the submission, and the way to the next step.
// Everything outside (engine, player, storage, backend, router) comes in as
// dependencies so that the flow can be driven by tests.
import { computed, reactive } from 'vue'
import { toast } from '@/core/feedback/toast'
import { ApiError, isRecord } from '@/core/http/types'
import type { EngineCallbacks, EngineResult, EvaluationRequest, SpeechEngine } from '@/speech/engine'
import type { FullRecordingCollector, RecordingType } from '@/speech/recording'
import type { ExamPaperRecord } from '../shell/examPaper'
import { mergeExamResults } from '../submission/examResults'
import { flushPending, keepPending } from '../submission/pending'
import type { SectionSubmission, SubmissionOutcome } from '../submission/submitSection'
import type { SectionConfig } from './sections'
import { SECTION_TEXT } from './texts'

export interface PromptHandle {
  play(): Promise<void>
  destroy(): void
}

export interface SectionDeps {
  readPaper: () => ExamPaperRecord | null
  setStep: (step: number) => void
  setVolume: (level: number) => void
  createPlayer: (onProgress: (position: number, duration: number, remaining: number) => void, onEnd: () => void) => PromptHandle
  engineLoaded: () => boolean
  createEngine: (callbacks: EngineCallbacks) => SpeechEngine
  startAttempt: (engine: SpeechEngine, request: EvaluationRequest) => void
  releaseEngine: (engine: SpeechEngine, recording: boolean) => void
  resetCollector: () => FullRecordingCollector
  saveAnswer: (file: Blob, type: RecordingType) => Promise<{ address: string }>
  submit: (s: SectionSubmission) => Promise<SubmissionOutcome>
  navigate: (target: string | { path: string; query?: Record<string, string> }) => void
  /** The section's answer was submitted before a reload: it is not asked again. */
  alreadySubmitted?: () => boolean
  /** Notes the section's answer as submitted (or kept for later), for a reload. */
  markSubmitted?: () => void
  /** Waits between two submission tries (a timer in the app). */
  sleep?: (ms: number) => Promise<void>
}

/** How long a submission waits for the answer's save before it sends the engine's copy instead. */
export const SAVE_WAIT_MS = 8000
/** Tries of one submission before it is kept for later, and the pauses between them. */
export const SUBMIT_RETRY_PAUSES_MS = [1500, 3000, 4500] as const

/** Why the last attempt ended without a result. */
export type Interruption = '' | 'network' | 'microphone' | 'engine'

/** What the topic section changes in the shared flow. */
export interface SectionHooks {
  canToggle?: () => boolean
  startLogLine?: string
  extraCallbacks?: () => Partial<EngineCallbacks>
  onAttemptStart?: () => void
  onFinalResult?: (result: EngineResult) => void
  onPromptProgress?: (position: number) => void
  onPromptEnd?: () => void
  extraCanSubmit?: () => boolean
  /** `auto`: sent without asking (the overall time is over). */
  submit?: (auto?: boolean) => Promise<void>
}

export interface SectionState {
  title: string
  paper: ExamPaperRecord | null
  minSeconds: number
  maxSeconds: number
  isRecording: boolean
  busy: boolean
  secondsLeft: number
  recordedSeconds: number
  hasResult: boolean
  playing: boolean
  promptFinished: boolean
  promptDuration: number
  promptRemaining: number
  lastResult: EngineResult | null
  uploadedAddress: string
  recordId: unknown
  autoSubmitPending: boolean
  left: boolean
  /** The last attempt ended without a result; its recording is saved and "重新录音" is offered. */
  interrupted: Interruption
  /** The prompt could not play: replay it, or start without it. */
  promptFailed: boolean
  /** A submission of this section is on its way (or done): nothing more is sent. */
  submitting: boolean
  submitted: boolean
  /** The overall exam time is over: what is on screen is sent as the exam's end and the result opens. */
  examOver: boolean
}

/** A 401 answer: the API client has ended the session and is reloading on the sign-in page. */
export function isSessionExpiry(failure: unknown): boolean {
  if (failure instanceof ApiError) return failure.status === 401 || (isRecord(failure.body) && failure.body.code === 401)
  const response = isRecord(failure) && isRecord(failure.response) ? failure.response : null
  return response?.status === 401
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e))
const usable = (a: string): boolean => a !== '' && !a.includes('undefined')

export function createSectionController(config: SectionConfig, deps: SectionDeps, hooks: SectionHooks = {}) {
  const state = reactive<SectionState>({
    title: config.defaultTitle,
    paper: null,
    minSeconds: config.minDuration,
    maxSeconds: config.timeLimit,
    isRecording: false,
    busy: false,
    secondsLeft: config.timeLimit,
    recordedSeconds: 0,
    hasResult: false,
    playing: false,
    promptFinished: false,
    promptDuration: 0,
    promptRemaining: 0,
    lastResult: null,
    uploadedAddress: '',
    recordId: null,
    autoSubmitPending: false,
    left: false,
    interrupted: '',
    promptFailed: false,
    submitting: false,
    submitted: false,
    examOver: false,
  })
  let engine: SpeechEngine | null = null
  let player: PromptHandle | null = null
  let collector: FullRecordingCollector | null = null
  let countdown: ReturnType<typeof setInterval> | null = null
  let elapsed: ReturnType<typeof setInterval> | null = null
  let attemptStart = 0
  // Every attempt has its number; a save or result of an earlier attempt never
  // touches the state of a later one.
  let attemptNo = 0
  let stopRequested = false
  let saving: Promise<void> | null = null
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)))
  // The step is the section's from its creation on, before the exam frame
  // inside it starts the overall clock.
  deps.setStep(config.step)

  const canSubmit = computed(
    () => state.hasResult && state.lastResult !== null && state.recordedSeconds >= state.minSeconds && state.promptFinished && (hooks.extraCanSubmit?.() ?? true),
  )
  const mode = computed<'playing' | 'recording'>(() => (state.playing ? 'playing' : 'recording'))
  const progress = computed(() => {
    if (state.playing) {
      return state.promptDuration > 0 ? ((state.promptDuration - state.promptRemaining) / state.promptDuration) * 100 : 0
    }
    return (state.recordedSeconds / config.timeLimit) * 100
  })

  function stopCountdown(): void {
    if (countdown !== null) clearInterval(countdown)
    countdown = null
  }
  function stopElapsed(): void {
    if (elapsed !== null) clearInterval(elapsed)
    elapsed = null
  }
  function startCountdown(): void {
    stopCountdown()
    countdown = setInterval(() => {
      if (state.secondsLeft > 0) state.secondsLeft -= 1
      if (state.secondsLeft > 0) return
      stopCountdown()
      if (state.isRecording) {
        state.autoSubmitPending = true
        stopRequested = true
        try {
          engine?.stopRecord()
        } catch (e) {
          console.error('❌ 录音操作失败:', e)
        }
        stopElapsed()
        toast.warning(SECTION_TEXT.timeUp)
      }
    }, 1000)
  }
  function startElapsed(): void {
    stopElapsed()
    attemptStart = Date.now()
    elapsed = setInterval(() => {
      state.recordedSeconds = Math.floor((Date.now() - attemptStart) / 1000)
    }, 1000)
  }

  /** Stops the attempt's collector and saves what it holds; only that attempt's state takes the address. */
  function saveAttempt(no: number): Promise<void> {
    const own = collector
    collector = null
    const run = (async () => {
      const file = await own?.stopRecording()
      if (!file) return
      const saved = await deps.saveAnswer(file, config.recordingType)
      if (no === attemptNo && saved.address) state.uploadedAddress = saved.address
    })().catch((e) => console.error('保存录音失败:', e))
    saving = run
    return run
  }

  async function onFinalResult(result: EngineResult): Promise<void> {
    const no = attemptNo
    state.lastResult = result
    console.log('📈 评测结果已更新:', result)
    hooks.onFinalResult?.(result)
    state.isRecording = false
    stopRequested = false
    state.hasResult = true
    state.interrupted = ''
    stopElapsed()
    stopCountdown()
    // The save starts before the submission, which waits for it (bounded).
    const saved = saveAttempt(no)
    if (state.autoSubmitPending && !state.left) {
      state.autoSubmitPending = false
      void submit(state.examOver)
    }
    await saved
    if (!state.left && no === attemptNo) toast.success(SECTION_TEXT.recordDone)
  }

  /** The attempt ended without a result: keep its recording, show why, offer "重新录音". */
  function interrupt(kind: Exclude<Interruption, ''>): void {
    if (state.left) return
    state.isRecording = false
    stopRequested = false
    state.autoSubmitPending = false
    stopElapsed()
    stopCountdown()
    if (engine && kind !== 'engine') {
      // The kit has ended its run; a fresh engine (and microphone) for the retake.
      deps.releaseEngine(engine, false)
      engine = null
    }
    state.interrupted = kind
    if (collector) void saveAttempt(attemptNo)
  }

  function makeEngine(): boolean {
    if (!deps.engineLoaded()) {
      toast.error(SECTION_TEXT.engineFailed + SECTION_TEXT.kitMissing)
      return false
    }
    try {
      engine = deps.createEngine({
        micForbidCallback: (cause) => {
          toast.error(SECTION_TEXT.micForbidden + String(cause))
          interrupt('microphone')
        },
        engineFirstInitFail: (_code, message) => toast.error(SECTION_TEXT.initFailed + String(message)),
        engineBackResultWarning: (_code, message) => toast.warning(SECTION_TEXT.warningPrefix + String(message)),
        engineBackResultError: (_code, message) => {
          toast.error(SECTION_TEXT.evalError + String(message))
          interrupt('engine')
        },
        noNetwork: () => {
          toast.error(SECTION_TEXT.noNetwork)
          interrupt('network')
        },
        micVolumeCallback: (level) => deps.setVolume(Math.min(Math.round(level), 100)),
        recorderBlob: (chunk) => collector?.addAudioChunk(chunk),
        engineBackResultDone: (result) => void onFinalResult(result),
        ...(hooks.extraCallbacks?.() ?? {}),
      } as EngineCallbacks)
      console.log('✅ 智言引擎创建完成')
      return true
    } catch (e) {
      engine = null
      toast.error(SECTION_TEXT.engineFailed + messageOf(e))
      return false
    }
  }

  async function toggle(): Promise<void> {
    if (state.busy || state.left || state.submitting || state.submitted) return
    if (state.isRecording && stopRequested) return
    if (hooks.canToggle && !hooks.canToggle()) return
    if (!state.promptFinished) {
      toast.warning(SECTION_TEXT.waitForPrompt)
      return
    }
    state.busy = true
    try {
      if (!engine && !makeEngine()) return
      try {
        if (state.isRecording) {
          stopRequested = true
          engine!.stopRecord()
          stopElapsed()
          stopCountdown()
        } else {
          attemptNo += 1
          stopRequested = false
          state.lastResult = null
          state.hasResult = false
          state.interrupted = ''
          state.uploadedAddress = ''
          saving = null
          state.recordedSeconds = 0
          hooks.onAttemptStart?.()
          collector = deps.resetCollector()
          collector.startRecording()
          const request = config.request(state.paper)
          console.log(hooks.startLogLine ?? '🎤 开始录音，参数:', request)
          deps.startAttempt(engine!, request)
          state.isRecording = true
          startCountdown()
          startElapsed()
        }
      } catch (e) {
        console.error('❌ 录音操作失败:', e)
        toast.error(SECTION_TEXT.recordFailed)
      }
    } finally {
      state.busy = false
    }
  }

  /** The frame's "下一题" (from the minimum on) or its time-up at the maximum. */
  function finish(): void {
    if (state.submitting || state.submitted || state.left) return
    if (state.isRecording) {
      if (stopRequested) return
      state.autoSubmitPending = true
      void toggle()
    } else if (state.hasResult) void submit()
  }

  /** The addresses once the attempt's save has finished, or after SAVE_WAIT_MS without it. */
  async function savedAddresses(): Promise<{ zy: string; mine: string }> {
    if (saving) {
      let timer: ReturnType<typeof setTimeout> | undefined
      await Promise.race([saving, new Promise<void>((r) => (timer = setTimeout(r, SAVE_WAIT_MS)))])
      clearTimeout(timer)
    }
    return addresses()
  }

  /** Sends one section: first what is kept from earlier failures, then this one, tried a few times. */
  async function sendWithRetries(s: SectionSubmission): Promise<SubmissionOutcome> {
    await flushPending(deps.submit, keepRecordId)
    let lastFailure: unknown
    for (let i = 0; i <= SUBMIT_RETRY_PAUSES_MS.length; i++) {
      if (i > 0) await sleep(SUBMIT_RETRY_PAUSES_MS[i - 1]!)
      try {
        return await deps.submit(s)
      } catch (failure) {
        if (isSessionExpiry(failure) || failure instanceof Error && failure.name === 'SubmissionRefused') throw failure
        lastFailure = failure
      }
    }
    throw lastFailure
  }

  function addresses(): { zy: string; mine: string } {
    const zy = typeof state.lastResult?.audioUrl === 'string' ? state.lastResult.audioUrl : ''
    const mine = usable(state.uploadedAddress) ? state.uploadedAddress : zy
    return { zy, mine }
  }

  function keepRecordId(_s: SectionSubmission, outcome: SubmissionOutcome): void {
    const data = outcome.answer.data as Record<string, unknown> | undefined
    if (data && data.record_id !== undefined && data.record_id !== null) mergeExamResults({ record_id: data.record_id })
  }

  const paperField = (key: 'paper_id' | 'fast'): unknown => (state.paper ? state.paper[key] : undefined)

  async function baseSubmit(): Promise<void> {
    // At the end of the overall time the section's minimum no longer applies: what there is, is sent.
    if (!canSubmit.value && !(state.examOver && state.lastResult)) {
      toast.warning(SECTION_TEXT.tooShort)
      return
    }
    if (!state.lastResult) {
      toast.warning(SECTION_TEXT.resultNotReady)
      return
    }
    if (state.submitting || state.submitted) return
    state.submitting = true
    console.log('提交录音，评测结果:', state.lastResult)
    const fast = paperField('fast')
    const { zy, mine } = await savedAddresses()
    const submission: SectionSubmission = {
      testType: config.testType,
      paperId: paperField('paper_id'),
      testId: state.paper ? config.testId(state.paper) : '',
      fast: fast === undefined || fast === null || fast === '' ? '2' : fast,
      usageTime: config.timeLimit - state.secondsLeft,
      payload: state.lastResult,
      mineAudio: mine,
      zyAudioUrl: zy,
      ...(state.examOver ? { complete: 1 } : {}),
    }
    try {
      const outcome = await sendWithRetries(submission)
      const data = outcome.answer.data as Record<string, unknown> | undefined
      if (data && data.record_id !== undefined && data.record_id !== null) state.recordId = data.record_id
      keepRecordId(submission, outcome)
      state.submitted = true
      deps.markSubmitted?.()
      toast.success(config.successMessage)
      if (!state.left) deps.navigate(nextStep())
    } catch (failure) {
      // An expired session has already sent the page to sign-in: there is no next step to go to.
      if (isSessionExpiry(failure)) {
        state.submitting = false
        return
      }
      // Refused by the backend: sending it again would be refused again.
      if (!(failure instanceof Error && failure.name === 'SubmissionRefused')) keepPending(submission)
      state.submitted = true
      deps.markSubmitted?.()
      toast.warning(SECTION_TEXT.submitFailedNext)
      if (!state.left) deps.navigate(nextStep())
    } finally {
      state.submitting = false
    }
  }

  const submit = (auto = false): Promise<void> => (hooks.submit ? hooks.submit(auto) : baseSubmit())
  const nextStep = (): string => (state.examOver ? '/result' : config.nextRoute)

  /**
   * The overall time is over: a running attempt is stopped and its result sent
   * as the exam's end, a held result is sent, and the result screen opens.
   */
  function timeOver(): void {
    if (state.left || state.examOver) return
    state.examOver = true
    if (state.submitting || state.submitted) return // the running submission opens the result
    if (state.isRecording) {
      state.autoSubmitPending = true
      if (!stopRequested) void toggle()
    } else if (state.hasResult && state.lastResult) void submit(true)
    else deps.navigate('/result')
  }

  async function enter(): Promise<void> {
    if (deps.alreadySubmitted?.()) {
      // Reloaded after this section's submission: on to the next one.
      state.submitted = true
      deps.navigate(config.nextRoute)
      return
    }
    const paper = deps.readPaper()
    state.paper = paper
    if (paper) {
      state.title = config.title(paper) || config.defaultTitle
      const min = config.min(paper)
      const max = config.max(paper)
      if (min > 0) state.minSeconds = min
      if (max > 0) state.maxSeconds = max
    }
    state.promptRemaining = 0
    player = deps.createPlayer(
      (position, duration, remaining) => {
        state.promptDuration = duration
        state.promptRemaining = remaining
        hooks.onPromptProgress?.(position)
      },
      () => {
        state.playing = false
        state.promptFinished = true
        state.promptRemaining = 0
        if (state.left) return
        if (hooks.onPromptEnd) hooks.onPromptEnd()
        else {
          toast.success(SECTION_TEXT.promptDone)
          void toggle()
        }
      },
    )
    await playPrompt()
  }

  async function playPrompt(): Promise<void> {
    state.promptFailed = false
    state.playing = true
    try {
      await player?.play()
    } catch (e) {
      console.error('播放音频失败:', e)
      state.playing = false
      state.promptFailed = true
      toast.error(SECTION_TEXT.promptFailed)
    }
  }

  /** After a prompt that could not play: the learner has heard enough and starts answering. */
  function startWithoutPrompt(): void {
    if (!state.promptFailed || state.left) return
    state.promptFailed = false
    state.playing = false
    state.promptFinished = true
    state.promptRemaining = 0
    player?.destroy()
    player = null
    if (hooks.onPromptEnd) hooks.onPromptEnd()
    else void toggle()
  }

  function leave(): void {
    state.left = true
    stopCountdown()
    stopElapsed()
    if (engine) {
      deps.releaseEngine(engine, state.isRecording)
      console.log('✅ 引擎已销毁')
      engine = null
    }
    player?.destroy()
    player = null
  }

  return {
    state, canSubmit, mode, progress, enter, toggle, finish, submit, baseSubmit, addresses, savedAddresses, sendWithRetries,
    replayPrompt: playPrompt, startWithoutPrompt, timeOver, nextStep, leave, config,
  }
}

export type SectionController = ReturnType<typeof createSectionController>
