import { describe, expect, it } from 'vitest'
import { cardLabel, kindText, toCourseCard, updateTimeText } from './course'

describe('course cards', () => {
  it('推荐,最新 shows both badges and the whole tags text as the label', () => {
    const card = toCourseCard({ id: 1, title: 't', tags: '推荐,最新' })
    expect(card.hot && card.fresh).toBe(true)
    expect(cardLabel(card)).toBe('推荐,最新')
    expect(card.labels).toEqual(['推荐', '最新'])
  })

  it('defaults and label fallbacks', () => {
    const card = toCourseCard({ id: 2 })
    expect(card).toMatchObject({ tags: '', weight: 0, visits: 0, totalnum: 0, isvideo: 0, update_time: '', hot: false, fresh: false, labels: [] })
    expect(cardLabel(card)).toBe('普通话')
    expect(cardLabel(toCourseCard({ category_name: '朗读' }))).toBe('朗读')
  })

  it.each([[1, '视频'], [2, '音频'], [0, '课程'], [7, '课程']])('kind %i is %s', (v, text) => expect(kindText(v)).toBe(text))

  const now = Date.UTC(2026, 5, 15, 12)
  it.each([
    [now, '今天更新'],
    [now - 86_400_000, '昨天更新'],
    [Math.floor((now - 3 * 86_400_000) / 1000), '3天前更新'], // seconds
    [now - 10 * 86_400_000, '1周前更新'],
    [now - 29 * 86_400_000, '4周前更新'],
  ])('update time %i', (value, text) => expect(updateTimeText(value, now)).toBe(text))

  it('45 days ago shows the date, no value shows nothing', () => {
    const v = now - 45 * 86_400_000
    expect(updateTimeText(v, now)).toBe(new Date(v).toLocaleDateString('zh-CN'))
    expect(updateTimeText('', now)).toBe('')
  })
})
