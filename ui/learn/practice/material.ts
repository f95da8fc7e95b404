// Practice material: normalising the backend's lists, grouping the error book,
// handing judgements to characters, and the practice score.
import { isRecord } from '@/core/http/types'
import { annotateSyllables, annotateWords, isReadCharacter, referenceUnits, type UnitPosition } from '@/core/utils/refText'

export interface Particulars {
  consonant?: string
  consonant_value?: string | null
  vowel?: string
  vowel_value?: string | null
  tone?: string
}

/** One character; the pitch fields come with a judgement and show why it was judged so. */
export interface PracticeChar {
  text: string
  pinyin: string
  confidence_level?: number
  particulars?: Particulars
  start_ms?: number
  end_ms?: number
  detected_tone?: number
  target_tone?: number | null
  pitch?: number[]
  target_pitch?: number[]
  id?: unknown
  [key: string]: unknown
}
export type Cell = PracticeChar[]
export type Group = Cell[]

const JUDGEMENT_KEYS = ['confidence_level', 'particulars', 'start_ms', 'end_ms', 'detected_tone', 'target_tone', 'pitch', 'target_pitch'] as const

function toChar(value: Record<string, unknown>): PracticeChar {
  const ch: PracticeChar = { ...(value as object), text: String(value.text), pinyin: typeof value.pinyin === 'string' ? value.pinyin : '' }
  return ch
}

const isCharLike = (v: unknown): v is Record<string, unknown> => isRecord(v) && v.text !== undefined && v.text !== null

/** A list from the backend → cells: a list member becomes one cell, a character object a one-character cell. */
export function normalizeMaterial(list: unknown): Cell[] {
  if (!Array.isArray(list)) return []
  const cells: Cell[] = []
  for (const element of list) {
    let cell: Cell = []
    if (Array.isArray(element)) cell = element.filter(isCharLike).map(toChar)
    else if (isCharLike(element)) cell = [toChar(element)]
    if (cell.length > 0) cells.push(cell)
  }
  return cells
}

export interface ErrorEntry {
  word: unknown
  word_id: unknown
  testing_title?: unknown
  mine_audio?: unknown
}

export interface ErrorGroup {
  cells: Cell[]
  wordIds: string
  sourceTitle: string
  mineAudio: string
}

export const ERROR_GROUP_SIZE = 20

/** Error book entries in order → groups of 20 (categories 1 and 2) or of one (category 3). */
export function groupErrorBook(entries: readonly ErrorEntry[], category: number): ErrorGroup[] {
  const size = category === 3 ? 1 : ERROR_GROUP_SIZE
  const groups: ErrorGroup[] = []
  for (let start = 0; start < entries.length; start += size) {
    const slice = entries.slice(start, start + size)
    const cells: Cell[] = []
    for (const entry of slice) {
      const chars = Array.isArray(entry.word) ? entry.word.filter(isCharLike).map(toChar) : []
      if (chars.length > 0) cells.push(chars)
    }
    const titles = [...new Set(slice.map((e) => (typeof e.testing_title === 'string' ? e.testing_title : '')).filter(Boolean))]
    const mine = slice.find((e) => typeof e.mine_audio === 'string' && e.mine_audio)
    groups.push({
      cells,
      wordIds: slice.map((e) => String(e.word_id)).join(','),
      sourceTitle: titles.length === 0 ? '' : titles.length === 1 ? titles[0]! : `${titles[0]} 等`,
      mineAudio: mine ? String(mine.mine_audio) : '',
    })
  }
  return groups
}

/** Removes every judgement from the characters of the groups. */
export function clearJudgements(groups: Group[]): void {
  for (const group of groups)
    for (const cell of group)
      for (const ch of cell) for (const key of JUDGEMENT_KEYS) delete ch[key]
}

function takeJudgement(ch: PracticeChar, judgement: unknown): void {
  for (const key of JUDGEMENT_KEYS) delete ch[key]
  if (!isRecord(judgement)) return
  for (const key of JUDGEMENT_KEYS) {
    if (judgement[key] !== undefined && judgement[key] !== null) (ch as Record<string, unknown>)[key] = judgement[key]
  }
}

