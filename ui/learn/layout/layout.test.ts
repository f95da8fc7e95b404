import { describe, expect, it } from 'vitest'
import { activeKeyFor, headerFor } from './navigation'
import { formatNoticeTime, toNotice } from './notices'

describe('active navigation key', () => {
  it.each([
    ['/special-practice', 'special-practice'],
    ['/practice', 'practice'],
    ['/course-detail', 'course'],
    ['/real-exam', 'real-exam'],
    ['/account-settings', ''],
    ['/index', ''],
    ['/setting', 'setting'],
  ])('%s → %j', (path, key) => {
    expect(activeKeyFor(path)).toBe(key)
  })

  it('gives header titles from the table, account settings, or the route title', () => {
    expect(headerFor('/ranking', 'ranking', '排行榜')).toEqual({ title: '排行榜', subtitle: '查看学习排行榜' })
    expect(headerFor('/course', 'course', '在线课程')).toEqual({ title: '学习课程', subtitle: '选择适合您的学习课程' })
    expect(headerFor('/account-settings', '', '账号设置')).toEqual({ title: '账号设置', subtitle: '管理您的账号信息和安全设置' })
    expect(headerFor('/index', '', '真实考场')).toEqual({ title: '真实考场', subtitle: '' })
  })
})

describe('notices', () => {
  it('shows seconds and milliseconds alike; empty and zero as nothing', () => {
    expect(formatNoticeTime(1700000000)).toBe(formatNoticeTime(1700000000000))
    expect(formatNoticeTime(1700000000)).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/)
    expect(formatNoticeTime(0)).toBe('')
    expect(formatNoticeTime('')).toBe('')
    expect(formatNoticeTime(null)).toBe('')
    expect(formatNoticeTime('2024-03-01 08:30:59')).toBe('2024-03-01 08:30')
    expect(formatNoticeTime('soon')).toBe('')
  })

  it('falls back to "通知" and empty attachment', () => {
    expect(toNotice({ id: 1, title: '', content: '<p>x</p>', create_time: 0 })).toEqual({ id: 1, title: '通知', desc: '<p>x</p>', time: '', attachment: '' })
  })

})
