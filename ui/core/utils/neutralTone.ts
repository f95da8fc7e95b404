// Words read with neutral-tone syllables, with the positions (from 0) of
// those syllables, and the 儿 words that are not rhotacised endings. The lists
// live in the rule table shared with the backend.
import { REFERENCE_TEXT_RULES } from './referenceTextRules'

export const NEUTRAL_TONE_WORDS: ReadonlyMap<string, readonly number[]> = new Map<string, readonly number[]>(
  REFERENCE_TEXT_RULES.neutralToneWords.flatMap((group) => group.words.map((word): [string, readonly number[]] => [word, group.positions])),
)

export const ERHUA_EXCLUSIONS: ReadonlySet<string> = new Set(REFERENCE_TEXT_RULES.erhuaExclusions)