/** Flattens judgements one level: list members in order, single judgements as themselves. */
export function flattenJudgements(words: unknown): unknown[] {
  if (!Array.isArray(words)) return []
  const out: unknown[] = []
  for (const w of words) {
    if (Array.isArray(w)) out.push(...w)
    else out.push(w)
  }
  return out
}

const joinedText = (chars: readonly unknown[]): string => chars.map((c) => (isRecord(c) ? String(c.text ?? '') : '')).join('')

/**
 * Hands judgements to the current group: by entry id (error category 1),
 * by word text (error category 2), else in order character by character.
 */
export function applyJudgements(group: Group, words: unknown, options: { errorCategory?: number; wordIds?: string } = {}): void {
  for (const cell of group) for (const ch of cell) takeJudgement(ch, undefined)
  const list = Array.isArray(words) ? words : []
  const ids = options.wordIds ? options.wordIds.split(',') : []
  if (options.errorCategory === 1 && ids.length > 0 && list.some((j) => isRecord(j) && j.id !== undefined)) {
    const byId = new Map<string, unknown>()
    for (const j of list) if (isRecord(j) && j.id !== undefined && !byId.has(String(j.id))) byId.set(String(j.id), j)
    group.forEach((cell, k) => {
      const match = ids[k] !== undefined ? byId.get(ids[k]!) : undefined
      if (match) for (const ch of cell) takeJudgement(ch, match)
    })
    joinErhuaEndings(group)
    return
  }
  if (options.errorCategory === 2) {
    const byText = new Map<string, unknown[]>()
    for (const j of list) if (Array.isArray(j) && !byText.has(joinedText(j))) byText.set(joinedText(j), j)
    for (const cell of group) {
      const text = joinedText(cell)
      const match = byText.get(text)
      if (!match || match.length !== cell.length) continue
      cell.forEach((ch, i) => takeJudgement(ch, match[i]))
      byText.delete(text)
    }
    joinErhuaEndings(group)
    return
  }
  handOutByPosition(group, flattenJudgements(list).filter(isForReadCharacter))
}

/** A judgement of a character that is read: punctuation the backend echoes back takes no place. */
const isForReadCharacter = (j: unknown): boolean => !isRecord(j) || typeof j.text !== 'string' || isReadCharacter(j.text)

/**
 * The k-th judgement goes to the character of the k-th unit of the group's
 * reference text (the engine's and the backend's): punctuation and characters
 * without pinyin have no unit and take nothing. The rhotacised 儿 of an erhua
 * word is part of the syllable before it: it takes that syllable's level only.
 */
function handOutByPosition(group: Group, judgements: readonly unknown[]): void {
  referenceUnits(group).forEach((unit, k) => {
    const ch = group[unit.cell]![unit.index]!
    if (unit.erhua) followSyllableBefore(group[unit.cell]!, unit)
    else takeJudgement(ch, judgements[k])
  })
}

function joinErhuaEndings(group: Group): void {
  for (const unit of referenceUnits(group)) if (unit.erhua) followSyllableBefore(group[unit.cell]!, unit)
}

function followSyllableBefore(cell: Cell, unit: UnitPosition): void {
  const ch = cell[unit.index]!
  for (const key of JUDGEMENT_KEYS) delete ch[key]
  const level = cell[unit.index - 1]?.confidence_level
  if (level !== undefined) ch.confidence_level = level
}

/** The characters of a group that are syllables of the reference text. */
export function syllableChars(group: Group): PracticeChar[] {
  return referenceUnits(group)
    .filter((u) => !u.erhua)
    .map((u) => group[u.cell]![u.index]!)
}

export interface GroupCounts {
  total: number
  correct: number
  inexact: number
  wrong: number
  missed: number
}

/** Counts over the group's syllables: punctuation is not read, and an erhua 儿 belongs to its syllable. */
export function countLevels(group: Group): GroupCounts {
  const c: GroupCounts = { total: 0, correct: 0, inexact: 0, wrong: 0, missed: 0 }
  for (const ch of syllableChars(group)) {
    c.total++
    if (ch.confidence_level === 1) c.correct++
    else if (ch.confidence_level === 2) c.inexact++
    else if (ch.confidence_level === 3) c.wrong++
  }
  c.missed = c.total - c.correct - c.inexact - c.wrong
  return c
}

