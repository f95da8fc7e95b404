// Builds the evaluation engine's reference text: characters with tone-marked
// pinyin become "字(pin1)" units, with the neutral-tone and erhua rules.
// Characters that are not read (punctuation) or have no pinyin stay out; a
// pause mark ends the word, so tone sandhi never reaches across it. The
// backend builds the same text from the same rule table, and the screens map
// judgements back to characters through the same units (referenceUnits).
import { ERHUA_EXCLUSIONS, NEUTRAL_TONE_WORDS } from './neutralTone'
import { REFERENCE_TEXT_RULES } from './referenceTextRules'

export interface CharItem {
  text: string
  pinyin: string
  [key: string]: unknown
}
export type Word = readonly CharItem[]

const TONE_MARKS = REFERENCE_TEXT_RULES.toneMarks
const STRIP_MARKS = REFERENCE_TEXT_RULES.stripMarks
const ERHUA_UNIT = REFERENCE_TEXT_RULES.erhuaUnit
const PAUSE_MARKS: ReadonlySet<string> = new Set(Array.from(REFERENCE_TEXT_RULES.pauseMarks))
const NEUTRAL_BETWEEN_REPEATS: ReadonlySet<string> = new Set(REFERENCE_TEXT_RULES.neutralBetweenRepeats)

/** Whether a character is punctuation read as a pause (it ends a word of the reference text). */
export const isPauseMark = (text: string): boolean => PAUSE_MARKS.has(text)

/** Whether a character is read aloud (a Han character); punctuation is not. */
export function isReadCharacter(text: string): boolean {
  const chars = Array.from(text)
  if (chars.length !== 1) return false
  const code = chars[0]!.codePointAt(0)!
  return REFERENCE_TEXT_RULES.hanRanges.some(([low, high]) => code >= low && code <= high)
}

export function toToneNumbers(pinyin: string): string {
  if (!pinyin) return ''
  let letters = ''
  let tone = ''
  for (const ch of pinyin) {
    const replacement = TONE_MARKS[ch]
    if (replacement === undefined) {
      letters += ch
      continue
    }
    const last = replacement.at(-1) ?? ''
    if (last >= '0' && last <= '9') {
      letters += replacement.slice(0, -1)
      tone = last
    } else {
      letters += replacement
    }
  }
  return `(${letters}${tone})`
}

const isAnnotated = (c: CharItem): boolean => isReadCharacter(c.text) && !!c.pinyin

export function annotateSyllables(chars: readonly CharItem[]): string {
  const read = chars.filter(isAnnotated)
  if (read.length === 0) return ''
  return read.map((c) => c.text + toToneNumbers(c.pinyin)).join(' ') + ' '
}

export function toNeutralTone(pinyin: string): string {
  const trimmed = (pinyin ?? '').trim()
  if (!trimmed) return ''
  const lower = trimmed.toLowerCase()
  const plain = /^([a-z]+)[0-9]?$/.exec(lower)
  if (plain) return `${plain[1]}0`
  let stripped = ''
  for (const ch of trimmed) stripped += STRIP_MARKS[ch] ?? ch
  stripped = stripped.toLowerCase()
  return /^[a-z]+$/.test(stripped) ? `${stripped}0` : ''
}

const joinWord = (word: Word): string => word.map((c) => c.text).join('')

export function applyNeutralTone(word: Word): CharItem[] {
  const copy = word.map((c) => ({ ...c }))
  if (word.length < 2) return copy
  const positions = NEUTRAL_TONE_WORDS.get(joinWord(word))
  if (!positions) return copy
  for (const index of positions) {
    const ch = copy[index]
    if (!ch) continue
    const neutral = toNeutralTone(ch.pinyin)
    if (neutral) ch.pinyin = neutral
  }
  return copy
}

export function isErhuaWord(word: Word): boolean {
  return word.length >= 2 && word[word.length - 1]?.text === '儿' && !ERHUA_EXCLUSIONS.has(joinWord(word))
}

export function syllableCount(word: Word): number {
  return word.length
}

/**
 * 一 between two equal characters (走一走, 看一看) is read in the neutral tone;
 * not in a count such as 一天一天, where the first of the pair follows 一.
 */
