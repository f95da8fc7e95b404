// The speech kit's surface as the interface relies on it.
export type EvaluationMode = 'chapter' | 'freedom'

export interface EvaluationRequest {
  mode: EvaluationMode
  refText?: string
  phonemes?: boolean
}

/** Fields of the final result the interface reads; the rest is the service's. */
export interface EngineResult {
  audioUrl?: string
  hypothesis?: string
  sentenceInfo?: Array<{ hypothesis?: string; [key: string]: unknown }>
  result?: EngineResult
  data?: { audioUrl?: string; [key: string]: unknown }
  [key: string]: unknown
}

export interface EngineCallbacks {
  micAllowCallback: () => void
  micForbidCallback: (cause: string) => void
  engineFirstInitDone: () => void
  engineFirstInitFail: (code: unknown, message: unknown) => void
  getStarted: (status: unknown) => void
  getRealtimeResult: (record: EngineResult) => void
  engineBackResultDone: (record: EngineResult) => void
  engineBackResultWarning: (code: unknown, message: unknown) => void
  engineBackResultError: (code: unknown, message: unknown) => void
  playAudioComplete: () => void
  playAudioError: () => void
  noNetwork: () => void
  micVolumeCallback: (level: number) => void
  recorderBlob: (chunk: Blob) => void
}

export interface SpeechEngine {
  coreType: Record<string, unknown> & { langType: string }
  params: { mode: string; refText: string; [key: string]: unknown }
  startRecord(request: EvaluationRequest): void
  stopRecord(): void
  cancelRecord?: () => void
  destroyEngine(): void
}

export type ZyEngineConstructor = new (options: Record<string, unknown>) => SpeechEngine
