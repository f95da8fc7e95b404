import { describe, expect, it } from 'vitest'
import { gradeStyle, readRecordPage, recordRow, scoreEmphasis } from './records'

describe('test records', () => {
  it('31 records in all: 3 pages; the last page\'s figures come from its one record while the count is 31', () => {
    const page = readRecordPage({ lists: [{ id: 31, total_score: '77.5', fast_text: '快速' }], test_total: 31 })
    expect(page.pageCount).toBe(3)
    expect(page.figures).toEqual({ count: 31, best: '77.5', average: '77.5' })
  })

  it('an empty page: best 0.0, average "0", count from the page', () => {
    expect(readRecordPage({ lists: [] })).toEqual({ rows: [], pageCount: 0, figures: { count: 0, best: '0.0', average: '0' } })
  })

  it('figures over the page: best and mean with one decimal', () => {
    const page = readRecordPage({ lists: [{ total_score: 90 }, { total_score: 81 }, { total_score: 'x' }] })
    expect(page.figures).toEqual({ count: 3, best: '90.0', average: '57.0' })
    expect(page.pageCount).toBe(1)
  })

  it.each([
    [{ testing_level: { title: '二级甲等' } }, '二级甲等', 'first'],
    [{ level: '三级乙等' }, '三级乙等', 'third'],
    [{ testing_level_text: { name: '二级乙等' } }, '二级乙等', 'second'],
    [{ testing_level: '一级乙等' }, '一级乙等', 'first'],
    [{}, '', 'neutral'],
    [{ level: '不入级' }, '不入级', 'neutral'],
  ])('grade of %j is "%s" in the %s style', (fields, text, style) => {
    const row = recordRow(fields)
    expect(row.grade).toBe(text)
    expect(gradeStyle(row.grade)).toBe(style)
  })

  it('row fields: result time before create time, kind defaults to "普通", score 0 when not numeric', () => {
    expect(recordRow({ id: 2, create_time_text: '2026-01-02', paper_title: '模拟卷一', total_score: null })).toEqual({
      id: 2, date: '2026-01-02', title: '模拟卷一', kind: '普通', score: 0, grade: '',
    })
    expect(recordRow({ result_time_text: 'a', create_time_text: 'b' }).date).toBe('a')
  })

  it.each([[90, 'high'], [89.9, 'medium'], [80, 'medium'], [79, 'none']] as const)('score %f is %s', (s, e) =>
    expect(scoreEmphasis(s)).toBe(e))
})
