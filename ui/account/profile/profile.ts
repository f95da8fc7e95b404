// The personal centre's figures: record summary, table rows, the score-trend
// series, time labels and the study-time bars.
import { gradeOf, scoreOf, type GradeTag } from '@/core/utils/grades'

export type RangeKey = 'week' | 'halfMonth' | 'month' | 'quarter'
export const RANGES: readonly { key: RangeKey; label: string; days: number }[] = [
  { key: 'week', label: '7天', days: 7 },
  { key: 'halfMonth', label: '15天', days: 15 },
  { key: 'month', label: '30天', days: 30 },
  { key: 'quarter', label: '90天', days: 90 },
]
export const daysOf = (key: RangeKey): number => RANGES.find((r) => r.key === key)?.days ?? 7

export type ChartView = 'everyday' | 'best'

/**
 * Only the newest of overlapping loads may show its answer: a slow 90-day
 * answer arriving after the switch back to 7 days is dropped.
 */
export function latestOnly(): { begin(): number; isLatest(ticket: number): boolean } {
  let newest = 0
  return { begin: () => ++newest, isLatest: (ticket) => ticket === newest }
}

export interface ExamRecord {
  id?: unknown
  record_id?: unknown
  result_time_text?: unknown
  create_time_text?: unknown
  paper_title?: unknown
  fast_text?: unknown
  total_score?: unknown
  [key: string]: unknown
}

export interface Summary {
  totalCount: number
  maxScore: string
  minScore: string
  avgScore: string | number
}

export interface Row {
  id: unknown
  date: string
  title: string
  difficulty: string
  score: number
  level: string
  levelType: GradeTag
}

export interface Series {
  labels: string[]
  values: number[]
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v))
const oneDecimal = (n: number): number => Math.round(n * 10) / 10
export const recordId = (r: ExamRecord): unknown => r.id ?? r.record_id

export function summarize(records: readonly ExamRecord[], testTotal?: unknown): Summary {
  const scores = records.map((r) => scoreOf(r.total_score))
  const total = typeof testTotal === 'number' ? testTotal : scores.length
  if (scores.length === 0) return { totalCount: total, maxScore: '0.0', minScore: '0.0', avgScore: 0 }
  const avg = scores.reduce((a, b) => a + b, 0) / scores.length
  return {
    totalCount: total,
    maxScore: Math.max(...scores).toFixed(1),
    minScore: Math.min(...scores).toFixed(1),
    avgScore: avg.toFixed(1),
  }
}

export function toRow(r: ExamRecord): Row {
  const score = scoreOf(r.total_score)
  const band = gradeOf(score)
  return {
    id: recordId(r),
    date: text(r.result_time_text),
    title: text(r.paper_title),
    difficulty: text(r.fast_text) || '普通',
    score,
    level: band.grade,
    levelType: band.tag,
  }
}

/** A record time read as a local date-time ("-" becomes "/"); null when unreadable. */
export function recordTime(r: ExamRecord): Date | null {
  const t = text(r.result_time_text) || text(r.create_time_text)
  if (!t) return null
  const d = new Date(t.replace(/-/g, '/'))
  return Number.isNaN(d.getTime()) ? null : d
}

const two = (s: string): string => s.padStart(2, '0')

/** "2024-3-5 14:07" → "03-05 14:07", "2024-03-05" → "03-05"; other forms are cut at the first space. */
export function timeLabel(t: string): string {
  const m = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})(?:[ T](\d{1,2}):(\d{1,2}))?/.exec(t)
  if (!m) return t.split(' ')[0]!
  const day = `${two(m[2]!)}-${two(m[3]!)}`
  return m[4] !== undefined ? `${day} ${two(m[4])}:${two(m[5]!)}` : day
}

export function chartSeries(records: readonly ExamRecord[], days: number, now: Date = new Date()): Record<ChartView, Series> {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1))
  const kept = records
    .map((r) => ({ r, at: recordTime(r) }))
    .filter((x): x is { r: ExamRecord; at: Date } => x.at !== null && x.at.getTime() >= start.getTime())
    .sort((a, b) => a.at.getTime() - b.at.getTime())
  const labels = kept.map((x) => timeLabel(text(x.r.result_time_text) || text(x.r.create_time_text)))
  const scores = kept.map((x) => scoreOf(x.r.total_score))
  let best = -Infinity
  const running = scores.map((s) => (best = Math.max(best, s)))
  return {
    everyday: { labels, values: scores.map(oneDecimal) },
    best: { labels: [...labels], values: running.map(oneDecimal) },
  }
}

/** Bar heights in percent for the recent study days. */
export function barHeights(minutes: readonly number[]): number[] {
  const m = Math.max(30, ...minutes)
  return minutes.map((v) => (v <= 0 ? 3 : Math.min(100, Math.max(8, Math.round((v / m) * 100)))))
}

export interface StudySummary {
  today_text: string
  total_text: string
  total_hours: number
  total_days: number
  continuous_days: number
  recent: { date: string; week: string; minutes: number; text: string; is_today: boolean }[]
}

export const emptyStudy = (): StudySummary => ({
  today_text: '0分钟',
  total_text: '0分钟',
  total_hours: 0,
  total_days: 0,
  continuous_days: 0,
  recent: [],
})
