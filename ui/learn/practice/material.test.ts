import { describe, expect, it } from 'vitest'
import {
  applyJudgements, cellLevel, clearJudgements, countLevels, everyCellIsAWord, gradeOf, gridColumns, groupErrorBook,
  isPerfectReading, normalizeMaterial, particularsText, practiceScore, skillImageUrl, troubledChars, type Cell, type Group,
} from './material'
import { annotateWords } from '@/core/utils/refText'

const ch = (text: string, level?: number) => ({ text, pinyin: '', ...(level ? { confidence_level: level } : {}) })

describe('normalizeMaterial', () => {
  it.each([
    ['a list becomes one cell of its character objects', [[{ text: '你', pinyin: 'nǐ' }, 5, { text: '好' }]], [[{ text: '你', pinyin: 'nǐ' }, { text: '好', pinyin: '' }]]],
    ['a character object becomes a one-character cell', [{ text: '八', pinyin: 'bā' }], [[{ text: '八', pinyin: 'bā' }]]],
    ['a number text is turned into a string', [{ text: 3 }], [[{ text: '3', pinyin: '' }]]],
    ['other elements and empty cells are dropped', [null, 'x', 7, [], [1, { pinyin: 'a' }], { pinyin: 'no text' }], []],
    ['not a list at all', { text: 'x' }, []],
  ])('%s', (_name, input, expected) => {
    expect(normalizeMaterial(input)).toEqual(expected)
  })
})

describe('groupErrorBook', () => {
  const entries = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ word: [{ text: `字${i}`, pinyin: 'zì', confidence_level: 3 }], word_id: i + 1, testing_title: i < 2 ? 'A' : 'B', mine_audio: i === 1 ? 'm1' : '' }))

  it.each([
    [45, 1, [20, 20, 5]],
    [45, 2, [20, 20, 5]],
    [45, 3, Array(45).fill(1)],
    [0, 1, []],
  ])('%i entries of category %i form groups of %j cells', (n, category, sizes) => {
    expect(groupErrorBook(entries(n), category).map((g) => g.cells.length)).toEqual(sizes)
  })

  it('keeps ids, one title or the first with " 等", and the first recording of the group', () => {
    const [first, second] = groupErrorBook(entries(25), 1)
    expect(first!.wordIds).toBe(Array.from({ length: 20 }, (_, i) => i + 1).join(','))
    expect(first!.sourceTitle).toBe('A 等')
    expect(first!.mineAudio).toBe('m1')
    expect(second!.sourceTitle).toBe('B')
    expect(second!.mineAudio).toBe('')
    expect(first!.cells[0]![0]!.confidence_level).toBe(3) // earlier judgements still show
  })
})

describe('applyJudgements', () => {
  it('hands judgements out in order, leftovers stay unjudged', () => {
    const group: Group = [[ch('你'), ch('好')], [ch('世'), ch('界')]]
    applyJudgements(group, [[{ confidence_level: 1, pitch: [1, 2] }, { confidence_level: 3 }], { confidence_level: 2 }])
    expect(group.flat().map((c) => c.confidence_level)).toEqual([1, 3, 2, undefined])
    expect(group[0]![0]!.pitch).toEqual([1, 2])
  })

  it('error category 1 matches by entry id', () => {
    const group: Group = [[ch('八')], [ch('不')]]
    applyJudgements(group, [{ id: 9, confidence_level: 3 }, { id: 7, confidence_level: 1 }], { errorCategory: 1, wordIds: '7,8' })
    expect(group.flat().map((c) => c.confidence_level)).toEqual([1, undefined])
  })

  it('error category 2: a repeated word is coloured once by a single match', () => {
    const group: Group = [[ch('朋'), ch('友')], [ch('朋'), ch('友')], [ch('学'), ch('生')]]
    applyJudgements(group, [[{ text: '朋', confidence_level: 2 }, { text: '友', confidence_level: 1 }], [{ text: '学', confidence_level: 1 }]], { errorCategory: 2, wordIds: '1,2,3' })
    expect(group.map((cell) => cell.map((c) => c.confidence_level))).toEqual([[2, 1], [undefined, undefined], [undefined, undefined]])
  })

  it('clearing removes levels, particulars and the pitch view', () => {
    const group: Group = [[{ ...ch('八', 3), particulars: { tone: 'x' }, pitch: [1], target_pitch: [2], start_ms: 1, end_ms: 2 }]]
    clearJudgements([group])
    expect(group[0]![0]).toEqual({ text: '八', pinyin: '' })
  })
})

