// The exam's progress kept on this computer, so that a reload or a crash in
// the middle of an exam resumes at the section in progress with the clock
// where it was. One record, valid only for the learner and paper it was
// written for.
import { USER_ID_KEY } from '@/core/http/session'
import { readLocal, removeLocal, writeLocal } from '@/core/utils/storage'
import { EXAM_DATA_KEY } from './shell/examPaper'
import type { ExamStatus } from './store'

export const PROGRESS_KEY = 'examProgress'

export interface ExamProgress {
  userId: string
  paperId: string
  step: number
  remaining: number
  status: ExamStatus
  /** Steps (5–8) whose answer has been submitted (or kept for a later submission). */
  submitted: number[]
}

function currentPaperId(): string {
  try {
    const paper: unknown = JSON.parse(readLocal(EXAM_DATA_KEY) ?? 'null')
    const id = paper && typeof paper === 'object' ? (paper as Record<string, unknown>).paper_id : undefined
    return typeof id === 'string' || typeof id === 'number' ? String(id) : ''
  } catch {
    return ''
  }
}

/** Who and which paper the progress is for now ("" when not known: nothing is kept). */
export const progressOwner = (): { userId: string; paperId: string } => ({ userId: readLocal(USER_ID_KEY) ?? '', paperId: currentPaperId() })

const STATUSES: readonly ExamStatus[] = ['not_started', 'in_progress', 'completed']

/** The kept progress of this learner and paper, or null (another learner's or paper's, or unreadable). */
export function readProgress(): ExamProgress | null {
  const owner = progressOwner()
  if (!owner.userId || !owner.paperId) return null
  try {
    const v = JSON.parse(readLocal(PROGRESS_KEY) ?? 'null') as Partial<ExamProgress> | null
    if (!v || v.userId !== owner.userId || v.paperId !== owner.paperId) return null
    if (typeof v.step !== 'number' || typeof v.remaining !== 'number' || !STATUSES.includes(v.status as ExamStatus)) return null
    const submitted = Array.isArray(v.submitted) ? v.submitted.filter((n): n is number => typeof n === 'number') : []
    return { userId: v.userId, paperId: v.paperId, step: v.step, remaining: Math.max(0, v.remaining), status: v.status as ExamStatus, submitted }
  } catch {
    return null
  }
}

export function writeProgress(p: Omit<ExamProgress, 'userId' | 'paperId'>): void {
  const owner = progressOwner()
  if (!owner.userId || !owner.paperId) return
  writeLocal(PROGRESS_KEY, JSON.stringify({ ...owner, ...p }))
}

export const clearProgress = (): void => removeLocal(PROGRESS_KEY)
