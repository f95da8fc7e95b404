import { describe, expect, it } from 'vitest'
import { batchOf, deriveDay, judgeSection, scoreToast, sectionItems, sectionRefText, sectionTitle, type DailyItem } from './daily'

const item = (id: number, kind: string, text: string, chars?: Array<{ text: string; pinyin: string }>): DailyItem => ({ id, kind, text, pinyin: '', chars })

describe('daily practice', () => {
  it('scores items and the section: 1+2 → 75, with a wrong single → 50 and the encouraging toast', () => {
    const items = [item(1, '词', '朋友', [{ text: '朋', pinyin: 'péng' }, { text: '友', pinyin: 'yǒu' }]), item(2, '字', '八')]
    const { score: section } = judgeSection(items, [[{ confidence_level: 1 }, { confidence_level: 2 }], { confidence_level: 3 }])
    expect(items.map((i) => i.score)).toEqual([75, 0])
    expect(items.every((i) => i.done)).toBe(true)
    expect(section).toBe(50)
    expect(scoreToast(section)).toBe('本次得分 50 分，再练一次会更好')
    expect(scoreToast(60)).toBe('本次得分 60 分，恭喜！')
    expect(items[1]!.chars).toEqual([{ text: '八', pinyin: '', confidence_level: 3 }])
  })

  it('a short judgement list leaves trailing characters uncoloured and counts them', () => {
    const items = [item(1, '字', '八'), item(2, '字', '不')]
    expect(judgeSection(items, [{ confidence_level: 1 }]).score).toBe(50)
    expect(items[1]!.chars![0]!.confidence_level).toBeUndefined()
  })

  it('unread items stay to do: not done, no score, not in the batch record', () => {
    const items = [item(1, '字', '八'), item(2, '字', '不'), { ...item(3, '字', '好'), done: true, score: 90 }]
    const { score, read } = judgeSection(items, [{ text: '八', confidence_level: 1 }, { text: '不' }])
    expect(score).toBe(33)
    expect(items.map((i) => [i.done ?? false, i.score])).toEqual([[true, 100], [false, undefined], [true, 90]])
    expect(batchOf(read)).toEqual([{ item_id: 1, score: 100 }])
  })

  it('hands judgements out by place: punctuation echoed back takes none, an erhua 儿 follows its syllable', () => {
    const items = [
      item(1, '词', '花儿', [{ text: '花', pinyin: 'huā' }, { text: '儿', pinyin: 'ér' }]),
      item(2, '词', '朋友', [{ text: '朋', pinyin: 'péng' }, { text: '友', pinyin: 'yǒu' }]),
    ]
    const { score } = judgeSection(items, [[{ text: '花', confidence_level: 3 }, { text: '儿', confidence_level: 1 }], { text: '，', confidence_level: 1 }, [{ text: '朋', confidence_level: 1 }, { text: '友', confidence_level: 1 }]])
    expect(items.map((i) => i.chars!.map((c) => c.confidence_level))).toEqual([[3, 3], [1, 1]])
    expect(items.map((i) => i.score)).toEqual([0, 100])
    expect(score).toBe(67)
  })

  it.each([
    [{ done: 10, total: 100 }, 60, 100, 60, false],
    [{ done: 0, total: 0 }, 0, 0, 0, false],
    [{ done: 1, total: 2 }, 2, 2, 100, true],
  ])('day %j after %i/%i shows %i percent', (before, done, total, percent, finished) => {
    const day = deriveDay({ date: 'd', percent: 0, finished: false, ...before }, done, total)
    expect(day.percent).toBe(percent)
    expect(day.finished).toBe(finished)
  })

  it('splits sections and builds their reference texts', () => {
    const items = [item(1, '字', '八', [{ text: '八', pinyin: 'bā' }]), item(2, '词', '朋友', [{ text: '朋', pinyin: 'péng' }, { text: '友', pinyin: 'yǒu' }])]
    expect(sectionItems(items, 'single').map((i) => i.id)).toEqual([1])
    expect(sectionTitle('multi', 1)).toBe('读多音节（1 词）')
    expect(sectionRefText('single', sectionItems(items, 'single'))).toBe('八(ba1) ')
    expect(sectionRefText('multi', sectionItems(items, 'multi'))).toBe('朋(peng2)友(you0) ') // 朋友 ends in the neutral tone
  })
})
