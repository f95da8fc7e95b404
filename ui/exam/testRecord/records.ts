// Rows and figures of the test-record list.
import { isRecord } from '@/core/http/types'
import { scoreOf } from '../result/levels'
import { RECORD_TEXT } from './texts'

export const PAGE_SIZE = 15

export interface RecordRow {
  id: unknown
  date: string
  title: string
  kind: string
  score: number
  grade: string
  /** The exam was left before its last section was submitted. */
  unfinished: boolean
}

export interface Figures {
  count: number
  best: string
  average: string
}

export interface RecordPage {
  rows: RecordRow[]
  figures: Figures
  pageCount: number
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')
const firstText = (...values: unknown[]): string => values.map(text).find((t) => t !== '') ?? ''

function gradeText(value: unknown): string {
  if (typeof value === 'string') return value
  if (isRecord(value)) return firstText(value.title, value.name)
  return ''
}

export function recordRow(r: Record<string, unknown>): RecordRow {
  const gradeField = [r.testing_level, r.level, r.testing_level_text].find((v) => v !== undefined && v !== null)
  return {
    id: r.id,
    date: firstText(r.result_time_text, r.create_time_text),
    title: text(r.paper_title),
    kind: text(r.fast_text) || RECORD_TEXT.defaultKind,
    score: scoreOf(r.total_score),
    grade: gradeText(gradeField),
    unfinished: r.complete === 0 || r.complete === '0' || r.complete === false,
  }
}

const bestOf = (scores: number[]): string => (scores.length ? Math.max(...scores) : 0).toFixed(1)
const averageOf = (scores: number[]): string =>
  scores.length ? (scores.reduce((a, b) => a + b, 0) / scores.length).toFixed(1) : '0'

/** Records asked for at once when the figures are computed over all of them (the backend's largest page). */
export const FIGURES_PAGE_SIZE = 100
/** Pages read at most for the figures. */
export const FIGURES_MAX_PAGES = 50

export type PageLoader = (page: number, limit: number) => Promise<Record<string, unknown>>

/**
 * Best and average over all the learner's records, not the page shown: every
 * page of FIGURES_PAGE_SIZE records is read (at most FIGURES_MAX_PAGES).
 */
export async function figuresOverAll(load: PageLoader): Promise<Pick<Figures, 'best' | 'average'>> {
  const scores: number[] = []
  for (let page = 1; page <= FIGURES_MAX_PAGES; page++) {
    const data = await load(page, FIGURES_PAGE_SIZE)
    const lists = Array.isArray(data.lists) ? data.lists.filter(isRecord) : []
    for (const r of lists) scores.push(scoreOf(r.total_score))
    const total = scoreOf(data.test_total)
    if (lists.length < FIGURES_PAGE_SIZE || scores.length >= total) break
  }
  return { best: bestOf(scores), average: averageOf(scores) }
}

export function readRecordPage(data: Record<string, unknown>): RecordPage {
  const rows = (Array.isArray(data.lists) ? data.lists : []).filter(isRecord).map(recordRow)
  const hasTotal = data.test_total !== undefined && data.test_total !== null && data.test_total !== ''
  const total = hasTotal ? scoreOf(data.test_total) : rows.length
  const scores = rows.map((r) => r.score)
  return {
    rows,
    pageCount: Math.ceil(total / PAGE_SIZE),
    figures: {
      count: total,
      best: bestOf(scores),
      average: averageOf(scores),
    },
  }
}

export type GradeStyle = 'first' | 'second' | 'third' | 'neutral'

/** The level decides the style ("三级甲等" is a third-level grade); "甲等" alone counts as first. */
export function gradeStyle(grade: string): GradeStyle {
  if (grade.includes('一级')) return 'first'
  if (grade.includes('二级')) return 'second'
  if (grade.includes('三级')) return 'third'
  if (grade.includes('甲等')) return 'first'
  return 'neutral'
}

export type ScoreEmphasis = 'high' | 'medium' | 'none'
export const scoreEmphasis = (score: number): ScoreEmphasis => (score >= 90 ? 'high' : score >= 80 ? 'medium' : 'none')