/** Praise only for a whole reading: every syllable read, none wrong or inexact. */
export const isPerfectReading = (c: GroupCounts): boolean => c.total > 0 && c.correct === c.total

/** (correct + 0.5 × inexact) ÷ characters × 100, rounded, within 0..100; 0 without characters. */
export function practiceScore(correct: number, inexact: number, total: number): number {
  if (total <= 0) return 0
  return Math.min(100, Math.max(0, Math.round(((correct + 0.5 * inexact) / total) * 100)))
}

export interface Grade {
  title: string
  tip: string
  color: string
}

export function gradeOf(score: number): Grade {
  if (score >= 95) return { title: '优秀', tip: '发音标准，继续保持！', color: '#67c23a' }
  if (score >= 85) return { title: '良好', tip: '整体不错，注意橙色标注的字词', color: '#409eff' }
  if (score >= 70) return { title: '合格', tip: '再跟读几遍，重点练标红的字', color: '#e6a23c' }
  return { title: '待加强', tip: '放慢语速，逐字跟读上方正确发音', color: '#f56c6c' }
}

export type LevelName = 'correct' | 'inexact' | 'wrong' | 'missed'

export function levelName(level: number | undefined): LevelName {
  return level === 1 ? 'correct' : level === 2 ? 'inexact' : level === 3 ? 'wrong' : 'missed'
}

/** A grid cell: wrong if any character is wrong, else inexact, else correct, else missed. */
export function cellLevel(cell: Cell): LevelName {
  const levels = cell.map((c) => c.confidence_level)
  if (levels.includes(3)) return 'wrong'
  if (levels.includes(2)) return 'inexact'
  if (levels.includes(1)) return 'correct'
  return 'missed'
}

/** The engine's and the backend's reference text are built only when every cell is a word. */
export const everyCellIsAWord = (group: Group): boolean => group.length > 0 && group.every((cell) => cell.length > 1)

/** What the group's model audio says: its reference text, words when every cell is one, else syllables. */
export function standardRefText(group: Group): string {
  return (everyCellIsAWord(group) ? annotateWords(group) : annotateSyllables(group.flat())).trimEnd()
}

/** Syllables judged wrong or inexact, in order: the ones worth a closer look (an erhua 儿 has no row of its own). */
export function troubledChars(group: Group): PracticeChar[] {
  return syllableChars(group).filter((c) => c.confidence_level === 2 || c.confidence_level === 3)
}

/** The information toast text of a character's particulars. */
export function particularsText(ch: PracticeChar): string {
  const p = ch.particulars
  if (!p) return ''
  const parts: string[] = []
  if (p.consonant) parts.push(`声母：${p.consonant}（${p.consonant_value || '-'}）`)
  if (p.vowel) parts.push(`韵母：${p.vowel}（${p.vowel_value || '-'}）`)
  if (p.tone) parts.push(`声调：${p.tone}`)
  return `${ch.text} ${ch.pinyin}\n${parts.join('，')}`
}

/** The first non-empty image field of a pronunciation item, with a doubled scheme removed. */
export function skillImageUrl(details: Record<string, unknown>): string {
  for (const key of ['skill_thumbnail', 'thumbnail', 'skill_image', 'skill_img', 'image', 'skill_video_thumb']) {
    const v = details[key]
    if (typeof v === 'string' && v.trim()) return v.trim().replace(/^https?:\/\/(?=https?:\/\/)/i, '')
  }
  return ''
}

/** Number of grid columns for a tab. */
export function gridColumns(tab: string, syllableKind: number, errorCategory: number, itemType: number): number {
  if (tab === 'tone') return syllableKind === 1 ? 6 : 3
  if (tab === 'contrast') return 2
  if (tab === 'error' && errorCategory === 1) return 7
  return itemType === 2 ? 3 : 5
}
