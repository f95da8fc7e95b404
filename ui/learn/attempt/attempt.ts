// One spoken attempt at a time, shared by practice, special and daily
// practice: start, stop, cancel and judge, each attempt bound to the item it
// was recorded for. The phases make the rules hold by construction:
// - only an idle controller starts (a second click while stopping or judging
//   starts nothing, so the engine is never asked to start while busy);
// - cancel() in any phase discards the attempt: a late engine result or a late
//   judging answer of a discarded attempt never reaches the screen;
// - a refused microphone, a lost network or an engine error end the attempt
//   visibly (`ended`) and leave the controller idle, ready to start again.
import { ref } from 'vue'
import { createEngine, createEngineCallbacks, isEngineLoaded, releaseEngine, startAttempt } from '@/speech/engine'
import type { EngineCallbacks, EngineResult, EvaluationRequest, SpeechEngine } from '@/speech/engine'
import { ATTEMPT_TEXTS } from './texts'

export const MIN_RECORDING_SECONDS = 10
export const MAX_RECORDING_SECONDS = 240

export type AttemptPhase = 'idle' | 'recording' | 'stopping' | 'judging'
export type StartProblem = { kind: 'missing' } | { kind: 'init'; message: string } | { kind: 'start' } | { kind: 'busy' }

/** What the judge of one attempt gets: the item it was recorded for, and whether it still counts. */
export interface FinishedAttempt<Item> {
  item: Item
  result: EngineResult
  elapsed: number
  /** False once the attempt was cancelled, superseded or the screen closed: show nothing then. */
  isCurrent: () => boolean
}

export interface AttemptOptions<Item> {
  /** The screen's own toasts for the kit's events (texts differ per screen). */
  callbacks?: Partial<Pick<EngineCallbacks, 'micForbidCallback' | 'engineFirstInitFail' | 'engineBackResultError' | 'noNetwork'>>
  /** Judges a finished attempt; the controller is 'judging' until it settles. */
  judge: (attempt: FinishedAttempt<Item>) => Promise<void>
  /** Called when the recording reaches the maximum length, before it is stopped. */
  onLimit?: () => void
  /** Logged when releasing the engine fails. */
  destroyFailedText?: string
}

