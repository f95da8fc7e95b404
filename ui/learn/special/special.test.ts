import { describe, expect, it } from 'vitest'
import { entryNumber, lastRecordFrom, mmss, recordTip, wrongChars } from './special'

describe('special practice', () => {
  it('merges wrong characters by text, counting and keeping the first pinyin', () => {
    const words = [
      [{ text: '的', pinyin: 'de', confidence_level: 3 }, { text: '好', confidence_level: 1 }],
      { text: '外', confidence_level: 3 }, // not a list: ignored
      [{ text: ' 的 ', pinyin: 'dí', confidence_level: 3 }, { text: ' ', confidence_level: 3 }, { text: '马', pinyin: 'mǎ', confidence_level: 3 }],
    ]
    expect(wrongChars(words)).toEqual([{ text: '的', pinyin: 'de', count: 2 }, { text: '马', pinyin: 'mǎ', count: 1 }])
    expect(wrongChars(null)).toEqual([])
  })

  it.each([[1, 0, 1], [3, 0, 41], [3, 19, 60]])('page %i position %i is number %i', (page, pos, n) => {
    expect(entryNumber(page, pos)).toBe(n)
  })

  it.each([
    [true, 7, ' 录音至少 10 秒，还需 3 秒 '],
    [true, 10, ' 录音满 240 秒自动提交，还剩 230 秒 '],
    [false, 50, '录音结束后由服务端评分并保存记录'],
  ])('tip while recording=%s at %i s', (recording, elapsed, text) => {
    expect(recordTip(recording, elapsed, 10, 240)).toBe(text)
  })

  it.each([[0, '00:00'], [65, '01:05'], [240, '04:00']])('%i s reads %s', (s, text) => expect(mmss(s)).toBe(text))

  it('a submission becomes the last record "刚刚"', () => {
    expect(lastRecordFrom({ record_id: '12', total_score: 88.5, error_total: undefined }, 3)).toEqual({ id: 12, paper_id: 3, total_score: 88.5, error_total: 0, time_text: '刚刚' })
  })
})
