import { describe, expect, it } from 'vitest'
import { NEUTRAL_TONE_WORDS, ERHUA_EXCLUSIONS } from './neutralTone'
import { annotatePassage, annotateSyllables, annotateWords, applyNeutralTone, applyRepeatNeutral, isErhuaWord, referenceUnits, toNeutralTone, toToneNumbers, type CharItem } from './refText'

const w = (text: string, ...pinyin: string[]): CharItem[] => Array.from(text).map((t, i) => ({ text: t, pinyin: pinyin[i] ?? '' }))

describe('toToneNumbers', () => {
  it.each([
    ['hǎo', '(hao3)'],
    ['lǜ', '(lv4)'],
    ['ma', '(ma)'],
    ['zi0', '(zi0)'],
    ['', ''],
    ['nǚ', '(nv3)'],
    ['lüe', '(lve)'],
    ['ê', '(e)'],
    ['ń', '(n2)'],
    ['ňg', '(ng3)'],
    ['ḿ', '(m2)'],
    ['ǹ', '(n4)'],
    ['ǹg', '(ng4)'],
    ['zhuāng', '(zhuang1)'],
    ['xióng', '(xiong2)'],
  ])('%s → %s', (input, expected) => {
    expect(toToneNumbers(input)).toBe(expected)
  })

  it('lets a later marked letter set the tone', () => {
    expect(toToneNumbers('āé')).toBe('(ae2)')
  })
})

describe('annotateSyllables', () => {
  it('joins characters with one space and ends with one', () => {
    expect(annotateSyllables([{ text: '八', pinyin: 'bā' }, { text: '不', pinyin: 'bù' }])).toBe('八(ba1) 不(bu4) ')
  })
  it('gives "" for an empty list', () => {
    expect(annotateSyllables([])).toBe('')
  })
  it('leaves out punctuation and characters without pinyin', () => {
    expect(annotateSyllables([{ text: '八', pinyin: 'bā' }, { text: '，', pinyin: '' }, { text: '们', pinyin: 'men' }, { text: '不', pinyin: '' }, { text: '!', pinyin: '' }])).toBe('八(ba1) 们(men) ')
    expect(annotateSyllables([{ text: '。', pinyin: '' }])).toBe('')
  })
})

describe('toNeutralTone', () => {
  it.each([
    ['zi', 'zi0'],
    ['zi3', 'zi0'],
    ['  Men ', 'men0'],
    ['zhuō', 'zhuo0'],
    ['lǜ', 'lv0'],
    ['ǹg', 'ng0'],
    ['', ''],
    ['   ', ''],
    ['ê', ''],
    ['zi12', ''],
    ['a-b', ''],
  ])('%j → %j', (input, expected) => {
    expect(toNeutralTone(input)).toBe(expected)
  })
})

describe('neutral-tone table', () => {
  it('holds 164 words with the special positions', () => {
    expect(NEUTRAL_TONE_WORDS.size).toBe(164)
    expect(NEUTRAL_TONE_WORDS.get('同学们')).toEqual([1, 2])
    expect(NEUTRAL_TONE_WORDS.get('战友们')).toEqual([1, 2])
    expect(NEUTRAL_TONE_WORDS.get('为什么')).toEqual([2])
    expect(NEUTRAL_TONE_WORDS.get('怎么样')).toEqual([1])
    expect(NEUTRAL_TONE_WORDS.get('石榴')).toEqual([1])
    expect(ERHUA_EXCLUSIONS.size).toBe(21)
  })
})

describe('applyNeutralTone', () => {
  it('rewrites the listed positions without touching the input', () => {
    const word = w('桌子', 'zhuō', 'zi')
    expect(applyNeutralTone(word).map((c) => c.pinyin)).toEqual(['zhuō', 'zi0'])
    expect(word[1]!.pinyin).toBe('zi')
  })
  it('keeps words that are not in the table and one-character words', () => {
    expect(applyNeutralTone(w('大学', 'dà', 'xué')).map((c) => c.pinyin)).toEqual(['dà', 'xué'])
    expect(applyNeutralTone(w('子', 'zǐ')).map((c) => c.pinyin)).toEqual(['zǐ'])
  })
  it('leaves a character alone when no neutral form can be made', () => {
    expect(applyNeutralTone(w('桌子', 'zhuō', 'ê')).map((c) => c.pinyin)).toEqual(['zhuō', 'ê'])
  })
})

describe('isErhuaWord', () => {
  it.each([
    ['一点儿', true],
    ['花儿', true],
    ['女儿', false],
    ['儿童', false],
    ['新生儿', false],
    ['儿', false],
  ])('%s → %s', (text, expected) => {
    expect(isErhuaWord(w(text))).toBe(expected)
  })
})

