// Speech for the end-to-end tests: tone-marked pinyin as espeak-ng's
// cmn-latn-pinyin voice reads it ("mā" → "ma1", neutral tone → 5, "ü" → "v").
const MARKS = {
  ā: ['a', 1], á: ['a', 2], ǎ: ['a', 3], à: ['a', 4], ē: ['e', 1], é: ['e', 2], ě: ['e', 3], è: ['e', 4],
  ī: ['i', 1], í: ['i', 2], ǐ: ['i', 3], ì: ['i', 4], ō: ['o', 1], ó: ['o', 2], ǒ: ['o', 3], ò: ['o', 4],
  ū: ['u', 1], ú: ['u', 2], ǔ: ['u', 3], ù: ['u', 4], ǖ: ['v', 1], ǘ: ['v', 2], ǚ: ['v', 3], ǜ: ['v', 4], ü: ['v', 0],
}

export function numbered(pinyin) {
  let letters = ''
  let tone = 5
  for (const ch of pinyin.trim().toLowerCase()) {
    const mark = MARKS[ch]
    if (!mark) letters += ch
    else {
      letters += mark[0]
      if (mark[1]) tone = mark[1]
    }
  }
  return letters + tone
}

/** The same syllable read with another, clearly different tone (4 ↔ 1, others → 4). */
export function alteredTone(syllable) {
  const tone = Number(syllable.at(-1))
  return syllable.slice(0, -1) + (tone === 4 ? 1 : 4)
}

const isPause = (text) => /[，、；：,;:]/.test(text)
const isStop = (text) => /[。！？.!?]/.test(text)

/** Characters (with `text` and `pinyin`) as one line for espeak-ng; punctuation becomes pauses. */
export function sayChars(chars) {
  return chars
    .map((c) => (c.pinyin ? numbered(c.pinyin) : isStop(c.text) ? '.' : isPause(c.text) ? ',' : ''))
    .filter((s) => s !== '')
    .join(' ')
}
