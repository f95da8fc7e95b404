// Daily practice: sections, scores and the day's progress.
import { isRecord } from '@/core/http/types'
import { annotateSyllables, annotateWords, isReadCharacter, referenceUnits, type CharItem } from '@/core/utils/refText'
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

/** An item's own reference text: what its model audio says. */
export function itemRefText(item: DailyItem): string {
  return (item.kind === '词' ? annotateWords([charsOf(item)]) : annotateSyllables(charsOf(item))).trimEnd()
}

/** Flattens judgements two levels deep into one list. */
export function flattenTwo(words: unknown): unknown[] {
  if (!Array.isArray(words)) return []
  return words.flatMap((w) => (Array.isArray(w) ? w : [w]))
}

const levelOf = (j: unknown): number | undefined => (isRecord(j) && typeof j.confidence_level === 'number' ? j.confidence_level : undefined)
/** Punctuation the backend echoes back takes no place among the judgements. */
const isForReadCharacter = (j: unknown): boolean => !isRecord(j) || typeof j.text !== 'string' || isReadCharacter(j.text)

export interface JudgedSection {
  /** The section score over all its syllables (unread ones count against it). */
  score: number
  /** The items read in this test: only these are done and recorded. */
  read: DailyItem[]
}

/**
 * Hands the judgements to the items' characters by their place in the
 * section's reference text (an erhua 儿 takes its syllable's level). An item
 * with a judged syllable is done with its score; an unread item stays to do.
 */
export function judgeSection(items: DailyItem[], words: unknown): JudgedSection {
  const flat = flattenTwo(words).filter(isForReadCharacter)
  const charLists: DailyChar[][] = items.map((item) => charsOf(item).map(({ confidence_level: _old, ...rest }) => rest))
  const units = referenceUnits(charLists)
  units.forEach((u, k) => {
    const chars = charLists[u.cell]!
    const level = u.erhua ? chars[u.index - 1]?.confidence_level : levelOf(flat[k])
    if (level !== undefined) chars[u.index]!.confidence_level = level
  })
  let correct = 0
  let inexact = 0
  let total = 0
  const read: DailyItem[] = []
  items.forEach((item, n) => {
    const chars = charLists[n]!
    const syllables = units.filter((u) => u.cell === n && !u.erhua).map((u) => chars[u.index]!)
    const c = syllables.filter((x) => x.confidence_level === 1).length
    const w = syllables.filter((x) => x.confidence_level === 2).length
    item.chars = chars
    if (syllables.some((x) => x.confidence_level !== undefined)) {
      item.done = true
      item.score = practiceScore(c, w, syllables.length)
      read.push(item)
    }
    correct += c
    inexact += w
    total += syllables.length
  })
  return { score: practiceScore(correct, inexact, total), read }
}

/** The batch record of a test: the items read, with their scores. */
export const batchOf = (read: readonly DailyItem[]): Array<{ item_id: unknown; score: number }> =>
  read.map((i) => ({ item_id: i.id, score: i.score ?? 0 }))

/** A day's percent and finished flag derived from its counts. */
export function deriveDay(day: TrainingDay, done: number, total: number): TrainingDay {
  return { ...day, done, total, percent: total > 0 ? Math.round((done / total) * 100) : 0, finished: total > 0 && done >= total }
}

export const scoreToast = (score: number): string => `本次得分 ${score} 分` + (score >= 60 ? '，恭喜！' : '，再练一次会更好')
