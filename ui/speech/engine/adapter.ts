// The thin layer every speaking screen shares: is the kit loaded, the default
// callbacks, engine construction, one attempt, and release on leaving.
import { engineConfig, LANG_TYPE } from './config'
import type { EngineCallbacks, EvaluationRequest, SpeechEngine, ZyEngineConstructor } from './types'

declare global {
  interface Window {
    ZyEngine?: ZyEngineConstructor
  }
}

export function isEngineLoaded(): boolean {
  return typeof window !== 'undefined' && typeof window.ZyEngine === 'function'
}

const DEFAULT_CALLBACKS: EngineCallbacks = {
  micAllowCallback: () => console.log('✅ 麦克风权限已获取'),
  micForbidCallback: (cause) => console.error('❌ 麦克风权限被拒绝:', cause),
  engineFirstInitDone: () => console.log('✅ 智言引擎初始化成功'),
  engineFirstInitFail: (code, message) => console.error('❌ 引擎初始化失败:', code, message),
  getStarted: (status) => console.log('📊 开始评测:', status),
  getRealtimeResult: (record) => console.log('📡 实时评测结果:', record),
  engineBackResultDone: (record) => console.log('✅ 评测完成:', record),
  engineBackResultWarning: (code, message) => console.warn('⚠️ 评测警告:', code, message),
  engineBackResultError: (code, message) => console.error('❌ 评测错误:', code, message),
  playAudioComplete: () => console.log('✅ 音频播放完成'),
  playAudioError: () => console.error('❌ 音频播放错误'),
  noNetwork: () => console.warn('❌ 无网络连接'),
  micVolumeCallback: (level) => console.log('🎤 录音音量:', level),
  recorderBlob: (chunk) => console.log('📁 录音数据:', chunk),
}

/** The full callback set: the defaults, with the given replacements over them. */
export function createEngineCallbacks(overrides: Partial<EngineCallbacks> = {}): EngineCallbacks {
  return { ...DEFAULT_CALLBACKS, ...overrides }
}

/** Constructs an engine (throws when the kit is missing or construction fails). */
export function createEngine(callbacks: EngineCallbacks): SpeechEngine {
  const Engine = window.ZyEngine
  if (typeof Engine !== 'function') throw new Error('ZyEngine is not loaded')
  return new Engine({ ...engineConfig(), params: { mode: '', refText: '' }, ...callbacks })
}

/** Starts one attempt: language, mode and reference text are set before every start. */
export function startAttempt(engine: SpeechEngine, request: EvaluationRequest): void {
  engine.coreType.langType = LANG_TYPE
  engine.params.mode = request.mode
  engine.params.refText = request.refText ?? ''
  engine.startRecord(request)
}

/** Releases an engine when its screen is left; failures are logged, leaving goes on. */
export function releaseEngine(engine: SpeechEngine | null | undefined, attemptRunning: boolean): void {
  if (!engine) return
  const attempt = (what: string, step: () => void): void => {
    try {
      step()
    } catch (e) {
      console.error(`[speech] ${what} failed:`, e)
    }
  }
  if (attemptRunning) attempt('stopRecord', () => engine.stopRecord())
  if (typeof engine.cancelRecord === 'function') attempt('cancelRecord', () => engine.cancelRecord!())
  attempt('destroyEngine', () => engine.destroyEngine())
}
