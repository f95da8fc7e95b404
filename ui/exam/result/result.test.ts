import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useGradesStore } from './grades'
import { gradeFor, levelDescription } from './levels'
import { loadTranscript, readTranscript } from './transcript'
import type { ExamApi } from '../submission/api'

beforeEach(() => setActivePinia(createPinia()))

const apiAnswering = (answer: unknown): ExamApi => ({ transcript: vi.fn(async () => answer) }) as unknown as ExamApi

describe('grade bands', () => {
  it.each([
    [100, '一级甲等'], [97, '一级甲等'], [96.9, '一级乙等'], [92, '一级乙等'], [91.9, '二级甲等'], [87, '二级甲等'],
    [80, '二级乙等'], [79.9, '三级甲等'], [70, '三级甲等'], [60, '三级乙等'], [59.9, '不入级'], [0, '不入级'],
  ])('%f → %s', (total, level) => expect(gradeFor(total)).toBe(level))

  it('descriptions: known levels have their own, anything else the general one', () => {
    expect(levelDescription('不入级')).toBe('方言语调明显，音色差，音质差')
    expect(levelDescription('未达评级')).toBe('综合语音表现评估')
  })
})

describe('grades store', () => {
  it('each setter recomputes the total (one decimal, non-numbers count 0) and the level; reset clears', () => {
    const g = useGradesStore()
    g.setSingleSyllableScore(9.44)
    g.setMultiSyllableScore(18.1)
    g.setReadEssayScore(Number.NaN)
    g.setTopicSpeakingScore(38.07)
    expect(g.totalScore).toBe(65.6)
    expect(g.level).toBe('三级乙等')
    g.resetGrades()
    expect([g.totalScore, g.level, g.scores.topicSpeaking]).toEqual([0, '', 0])
  })
})

describe('transcript', () => {
  it('the transcript total wins over the sum (85.26 → 85.3, not 85.2); the grade comes from testing_level', async () => {
    await loadTranscript('4', apiAnswering({
      code: 1,
      data: { monosyllable_score: 9.44, polysyllabic_score: '18.1', reading_score: 27.0, proposition_score: 30.7,
        total_score: 85.26, testing_level: { title: '二级乙等' } },
    }))
    const g = useGradesStore()
    expect(g.scores).toEqual({ singleSyllable: 9.4, multiSyllable: 18.1, readEssay: 27, topicSpeaking: 30.7 })
    expect(g.totalScore).toBe(85.3)
    expect(g.level).toBe('二级乙等')
  })

  it.each([
    [{ total_score: 92 }, 92, '一级乙等'],
    [{ total_score: 91.9 }, 91.9, '二级甲等'],
    [{ total_score: 59.9 }, 59.9, '不入级'],
    [{ total_score: 90, testing_level: { title: '' } }, 90, '未达评级'],
    [{ monosyllable_score: 'x', polysyllabic_score: 10.06, reading_score: 20.06 }, 30.2, '不入级'],
  ])('%j → total %f, level %s', (data, total, level) => {
    expect(readTranscript(data as Record<string, unknown>)).toMatchObject({ total, level })
  })

  it.each([
    ['refused', { code: 0, msg: '考试记录不存在' }, '考试记录不存在'],
    ['no data', { code: 1 }, '获取考试结果失败，请检查网络后重试'],
  ])('%s: the grades store keeps what it held and the failure is told', async (_n, answer, text) => {
    const g = useGradesStore()
    g.setReadEssayScore(20)
    expect(await loadTranscript('4', apiAnswering(answer))).toBe(text)
    expect(g.totalScore).toBe(20)
  })

  it('a throwing request and a missing record id leave the store unchanged and are told; a success tells nothing', async () => {
    const g = useGradesStore()
    g.setReadEssayScore(20)
    expect(await loadTranscript('4', { transcript: async () => { throw new Error('down') } } as unknown as ExamApi))
      .toBe('获取考试结果失败，请检查网络后重试')
    const api = apiAnswering({ code: 1, data: {} })
    expect(await loadTranscript('', api)).toBe('未找到考试记录，无法显示成绩')
    expect(api.transcript).not.toHaveBeenCalled()
    expect(g.totalScore).toBe(20)
    expect(await loadTranscript('4', api)).toBe('')
  })
})
