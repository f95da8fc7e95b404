// The reference-text rule table (tone marks, neutral-tone words, erhua
// exceptions, which characters are read, pauses, neutral 一 between repeats), one file shared with the backend.
import rules from '../../../shared/reference-text-rules.json'

export interface ReferenceTextRules {
  toneMarks: Readonly<Record<string, string>>
  stripMarks: Readonly<Record<string, string>>
  erhuaUnit: string
  pauseMarks: string
  neutralBetweenRepeats: readonly string[]
  hanRanges: readonly (readonly [number, number])[]
  neutralToneWords: readonly { positions: readonly number[]; words: readonly string[] }[]
  erhuaExclusions: readonly string[]
}

export const REFERENCE_TEXT_RULES: ReferenceTextRules = rules as unknown as ReferenceTextRules
