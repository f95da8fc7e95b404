// Daily practice: sections, scores and the day's progress.
import { isRecord } from '@/core/http/types'
import { annotateSyllables, annotateWords, type CharItem } from '@/core/utils/refText'
import { practiceScore } from '../practice/material'

export interface DailyChar extends CharItem {
  confidence_level?: number
}

export interface DailyItem {
  id: unknown
  kind: string
  text: string
  pinyin: string
  chars?: DailyChar[]
  done?: boolean
  score?: number
  source?: string
  standard_audio?: string
  [key: string]: unknown
}

export interface TrainingDay {
  date: string
  week?: string
  done: number
  total: number
  is_today?: boolean
  percent: number
  finished: boolean
  [key: string]: unknown
}

export type SectionKey = 'single' | 'multi'

/** The characters an item is read and judged as: its `chars`, else itself as one character. */
export function charsOf(item: DailyItem): DailyChar[] {
  if (Array.isArray(item.chars) && item.chars.length > 0) return item.chars
  return [{ text: item.text, pinyin: item.pinyin }]
}

export function sectionItems(items: readonly DailyItem[], section: SectionKey): DailyItem[] {
  return items.filter((i) => (section === 'single' ? i.kind === '字' : i.kind === '词'))
}

export const sectionTitle = (section: SectionKey, count: number): string =>
  section === 'single' ? `读单音节（${count} 字）` : `读多音节（${count} 词）`

/** Reference text: every character of the items (single), or one word per item (multi). */
export function sectionRefText(section: SectionKey, items: readonly DailyItem[]): string {
  return section === 'single' ? annotateSyllables(items.flatMap(charsOf)) : annotateWords(items.map(charsOf))
}

/** Flattens judgements two levels deep into one list. */
export function flattenTwo(words: unknown): unknown[] {
  if (!Array.isArray(words)) return []
  return words.flatMap((w) => (Array.isArray(w) ? w : [w]))
}

/**
 * Hands the judgements to the items in order, position by position; marks
 * every item done with its score, and answers the section score.
 */
export function judgeSection(items: DailyItem[], words: unknown): number {
  const flat = flattenTwo(words)
  let next = 0
  let correct = 0
  let inexact = 0
  let total = 0
  for (const item of items) {
    const chars = charsOf(item).map((c) => {
      const j = flat[next++]
      const level = isRecord(j) && typeof j.confidence_level === 'number' ? j.confidence_level : undefined
      const { confidence_level: _old, ...rest } = c
      return level === undefined ? rest : { ...rest, confidence_level: level }
    })
    item.chars = chars
    const c = chars.filter((x) => x.confidence_level === 1).length
    const w = chars.filter((x) => x.confidence_level === 2).length
    item.done = true
    item.score = practiceScore(c, w, chars.length)
    correct += c
    inexact += w
    total += chars.length
  }
  return practiceScore(correct, inexact, total)
}

/** A day's percent and finished flag derived from its counts. */
export function deriveDay(day: TrainingDay, done: number, total: number): TrainingDay {
  return { ...day, done, total, percent: total > 0 ? Math.round((done / total) * 100) : 0, finished: total > 0 && done >= total }
}

export const scoreToast = (score: number): string => `本次得分 ${score} 分` + (score >= 60 ? '，恭喜！' : '，再练一次会更好')