export function useAttempt<Item>(options: AttemptOptions<Item>) {
  const phase = ref<AttemptPhase>('idle')
  const item = ref<Item | null>(null) as { value: Item | null }
  const elapsed = ref(0)
  const volume = ref(0)
  /** Why the last attempt ended by itself (empty while none did). */
  const ended = ref('')
  let engine: SpeechEngine | null = null
  let timer: ReturnType<typeof setInterval> | null = null
  let startedAt = 0
  // Every start and every discard moves the serial on: events carry the serial
  // of the attempt they belong to.
  let serial = 0
  let closed = false

  const stopTicking = (): void => {
    if (timer) clearInterval(timer)
    timer = null
  }

  function toIdle(): void {
    stopTicking()
    phase.value = 'idle'
    volume.value = 0
  }

  /** Ends the running attempt by itself (engine, network, microphone), visibly. */
  function endWith(text: string): void {
    if (phase.value === 'idle') return
    const wasRecording = phase.value === 'recording'
    serial++
    ended.value = text
    if (wasRecording) abortEngine()
    toIdle()
  }

  function abortEngine(): void {
    try {
      if (typeof engine?.cancelRecord === 'function') engine.cancelRecord()
      else engine?.stopRecord()
    } catch (failure) {
      console.error('[attempt] cancelRecord failed:', failure)
    }
  }

  function ensureEngine(): StartProblem | null {
    if (engine) return null
    if (!isEngineLoaded()) return { kind: 'missing' }
    const own = options.callbacks ?? {}
    try {
      engine = createEngine(
        createEngineCallbacks({
          micForbidCallback: (reason) => {
            own.micForbidCallback?.(reason)
            endWith(ATTEMPT_TEXTS.micUnavailable)
          },
          engineFirstInitFail: (code, message) => {
            own.engineFirstInitFail?.(code, message)
            endWith(ATTEMPT_TEXTS.engineFailed)
          },
          engineBackResultError: (code, message) => {
            own.engineBackResultError?.(code, message)
            endWith(ATTEMPT_TEXTS.engineFailed)
          },
          engineBackResultWarning: () => undefined,
          noNetwork: () => {
            own.noNetwork?.()
            endWith(ATTEMPT_TEXTS.networkLost)
          },
          recorderBlob: () => undefined,
          micVolumeCallback: (level: number) => {
            volume.value = Math.min(100, Math.round(Number(level) || 0))
          },
          engineBackResultDone: (result: EngineResult) => void finished(result),
        }),
      )
      return null
    } catch (failure) {
      return { kind: 'init', message: failure instanceof Error ? failure.message : String(failure) }
    }
  }

  /** Starts an attempt for `forItem`; answers why not when nothing started. */
  function start(forItem: Item, request: EvaluationRequest): StartProblem | null {
    if (closed || phase.value !== 'idle') return { kind: 'busy' }
    const problem = ensureEngine()
    if (problem) return problem
    try {
      startAttempt(engine!, request)
    } catch (failure) {
      console.error('[attempt] startRecord failed:', failure)
      return { kind: 'start' }
    }
    serial++
    item.value = forItem
    ended.value = ''
    phase.value = 'recording'
    elapsed.value = 0
    volume.value = 0
    startedAt = Date.now()
    stopTicking()
    timer = setInterval(() => {
      elapsed.value = Math.min(MAX_RECORDING_SECONDS, Math.floor((Date.now() - startedAt) / 1000))
      if (elapsed.value >= MAX_RECORDING_SECONDS && phase.value === 'recording') {
        options.onLimit?.()
        stop()
      }
    }, 1000)
    return null
  }

  /** Ends the recording normally: the engine's result is judged. Only while recording. */
  function stop(): boolean {
    if (phase.value !== 'recording') return false
    stopTicking()
    phase.value = 'stopping'
    try {
      engine?.stopRecord()
    } catch (failure) {
      console.error('[attempt] stopRecord failed:', failure)
      endWith(ATTEMPT_TEXTS.engineFailed)
    }
    return true
  }

  /** Discards the attempt in any phase: its result and its judgement are ignored. */
  function cancel(): void {
    if (phase.value === 'idle') return
    if (phase.value === 'recording') abortEngine()
    serial++
    elapsed.value = 0
    toIdle()
  }

  async function finished(result: EngineResult): Promise<void> {
    if (closed) return
    // A result is only awaited while recording (the engine may end by itself) or stopping.
    if (phase.value !== 'recording' && phase.value !== 'stopping') return
    stopTicking()
    phase.value = 'judging'
    const mine = serial
    const isCurrent = (): boolean => !closed && serial === mine
    try {
      await options.judge({ item: item.value as Item, result, elapsed: elapsed.value, isCurrent })
    } catch (failure) {
      console.error('[attempt] judging failed:', failure)
      if (isCurrent()) ended.value = ATTEMPT_TEXTS.judgeFailed
    } finally {
      if (isCurrent()) toIdle()
    }
  }

  /** The screen is left: later results are ignored and the engine is destroyed. */
  function release(): void {
    closed = true
    const running = phase.value === 'recording'
    serial++
    toIdle()
    try {
      releaseEngine(engine, running)
    } catch (failure) {
      console.error(options.destroyFailedText ?? '销毁评测引擎失败:', failure)
    }
    engine = null
  }

  const busy = (): boolean => phase.value !== 'idle'

  return { phase, item, elapsed, volume, ended, ensureEngine, start, stop, cancel, release, busy }
}

export type AttemptController<Item> = ReturnType<typeof useAttempt<Item>>

/** The recording's address in an engine result: its `audioUrl`, else the one in its `data`. */
export function audioUrlOf(result: EngineResult | null | undefined): string {
  if (!result) return ''
  if (typeof result.audioUrl === 'string' && result.audioUrl) return result.audioUrl
  const inner = result.data?.audioUrl
  return typeof inner === 'string' ? inner : ''
}
