// One engine per screen, created on the first recording: start, stop and
// cancel an attempt, tick the elapsed seconds, and release on leaving. The
// screens decide what each event means to the learner.
import { ref } from 'vue'
import { createEngine, createEngineCallbacks, isEngineLoaded, releaseEngine, startAttempt } from '@/speech/engine'
import type { EngineCallbacks, EngineResult, EvaluationRequest, SpeechEngine } from '@/speech/engine'

export const MIN_RECORDING_SECONDS = 10
export const MAX_RECORDING_SECONDS = 240

export type EngineProblem = { kind: 'missing' } | { kind: 'init'; message: string }

export function useEngineRecorder(callbacks: Partial<EngineCallbacks>, onLimit: () => void) {
  const recording = ref(false)
  const elapsed = ref(0)
  const volume = ref(0)
  let engine: SpeechEngine | null = null
  let timer: ReturnType<typeof setInterval> | null = null
  let startedAt = 0
  let cancelled = false
  let closed = false

  const stopTicking = (): void => {
    if (timer) clearInterval(timer)
    timer = null
  }

  /** The engine, created on first use; a problem when the kit is missing or construction throws. */
  function ensureEngine(): EngineProblem | null {
    if (engine) return null
    if (!isEngineLoaded()) return { kind: 'missing' }
    try {
      engine = createEngine(
        createEngineCallbacks({
          ...callbacks,
          micVolumeCallback: (level: number) => {
            volume.value = Math.min(100, Math.round(Number(level) || 0))
            callbacks.micVolumeCallback?.(level)
          },
          engineBackResultDone: (result: EngineResult) => {
            if (closed) return
            if (cancelled) {
              cancelled = false
              return
            }
            callbacks.engineBackResultDone?.(result)
          },
        }),
      )
      return null
    } catch (failure) {
      return { kind: 'init', message: failure instanceof Error ? failure.message : String(failure) }
    }
  }

  /** Starts an attempt; throws when the engine refuses to start. */
  function start(request: EvaluationRequest): void {
    if (!engine) throw new Error('no engine')
    cancelled = false
    startAttempt(engine, request)
    recording.value = true
    elapsed.value = 0
    startedAt = Date.now()
    stopTicking()
    timer = setInterval(() => {
      elapsed.value = Math.min(MAX_RECORDING_SECONDS, Math.floor((Date.now() - startedAt) / 1000))
      if (elapsed.value >= MAX_RECORDING_SECONDS) onLimit()
    }, 1000)
  }

  /** Ends the attempt normally: the engine delivers its result. */
  function stop(): void {
    stopTicking()
    recording.value = false
    try {
      engine?.stopRecord()
    } catch (failure) {
      console.error('[practice] stopRecord failed:', failure)
    }
  }

  /** Discards a running attempt: its result is ignored. */
  function cancel(): void {
    if (!recording.value) return
    cancelled = true
    try {
      if (typeof engine?.cancelRecord === 'function') engine.cancelRecord()
      else engine?.stopRecord()
    } catch (failure) {
      console.error('[practice] cancelRecord failed:', failure)
    }
    recording.value = false
    stopTicking()
    elapsed.value = 0
    volume.value = 0
  }

  /** Engine error: the attempt is over on the screen. */
  function reset(): void {
    recording.value = false
    stopTicking()
    elapsed.value = 0
    volume.value = 0
  }

  /** Result arrived: the attempt is over, the elapsed seconds stay. */
  function finished(): void {
    recording.value = false
    stopTicking()
  }

  function release(destroyFailedText: string): void {
    closed = true
    const running = recording.value
    reset()
    try {
      releaseEngine(engine, running)
    } catch (failure) {
      console.error(destroyFailedText, failure)
    }
    engine = null
  }

  return { recording, elapsed, volume, ensureEngine, start, stop, cancel, reset, finished, release }
}

/** The recording's address in an engine result: its `audioUrl`, else the one in its `data`. */
export function audioUrlOf(result: EngineResult | null | undefined): string {
  if (!result) return ''
  if (typeof result.audioUrl === 'string' && result.audioUrl) return result.audioUrl
  const inner = result.data?.audioUrl
  return typeof inner === 'string' ? inner : ''
}