describe('score', () => {
  it.each([
    // 8 characters: 5 correct, 2 inexact, 1 missed → 75 合格
    [[ch('一', 1), ch('二', 1), ch('三', 1), ch('四', 1), ch('五', 1), ch('六', 2), ch('七', 2), ch('八')], 75, '合格', 1],
    [[ch('一', 1), ch('二', 1), ch('三', 1), ch('四', 1)], 100, '优秀', 0],
    [[ch('一', 3), ch('二', 3)], 0, '待加强', 0],
    [[], 0, '待加强', 0],
  ])('case %#', (chars, score, grade, missed) => {
    const c = countLevels([chars])
    expect(practiceScore(c.correct, c.inexact, c.total)).toBe(score)
    expect(gradeOf(score).title).toBe(grade)
    expect(c.missed).toBe(missed)
  })

  it.each([[95, '优秀', '#67c23a'], [94, '良好', '#409eff'], [85, '良好', '#409eff'], [84, '合格', '#e6a23c'], [70, '合格', '#e6a23c'], [69, '待加强', '#f56c6c']])(
    'grade band at %i', (score, title, color) => {
      expect(gradeOf(score)).toMatchObject({ title, color })
    })
})

describe('cells and characters', () => {
  it.each([
    [[ch('a', 1), ch('b', 3)], 'wrong'],
    [[ch('a', 1), ch('b', 2)], 'inexact'],
    [[ch('a', 1), ch('b')], 'correct'],
    [[ch('a')], 'missed'],
  ])('cell colour %#', (cell, level) => expect(cellLevel(cell)).toBe(level))

  it('a reference text is built only when every cell is a word', () => {
    expect(everyCellIsAWord([[ch('a'), ch('b')], [ch('c'), ch('d')]])).toBe(true)
    expect(everyCellIsAWord([[ch('a'), ch('b')], [ch('c')]])).toBe(false)
    expect(everyCellIsAWord([])).toBe(false)
  })

  it('wrong and inexact characters are the troubled ones', () => {
    expect(troubledChars([[ch('一', 1), ch('二', 3)], [ch('三', 2), ch('四')]]).map((c) => c.text)).toEqual(['二', '三'])
  })

  it('particulars read as the information toast', () => {
    expect(particularsText({ text: '八', pinyin: 'bā', particulars: { consonant: 'b', consonant_value: null, vowel: 'a', vowel_value: 'ok', tone: '第一声' } }))
      .toBe('八 bā\n声母：b（-），韵母：a（ok），声调：第一声')
  })

  it.each([
    [{ image: ' http://https://x/a.png ' }, 'https://x/a.png'],
    [{ thumbnail: '', skill_image: 'https://y/b.png' }, 'https://y/b.png'],
    [{}, ''],
  ])('skill image %#', (details, url) => expect(skillImageUrl(details)).toBe(url))

  it.each([
    ['tone', 1, 1, 1, 6], ['tone', 2, 1, 1, 3], ['contrast', 1, 1, 1, 2], ['error', 1, 1, 1, 7],
    ['error', 1, 2, 1, 5], ['follow', 1, 1, 2, 3], ['follow', 1, 1, 6, 5],
  ])('grid columns of %s', (tab, kind, category, itemType, columns) => {
    expect(gridColumns(tab, kind, category, itemType)).toBe(columns)
  })
})

// Characters of a text with the pinyin given for its Han characters in order.
function said(text: string, pinyin: string): Cell {
  const syllables = pinyin.split(' ').filter(Boolean)
  let next = 0
  return Array.from(text).map((t) => ({ text: t, pinyin: /\p{Script=Han}/u.test(t) ? (syllables[next++] ?? '') : '' }))
}
// A judgement of each listed character with its level, as the backend answers.
const judged = (pairs: string): Array<{ text: string; confidence_level?: number; particulars: { tone: string } }> =>
  Array.from(pairs.matchAll(/(\S)(\d|-)/gu)).map(([, text, level]) => ({ text: text!, ...(level === '-' ? {} : { confidence_level: Number(level) }), particulars: { tone: 'x' } }))
