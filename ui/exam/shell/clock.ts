// Pure rules of the exam frame: the header's time text, the level bands, the
// side panel's volume blocks, the question frame's button.
import { EXAM_TIMING, formatMmSs } from '../timing'
import type { ExamStatus } from '../store'
import { SHELL_TEXT } from './texts'

export const TOTAL_SECONDS = EXAM_TIMING.totalTime * 60

export function overallTimeText(step: number, status: ExamStatus, remaining: number): string {
  if (step >= 5 && status === 'in_progress') return SHELL_TEXT.totalRemaining + formatMmSs(remaining)
  return SHELL_TEXT.totalTime + formatMmSs(TOTAL_SECONDS)
}

export type Band = 'low' | 'mid' | 'high'

/** The frame's microphone bar: below 30, below 60, 60 or more. */
export const micBand = (level: number): Band => (level < 30 ? 'low' : level < 60 ? 'mid' : 'high')

/** The side panel's blocks: below 30, below 70, 70 on. */
export const panelBand = (volume: number): Band => (volume < 30 ? 'low' : volume < 70 ? 'mid' : 'high')

export const litBlocks = (volume: number): number => Math.max(0, Math.min(10, Math.round(volume / 10)))

/** Level from analyser bytes: min(round(average / 255 × 100), 100). */
export function levelFromBytes(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0
  let sum = 0
  for (let i = 0; i < bytes.length; i++) sum += bytes[i]!
  return Math.min(Math.round((sum / bytes.length / 255) * 100), 100)
}

export interface QuestionButtonInput {
  isRecording: boolean
  minSeconds: number
  recordedSeconds: number
  canSubmit: boolean
  hasRecording: boolean
  submitText: string
}

export type QuestionButton = { text: string; event: 'next' | 'submit' | 'toggle' } | null

export function questionButton(i: QuestionButtonInput): QuestionButton {
  if (i.isRecording && i.minSeconds > 0 && i.recordedSeconds >= i.minSeconds) return { text: i.submitText, event: 'next' }
  if (i.canSubmit) return { text: i.submitText, event: 'submit' }
  if (i.hasRecording) return { text: SHELL_TEXT.reRecord, event: 'toggle' }
  return null
}

/** Recorded seconds as shown: rounded down, not below 0, not above maxSeconds when set. */
export function shownRecordedSeconds(recorded: number, maxSeconds: number): number {
  const s = Math.max(0, Math.floor(recorded))
  return maxSeconds > 0 ? Math.min(s, maxSeconds) : s
}

/** Raises time-up once per recording: re-armed when a recording runs at 0 seconds. */
export class TimeUpSignal {
  private armed = true
  update(isRecording: boolean, recordedSeconds: number, maxSeconds: number): boolean {
    if (isRecording && recordedSeconds === 0) this.armed = true
    if (maxSeconds > 0 && this.armed && recordedSeconds >= maxSeconds) {
      this.armed = false
      return true
    }
    return false
  }
}
