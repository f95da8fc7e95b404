// Builds the evaluation engine's reference text: characters with tone-marked
// pinyin become "字(pin1)" units, with the neutral-tone and erhua rules.
import { ERHUA_EXCLUSIONS, NEUTRAL_TONE_WORDS } from './neutralTone'

export interface CharItem {
  text: string
  pinyin: string
  [key: string]: unknown
}
export type Word = readonly CharItem[]

const TONE_MARKS: Record<string, string> = {
  ā: 'a1', á: 'a2', ǎ: 'a3', à: 'a4',
  ē: 'e1', é: 'e2', ě: 'e3', è: 'e4',
  ī: 'i1', í: 'i2', ǐ: 'i3', ì: 'i4',
  ō: 'o1', ó: 'o2', ǒ: 'o3', ò: 'o4',
  ū: 'u1', ú: 'u2', ǔ: 'u3', ù: 'u4',
  ǖ: 'v1', ǘ: 'v2', ǚ: 'v3', ǜ: 'v4',
  ü: 'v', ê: 'e', ń: 'n2', ň: 'n3', ḿ: 'm2',
}

const STRIP_MARKS: Record<string, string> = {
  ā: 'a', á: 'a', ǎ: 'a', à: 'a',
  ē: 'e', é: 'e', ě: 'e', è: 'e',
  ī: 'i', í: 'i', ǐ: 'i', ì: 'i',
  ō: 'o', ó: 'o', ǒ: 'o', ò: 'o',
  ū: 'u', ú: 'u', ǔ: 'u', ù: 'u',
  ǖ: 'v', ǘ: 'v', ǚ: 'v', ǜ: 'v', ü: 'v',
  ń: 'n', ň: 'n', ǹ: 'n', ḿ: 'm',
}

const ERHUA_UNIT = '(er:1)'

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

export function annotateSyllables(chars: readonly CharItem[]): string {
  if (chars.length === 0) return ''
  return chars.map((c) => c.text + toToneNumbers(c.pinyin)).join(' ') + ' '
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
  return toned
    .map((c, i) => (erhua && i === toned.length - 1 ? c.text + ERHUA_UNIT : c.text + toToneNumbers(c.pinyin)))
    .join('')
}

export function annotateWords(words: readonly Word[]): string {
  if (words.length === 0) return ''
  return words.map(annotateWord).join(' ') + ' '
}
