// Sections whose submission failed, kept on this computer and sent again, in
// their order, before the next submission and whenever the network returns.
// Order matters: the first section opens the exam record the later ones join.
import { readLocal, writeLocal } from '@/core/utils/storage'
import type { SectionSubmission, SubmissionOutcome } from './submitSection'

export const PENDING_KEY = 'examPendingSubmissions'

export type Submit = (s: SectionSubmission) => Promise<SubmissionOutcome>

function readQueue(): SectionSubmission[] {
  const raw = readLocal(PENDING_KEY)
  if (!raw) return []
  try {
    const v: unknown = JSON.parse(raw)
    return Array.isArray(v) ? (v.filter((x) => x && typeof x === 'object') as SectionSubmission[]) : []
  } catch {
    return []
  }
}

const writeQueue = (queue: SectionSubmission[]): boolean => writeLocal(PENDING_KEY, JSON.stringify(queue))

export const pendingSubmissions = (): SectionSubmission[] => readQueue()

/** Keeps a failed section; a later failure of the same section replaces the earlier one. */
export function keepPending(s: SectionSubmission): void {
  const queue = readQueue().filter((q) => !(q.testType === s.testType && q.paperId === s.paperId))
  queue.push(s)
  writeQueue(queue)
}

let flushing: Promise<number> | null = null

/**
 * Sends the kept sections in order; stops at the first that fails (it and the
 * ones after it stay). Resolves with how many are still waiting. Concurrent
 * calls share one run, so a section is never sent twice at once.
 */
export function flushPending(submit: Submit, onSent: (s: SectionSubmission, o: SubmissionOutcome) => void = () => {}): Promise<number> {
  if (flushing) return flushing
  const run = (async () => {
    for (;;) {
      const first = readQueue()[0]
      if (!first) return 0
      try {
        onSent(first, await submit(first))
      } catch (failure) {
        // A refusal would be refused again: it is dropped, the rest go on.
        if (!(failure instanceof Error && failure.name === 'SubmissionRefused')) return readQueue().length
        console.error('考试结果提交失败:', failure)
      }
      writeQueue(readQueue().filter((q) => !(q.testType === first.testType && q.paperId === first.paperId)))
    }
  })()
  // Cleared after the run settles (a run that finds nothing settles at once).
  flushing = run.finally(() => {
    if (flushing === guarded) flushing = null
  })
  const guarded = flushing
  return guarded
}

/** Resends the kept sections whenever the browser reports the network back. */
export function resendWhenOnline(submit: Submit, onSent?: (s: SectionSubmission, o: SubmissionOutcome) => void): () => void {
  if (typeof window === 'undefined') return () => {}
  const listener = (): void => void flushPending(submit, onSent)
  window.addEventListener('online', listener)
  return () => window.removeEventListener('online', listener)
}
