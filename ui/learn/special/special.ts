// Special practice: what the screen derives from the backend's records.
import { isRecord } from '@/core/http/types'

export const PAGE_SIZE = 20

export interface LastRecord {
  id: number
  paper_id: unknown
  total_score: unknown
  error_total: number
  time_text: string
}

export interface WrongChar {
  text: string
  pinyin: string
  count: number
}

/** Characters read wrongly (level 3) in a result's word lists, merged by text in order of first appearance. */
export function wrongChars(words: unknown): WrongChar[] {
  const merged = new Map<string, WrongChar>()
  if (!Array.isArray(words)) return []
  for (const word of words) {
    if (!Array.isArray(word)) continue
    for (const ch of word) {
      if (!isRecord(ch) || ch.confidence_level !== 3) continue
      const text = String(ch.text ?? '').trim()
      if (!text) continue
      const seen = merged.get(text)
      if (seen) seen.count++
      else merged.set(text, { text, pinyin: typeof ch.pinyin === 'string' ? ch.pinyin : '', count: 1 })
    }
  }
  return [...merged.values()]
}

/** Running number of an entry on a page, from 1. */
export const entryNumber = (page: number, position: number): number => (page - 1) * PAGE_SIZE + position + 1

/** Elapsed seconds as mm:ss. */
export function mmss(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`
}

export function recordTip(recording: boolean, elapsed: number, min: number, max: number): string {
  if (recording && elapsed < min) return ` 录音至少 ${min} 秒，还需 ${min - elapsed} 秒 `
  if (recording) return ` 录音满 ${max} 秒自动提交，还剩 ${max - elapsed} 秒 `
  return '录音结束后由服务端评分并保存记录'
}

/** The new last record made from a successful submission. */
export function lastRecordFrom(result: Record<string, unknown>, paperId: unknown): LastRecord {
  const asNumber = (v: unknown): number => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : 0)
  return { id: asNumber(result.record_id), paper_id: paperId, total_score: result.total_score, error_total: asNumber(result.error_total), time_text: '刚刚' }
}
