import { describe, expect, it } from 'vitest'
import { gradeOf } from '@/core/utils/grades'
import { barHeights, chartSeries, summarize, timeLabel, toRow } from './profile'
import { trendOptions } from './chart'

describe('grade bands', () => {
  it.each([
    [97, '一级甲等'],
    [100, '一级甲等'],
    [96.9, '一级乙等'],
    [92, '一级乙等'],
    [86.9, '二级乙等'],
    [60, '三级乙等'],
    [59.9, '未达到评级'],
    ['abc', '未达到评级'],
    [96.95, '未达到评级'], // between two bands: the last row
  ])('%s → %s', (score, grade) => expect(gradeOf(score).grade).toBe(grade))
})

describe('records', () => {
  const now = new Date(2024, 2, 10, 12, 0)
  const rec = (time: string, score: number) => ({ id: time, result_time_text: time, total_score: score, paper_title: 'p' })

  it('last 7 days 72, 85, 80 (oldest first) give everyday 72/85/80 and best 72/85/85', () => {
    const s = chartSeries([rec('2024-03-09 10:00', 85), rec('2024-03-08 09:00', 72), rec('2024-03-10 08:30', 80)], 7, now)
    expect(s.everyday).toEqual({ labels: ['03-08 09:00', '03-09 10:00', '03-10 08:30'], values: [72, 85, 80] })
    expect(s.best.values).toEqual([72, 85, 85])
  })
  it('drops records before the window and unreadable times; the window starts at midnight D-1 days back', () => {
    const s = chartSeries([rec('2024-03-04 23:59', 50), rec('2024-03-04 00:00', 60), rec('nonsense', 70), rec('2024-03-03 23:59', 90)], 7, now)
    expect(s.everyday.values).toEqual([60, 50])
  })
  it('rounds to one decimal and falls back to create_time_text', () => {
    const s = chartSeries([{ create_time_text: '2024-03-10 01:00', total_score: 88.26 }], 7, now)
    expect(s.everyday).toEqual({ labels: ['03-10 01:00'], values: [88.3] })
  })
  it.each([
    ['2024-3-5 14:07', '03-05 14:07'],
    ['2024-03-05', '03-05'],
    ['2024-03-05T09:01:00', '03-05 09:01'],
    ['昨天 10:00', '昨天'],
  ])('label of %s is %s', (t, label) => expect(timeLabel(t)).toBe(label))

  it('summary figures, with and without records', () => {
    expect(summarize([])).toEqual({ totalCount: 0, maxScore: '0.0', minScore: '0.0', avgScore: 0 })
    expect(summarize([{ total_score: 72 }, { total_score: 85.5 }, { total_score: 'x' }], 9)).toEqual({
      totalCount: 9,
      maxScore: '85.5',
      minScore: '0.0',
      avgScore: '52.5',
    })
  })
  it('table row: record_id fallback, difficulty fallback, grade tag', () => {
    expect(toRow({ record_id: 5, total_score: 93, result_time_text: 't', paper_title: 'x' })).toEqual({
      id: 5, date: 't', title: 'x', difficulty: '普通', score: 93, level: '一级乙等', levelType: 'success',
    })
  })
})

describe('study bars', () => {
  it.each([
    [[0, 12, 90], [3, 13, 100]],
    [[20], [67]],
    [[1, 300], [8, 100]],
    [[-5], [3]],
  ])('%j → %j', (minutes, heights) => expect(barHeights(minutes)).toEqual(heights))
})

describe('trend chart hover text', () => {
  it('is the label, a line break and the score, with backend text escaped', () => {
    const formatter = trendOptions({ labels: [], values: [] }, false).tooltip.formatter
    expect(formatter([{ name: '03-08 09:00', value: 72 }])).toBe('03-08 09:00<br/>得分: 72')
    expect(formatter([{ name: '<img src=x onerror=alert(1)>', value: 72 }])).toBe('&lt;img src=x onerror=alert(1)&gt;<br/>得分: 72')
  })
})