describe('annotateWords', () => {
  it.each<[string, CharItem[][], string]>([
    ['neutral 子', [w('桌子', 'zhuō', 'zi')], '桌(zhuo1)子(zi0) '],
    ['erhua', [w('花儿', 'huā', 'ér')], '花(hua1)儿(er:1) '],
    ['excluded erhua keeps its tones', [w('女儿', 'nǚ', 'ér')], '女(nv3)儿(er2) '],
    ['positions 1 and 2', [w('同学们', 'tóng', 'xué', 'men')], '同(tong2)学(xue0)们(men0) '],
    ['position 2 only', [w('为什么', 'wèi', 'shén', 'me')], '为(wei4)什(shen2)么(me0) '],
    ['three-character erhua', [w('一点儿', 'yī', 'diǎn', 'ér')], '一(yi1)点(dian3)儿(er:1) '],
    ['several words', [w('大学', 'dà', 'xué'), w('朋友', 'péng', 'yǒu')], '大(da4)学(xue2) 朋(peng2)友(you0) '],
    ['empty list', [], ''],
    ['punctuation inside and between words left out', [w('你好！', 'nǐ', 'hǎo', ''), w('，', ''), w('朋友', 'péng', 'yǒu')], '你(ni3)好(hao3) 朋(peng2)友(you0) '],
    ['ǹ from the shared marks', [w('嗯', 'ǹg')], '嗯(ng4) '],
    ['a pause ends the word: no 3-3 sandhi across 。', [w('一体。跑步', 'yī', 'tǐ', '', 'pǎo', 'bù')], '一(yi1)体(ti3) 跑(pao3)步(bu4) '],
    ['every pause mark splits, runs of them once', [w('你好，“我”！走', 'nǐ', 'hǎo', '', '', 'wǒ', '', '', 'zǒu')], '你(ni3)好(hao3) 我(wo3) 走(zou3) '],
    ['一 between repeats is neutral', [w('走一走', 'zǒu', 'yī', 'zǒu'), w('看一看', 'kàn', 'yī', 'kàn')], '走(zou3)一(yi0)走(zou3) 看(kan4)一(yi0)看(kan4) '],
    ['一 in a count keeps its tone', [w('一天一天', 'yī', 'tiān', 'yī', 'tiān')], '一(yi1)天(tian1)一(yi1)天(tian1) '],
  ])('%s', (_name, words, expected) => {
    expect(annotateWords(words)).toBe(expected)
  })
})

describe('applyRepeatNeutral', () => {
  it.each<[string, string[], string[]]>([
    ['听一听', ['tīng', 'yī', 'tīng'], ['tīng', 'yi0', 'tīng']],
    ['我们去走一走吧', ['wǒ', 'men', 'qù', 'zǒu', 'yī', 'zǒu', 'ba'], ['wǒ', 'men', 'qù', 'zǒu', 'yi0', 'zǒu', 'ba']],
    ['一步一步', ['yī', 'bù', 'yī', 'bù'], ['yī', 'bù', 'yī', 'bù']],
    ['第一一', ['dì', 'yī', 'yī'], ['dì', 'yī', 'yī']],
    ['，一，', ['', 'yī', ''], ['', 'yī', '']],
  ])('%s', (text, pinyin, expected) => {
    expect(applyRepeatNeutral(w(text, ...pinyin)).map((c) => c.pinyin)).toEqual(expected)
  })
})

describe('annotatePassage', () => {
  it('is one run of units with a space at each pause', () => {
    expect(annotatePassage(w('你好，走一走。', 'nǐ', 'hǎo', '', 'zǒu', 'yī', 'zǒu', ''))).toBe('你(ni3)好(hao3) 走(zou3)一(yi0)走(zou3)')
  })
})

describe('referenceUnits', () => {
  it('lists the judged characters in the order of the reference text', () => {
    const words = [w('你好，世界。', 'nǐ', 'hǎo', '', 'shì', 'jiè', ''), w('花儿', 'huā', 'ér'), w('天气', 'tiān', '')]
    expect(referenceUnits(words)).toEqual([
      { cell: 0, index: 0, erhua: false }, { cell: 0, index: 1, erhua: false }, { cell: 0, index: 3, erhua: false }, { cell: 0, index: 4, erhua: false },
      { cell: 1, index: 0, erhua: false }, { cell: 1, index: 1, erhua: true },
      { cell: 2, index: 0, erhua: false }, { cell: 2, index: 1, erhua: false },
    ])
  })
})