export function applyRepeatNeutral(chars: readonly CharItem[]): CharItem[] {
  const copy = chars.map((c) => ({ ...c }))
  for (let i = 1; i + 1 < copy.length; i++) {
    const [before, mid, after] = [copy[i - 1]!, copy[i]!, copy[i + 1]!]
    if (!NEUTRAL_BETWEEN_REPEATS.has(mid.text) || before.text !== after.text || before.text === mid.text) continue
    if (!isReadCharacter(before.text) || copy[i - 2]?.text === mid.text) continue
    const neutral = toNeutralTone(mid.pinyin)
    if (neutral) mid.pinyin = neutral
  }
  return copy
}

/** One piece of a word's reference text: a unit of character `index`, or a pause. */
export type RefPiece = { kind: 'unit'; index: number; unit: string; erhua: boolean } | { kind: 'pause' }

/** The pieces of a word's reference text, in order, with the rules applied. */
export function wordPieces(word: Word): RefPiece[] {
  const toned = applyRepeatNeutral(applyNeutralTone(word))
  const erhua = isErhuaWord(toned)
  const pieces: RefPiece[] = []
  toned.forEach((c, index) => {
    if (isPauseMark(c.text)) pieces.push({ kind: 'pause' })
    else if (!isReadCharacter(c.text)) return
    else if (erhua && index === toned.length - 1) pieces.push({ kind: 'unit', index, unit: c.text + ERHUA_UNIT, erhua: true })
    else if (c.pinyin) pieces.push({ kind: 'unit', index, unit: c.text + toToneNumbers(c.pinyin), erhua: false })
  })
  return pieces
}

/** Units joined; a pause between two units becomes one space (none at the ends). */
function joinPieces(pieces: readonly RefPiece[]): string {
  let out = ''
  let pause = false
  for (const p of pieces) {
    if (p.kind === 'pause') pause = out !== ''
    else {
      out += (pause ? ' ' : '') + p.unit
      pause = false
    }
  }
  return out
}

export function annotateWord(word: Word): string {
  return joinPieces(wordPieces(word))
}

export function annotateWords(words: readonly Word[]): string {
  const pieces = words.map(annotateWord).filter((piece) => piece !== '')
  if (pieces.length === 0) return ''
  return pieces.join(' ') + ' '
}

/** A passage's reference text: its characters as one run, split only at pauses. */
export function annotatePassage(chars: readonly CharItem[]): string {
  const toned = applyRepeatNeutral(chars)
  return joinPieces(
    toned.flatMap((c, index): RefPiece[] =>
      isPauseMark(c.text) ? [{ kind: 'pause' }] : isAnnotated(c) ? [{ kind: 'unit', index, unit: c.text + toToneNumbers(c.pinyin), erhua: false }] : [],
    ),
  )
}

/** Where a judged character of a word list sits: word `cell`, character `index`. */
export interface UnitPosition {
  cell: number
  index: number
  /** The rhotacised 儿 of an erhua word: part of the syllable before it. */
  erhua: boolean
}

/**
 * The characters that are judged, in the order of the reference text: the
 * units of annotateWords, and a read character without pinyin where it
 * stands (the backend judges it by its dictionary reading).
 */
export function referenceUnits(words: readonly Word[]): UnitPosition[] {
  return words.flatMap((word, cell) => {
    const units = new Map<number, boolean>()
    for (const p of wordPieces(word)) if (p.kind === 'unit') units.set(p.index, p.erhua)
    return word.flatMap((c, index): UnitPosition[] => {
      const erhua = units.get(index)
      if (erhua !== undefined) return [{ cell, index, erhua }]
      return isReadCharacter(c.text) && !c.pinyin ? [{ cell, index, erhua: false }] : []
    })
  })
}

/**
 * One syllable as it is spoken where it stands: "好(hao2)" for 好 of 你好,
 * whose tone after sandhi (or neutral, 0) the evaluator gave as `spokenTone`.
 * Without a spoken tone, the syllable's own.
 */
export function annotateSpoken(ch: CharItem, spokenTone?: number | null): string {
  const own = toToneNumbers(ch.pinyin)
  if (!own || !isReadCharacter(ch.text)) return ''
  if (typeof spokenTone !== 'number' || spokenTone < 0 || spokenTone > 4) return ch.text + own
  return `${ch.text}${own.replace(/[0-9]?\)$/, `${spokenTone})`)}`
}
