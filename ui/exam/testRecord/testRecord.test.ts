import { describe, expect, it, vi } from 'vitest'
import { figuresOverAll, gradeStyle, readRecordPage, recordRow, scoreEmphasis } from './records'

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
    [{ testing_level: { title: '二级甲等' } }, '二级甲等', 'second'],
    [{ level: '三级甲等' }, '三级甲等', 'third'],
    [{ level: '一级甲等' }, '一级甲等', 'first'],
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
      id: 2, date: '2026-01-02', title: '模拟卷一', kind: '普通', score: 0, grade: '', unfinished: false,
    })
    expect(recordRow({ result_time_text: 'a', create_time_text: 'b' }).date).toBe('a')
  })

  it.each([
    [{ complete: 0 }, true], [{ complete: '0' }, true], [{ complete: 1 }, false], [{}, false],
  ])('%j is unfinished: %s', (fields, unfinished) => expect(recordRow(fields).unfinished).toBe(unfinished))

  it('best and average over all records: 230 records read in pages of 100, not just the page shown', async () => {
    const all = Array.from({ length: 230 }, (_, i) => ({ id: i, total_score: i === 150 ? 99 : 50 }))
    const load = vi.fn(async (page: number, limit: number) => ({ lists: all.slice((page - 1) * limit, page * limit), test_total: 230 }))
    expect(await figuresOverAll(load)).toEqual({ best: '99.0', average: ((99 + 229 * 50) / 230).toFixed(1) })
    expect(load.mock.calls).toEqual([[1, 100], [2, 100], [3, 100]])
    expect(await figuresOverAll(async () => ({ lists: [], test_total: 0 }))).toEqual({ best: '0.0', average: '0' })
  })

  it('a failing page fails the figures (they are not shown from part of the records)', async () => {
    await expect(figuresOverAll(async (page) => {
      if (page === 2) throw new Error('down')
      return { lists: Array.from({ length: 100 }, () => ({ total_score: 80 })), test_total: 150 }
    })).rejects.toThrow('down')
  })

  it.each([[90, 'high'], [89.9, 'medium'], [80, 'medium'], [79, 'none']] as const)('score %f is %s', (s, e) =>
    expect(scoreEmphasis(s)).toBe(e))
})