// Levels of every character of the group, one mark per character: a digit, or "-" for none.
const levels = (group: Group): string => group.map((cell) => cell.map((c) => c.confidence_level ?? '-').join('')).join(' ')

describe('marks land on the character they judge', () => {
  it.each<[string, Group, string, string]>([
    ['a sentence with ，。', [said('你好，世界。', 'nǐ hǎo shì jiè')], '你1好3世1界2', '13-12-'],
    ['！？、；：“” inside and around sentences', [said('他说：“你好！”', 'tā shuō nǐ hǎo'), said('吃、喝；玩？', 'chī hē wán')], '他1说1你3好1吃2喝1玩3', '11--31-- 2-1-3-'],
    ['the backend echoing punctuation takes no place', [said('你好，世界。', 'nǐ hǎo shì jiè')], '你1好1，1世3界1。1', '11-31-'],
    ['sentences after the first start where they should', [said('一体。', 'yī tǐ'), said('跑步，好。', 'pǎo bù hǎo')], '一1体2跑3步1好1', '12- 31-1-'],
    ['erhua: 儿 takes the level of its syllable, never its own', [said('花儿', 'huā ér'), said('一点儿', 'yī diǎn ér')], '花1儿3一1点3儿1', '11 133'],
    ['一 and 不 in sentences', [said('看一看，不要走。', 'kàn yī kàn bù yào zǒu')], '看1一2看1不3要1走1', '121-311-'],
    ['a character without pinyin is judged where it stands', [said('天气好。', 'tiān  hǎo')], '天1气3好1', '131-'],
    ['too few judgements: the rest stay unread', [said('你好，世界。', 'nǐ hǎo shì jiè')], '你1好1', '11----'],
  ])('%s', (_name, group, answer, expected) => {
    applyJudgements(group, answer.includes('，') ? judged(answer) : [judged(answer)])
    expect(levels(group)).toBe(expected)
  })

  it('the 儿 of an erhua word has no row of its own and is not counted apart', () => {
    const group: Group = [said('花儿', 'huā ér')]
    applyJudgements(group, [judged('花2儿3')])
    expect(group[0]![1]).toEqual({ text: '儿', pinyin: 'ér', confidence_level: 2 })
    expect(troubledChars(group).map((c) => c.text)).toEqual(['花'])
    expect(countLevels(group)).toEqual({ total: 1, correct: 0, inexact: 1, wrong: 0, missed: 0 })
  })

  it('a sentence ending in 。 read correctly scores 100 with nothing missed', () => {
    const group: Group = [said('今天天气很好。', 'jīn tiān tiān qì hěn hǎo')]
    applyJudgements(group, judged('今1天1天1气1很1好1'))
    const c = countLevels(group)
    expect(c).toEqual({ total: 6, correct: 6, inexact: 0, wrong: 0, missed: 0 })
    expect(practiceScore(c.correct, c.inexact, c.total)).toBe(100)
    expect(isPerfectReading(c)).toBe(true)
  })

  it.each([
    ['5 of 20 read, all correct', { total: 20, correct: 5, inexact: 0, wrong: 0, missed: 15 }, false],
    ['one inexact', { total: 4, correct: 3, inexact: 1, wrong: 0, missed: 0 }, false],
    ['nothing to read', { total: 0, correct: 0, inexact: 0, wrong: 0, missed: 0 }, false],
    ['every character read and right', { total: 4, correct: 4, inexact: 0, wrong: 0, missed: 0 }, true],
  ])('praise: %s → %s', (_name, counts, praised) => {
    expect(isPerfectReading(counts)).toBe(praised)
  })

  it('the reference text the judgements follow stops third-tone sandhi at punctuation', () => {
    expect(annotateWords([said('一体。跑步', 'yī tǐ pǎo bù')])).toBe('一(yi1)体(ti3) 跑(pao3)步(bu4) ')
  })
})
