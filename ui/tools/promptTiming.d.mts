export function decodePrompt(mp3: string): { samples: Float32Array; rate: number }
export interface PromptTiming {
  duration: number
  beepStart: number
  beepEnd: number
  crossingsPerSecond: number
  speechEnd: number
}
export function promptTiming(mp3: string, options?: { threshold?: number; gapS?: number }): PromptTiming
