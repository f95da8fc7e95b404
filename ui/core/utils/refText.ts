// Builds the evaluation engine's reference text: characters with tone-marked
// pinyin become "字(pin1)" units, with the neutral-tone and erhua rules.
// Characters that are not read (punctuation) or have no pinyin stay out. The
// backend builds the same text from the same rule table.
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

export function annotateWord(word: Word): string {
  const toned = applyNeutralTone(word)
  const erhua = isErhuaWord(toned)
  let out = ''
  toned.forEach((c, i) => {
    if (!isReadCharacter(c.text)) return
    if (erhua && i === toned.length - 1) out += c.text + ERHUA_UNIT
    else if (c.pinyin) out += c.text + toToneNumbers(c.pinyin)
  })
  return out
}

export function annotateWords(words: readonly Word[]): string {
  const pieces = words.map(annotateWord).filter((piece) => piece !== '')
  if (pieces.length === 0) return ''
  return pieces.join(' ') + ' '
}
