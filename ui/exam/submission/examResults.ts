// The local-storage record "examResults" (record id, chosen topic) and "examSource".
import { readLocal, removeLocal, writeLocal } from '@/core/utils/storage'

export const EXAM_RESULTS_KEY = 'examResults'
export const EXAM_SOURCE_KEY = 'examSource'

export function readExamResults(): Record<string, unknown> {
  const raw = readLocal(EXAM_RESULTS_KEY)
  if (!raw) return {}
  try {
    const v: unknown = JSON.parse(raw)
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

/** Writes the given fields into "examResults"; the record's other fields stay. */
export function mergeExamResults(fields: Record<string, unknown>): void {
  writeLocal(EXAM_RESULTS_KEY, JSON.stringify({ ...readExamResults(), ...fields }))
}

/** The stored exam record id, or "" when there is none. */
export function storedRecordId(): string {
  const id = readExamResults().record_id
  return id === undefined || id === null ? '' : String(id)
}

export const readExamSource = (): string | null => readLocal(EXAM_SOURCE_KEY)
export const setExamSourceProfile = (): void => void writeLocal(EXAM_SOURCE_KEY, 'profile')
export const removeExamSource = (): void => removeLocal(EXAM_SOURCE_KEY)
