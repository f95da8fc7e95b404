// The answer detail of one exam record: four sections with their marked characters.
import { isRecord } from '@/core/http/types'
import { round1, scoreOf } from '../result/levels'

export interface CharMark {
  text: string
  pinyin: string
  confidence_level: unknown
  /** What the judge found (the tone's reason, e.g. "应读第二声，读成第三声"). */
  particulars?: { tone?: string; [key: string]: unknown }
  /** The syllable's span in the recording and its pitch against the target tone's shape. */
  start_ms?: number
  end_ms?: number
  detected_tone?: number
  target_tone?: number | null
  pitch?: number[]
  target_pitch?: number[]
}

export type MarkKind = 'normal' | 'inexact' | 'misread' | 'missed'

/**
 * The judge's levels: 1 correct, 2 inexact, 3 wrong; a judged character
 * without a level was not read. A character the judge never saw (no level,
 * no particulars) is shown as it is.
 */
export function markKind(level: unknown, judged = false): MarkKind {
  const n = level === null || level === undefined || level === '' ? NaN : Number(level)
  if (n === 2) return 'inexact'
  if (n === 3) return 'misread'
  if (n === 1) return 'normal'
  return judged ? 'missed' : 'normal'
}

/** The kind of a character as shown. */
export const kindOf = (m: CharMark): MarkKind => markKind(m.confidence_level, m.particulars !== undefined)

/** Why a character is marked, as the judge stored it ("应读第二声，读成第三声", "未读出"), or "". */
export function markReason(m: CharMark): string {
  if (kindOf(m) === 'normal') return ''
  const tone = typeof m.particulars?.tone === 'string' ? m.particulars.tone : ''
  return tone
}

/** The marked characters of a section that carry a reason or a tone view, in order. */
export function troubledMarks(marks: readonly CharMark[]): CharMark[] {
  return marks.filter((m) => kindOf(m) !== 'normal' && (markReason(m) !== '' || (Array.isArray(m.target_pitch) && m.target_pitch.length > 1)))
}

export interface SectionDetail {
  full_marks: number
  total_score: unknown
  error_number: unknown
  words: CharMark[][]
  mine_audio: string
  standard_audio: string
}

export interface TopicDetail extends SectionDetail {
  id: unknown
  paper_result: string
  ai_status: unknown
}

export interface AnswerDetail {
  monosyllable: CharMark[]
  polysyllabic: CharMark[][]
  reading: CharMark[][]
  proposition: TopicDetail | null
  sections: [SectionDetail, SectionDetail, SectionDetail, SectionDetail]
}

const FULL_MARKS = [10, 20, 30, 40] as const
const KEYS = ['monosyllable', 'polysyllabic', 'reading', 'proposition'] as const

const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v))
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])
const numbers = (v: unknown): number[] | undefined =>
  Array.isArray(v) && v.every((x) => typeof x === 'number' && Number.isFinite(x)) ? (v as number[]) : undefined
const integer = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)
const mark = (v: unknown): CharMark => {
  const r = isRecord(v) ? v : {}
  const m: CharMark = { text: text(r.text), pinyin: text(r.pinyin), confidence_level: r.confidence_level }
  if (isRecord(r.particulars)) m.particulars = r.particulars as CharMark['particulars']
  const extra = {
    start_ms: integer(r.start_ms), end_ms: integer(r.end_ms), detected_tone: integer(r.detected_tone),
    target_tone: r.target_tone === null ? null : integer(r.target_tone), pitch: numbers(r.pitch), target_pitch: numbers(r.target_pitch),
  }
  for (const [k, value] of Object.entries(extra)) if (value !== undefined) (m as unknown as Record<string, unknown>)[k] = value
  return m
}
const marksOf = (v: unknown): CharMark[] => (Array.isArray(v) ? v.map(mark) : isRecord(v) ? [mark(v)] : [])

function section(raw: unknown, index: number): SectionDetail {
  const r = isRecord(raw) ? raw : {}
  const full = scoreOf(r.full_marks)
  return {
    full_marks: full > 0 ? full : FULL_MARKS[index]!,
    total_score: r.total_score,
    error_number: r.error_number,
    words: list(r.words).map(marksOf),
    mine_audio: text(r.mine_audio),
    standard_audio: text(r.standard_audio ?? r.zy_audio_url),
  }
}

/** Reads `data.details` (or `data` itself) of /test_paper/recordDetail. */
export function readAnswerDetail(data: Record<string, unknown>): AnswerDetail {
  const d = isRecord(data.details) ? data.details : data
  const sections = KEYS.map((k, i) => section(d[k], i)) as AnswerDetail['sections']
  const topicRaw = isRecord(d.proposition) ? d.proposition : null
  return {
    monosyllable: sections[0].words.flat(),
    polysyllabic: sections[1].words,
    reading: sections[2].words,
    proposition: topicRaw
      ? { ...sections[3], id: topicRaw.id, paper_result: text(topicRaw.paper_result), ai_status: topicRaw.ai_status }
      : null,
    sections,
  }
}

export interface Overview {
  total: string
  errors: number
  averageRate: number
}

export function overview(sections: readonly SectionDetail[]): Overview {
  const total = round1(sections.reduce((n, s) => n + scoreOf(s.total_score), 0))
  const errors = sections.reduce((n, s) => n + scoreOf(s.error_number), 0)
  const rated = sections.filter((s) => scoreOf(s.total_score) > 0 || s.full_marks > 0)
  const averageRate = rated.length === 0
    ? 0
    : Math.round(rated.reduce((n, s) => n + Math.round((scoreOf(s.total_score) / s.full_marks) * 100), 0) / rated.length)
  return { total: total.toFixed(1), errors, averageRate }
}

export type RatioBand = 'good' | 'fair' | 'poor'

/** Colour band of a score: ratio 0.9 or more, 0.7 or more, below. */
export function ratioBand(score: number, full: number): RatioBand {
  const ratio = full > 0 ? score / full : 0
  return ratio >= 0.9 ? 'good' : ratio >= 0.7 ? 'fair' : 'poor'
}

export const percentOf = (score: number, full: number): number =>
  full > 0 ? Math.max(0, Math.min(100, Math.round((score / full) * 100))) : 0
