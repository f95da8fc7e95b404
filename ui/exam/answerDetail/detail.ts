// The answer detail of one exam record: four sections with their marked characters.
import { isRecord } from '@/core/http/types'
import { round1, scoreOf } from '../result/levels'

export interface CharMark {
  text: string
  pinyin: string
  confidence_level: unknown
}

export type MarkKind = 'normal' | 'misread' | 'missed'

/** 2 marks a misread character, 3 a missed one, anything else a correct one. */
export function markKind(level: unknown): MarkKind {
  const n = Number(level)
  return n === 2 ? 'misread' : n === 3 ? 'missed' : 'normal'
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
const mark = (v: unknown): CharMark => {
  const r = isRecord(v) ? v : {}
  return { text: text(r.text), pinyin: text(r.pinyin), confidence_level: r.confidence_level }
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
