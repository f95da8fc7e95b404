export interface Prompt {
  file: string
  seconds: number
  beep: boolean
  pinyin: string
}
export const BEEP: { lead: number; tone: number; tail: number; hz: number }
export const PROMPTS: Prompt[]
export function buildPrompts(outDir?: string, options?: { force?: boolean; log?: (line: string) => void }): void
