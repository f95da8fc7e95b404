import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AnalysisPanel } from './analysis'
import { kindOf, markKind, markReason, overview, percentOf, ratioBand, readAnswerDetail, troubledMarks, type TopicDetail } from './detail'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

const topic = (over: Partial<TopicDetail> = {}): TopicDetail => ({
  full_marks: 40, total_score: 30, error_number: 0, words: [], mine_audio: '', standard_audio: '',
  id: 8, paper_result: '我说话的题目是我的家乡', ai_status: 2, ...over,
})

describe('answer detail', () => {
  it('reads data.details (or data), flattens single-syllable marks one level, defaults full marks', () => {
    const d = readAnswerDetail({
      details: {
        monosyllable: { total_score: 9.5, error_number: 1, words: [[{ text: '八', pinyin: 'bā', confidence_level: 1 }], [{ text: '比', pinyin: 'bǐ', confidence_level: 2 }]] },
        polysyllabic: { full_marks: 20, words: [[{ text: '学' }, { text: '生' }]] },
        reading: { words: [[{ text: '我', confidence_level: 3 }]] },
      },
    })
    expect(d.monosyllable.map((m) => m.text)).toEqual(['八', '比'])
    expect(d.polysyllabic[0]!.map((m) => m.text)).toEqual(['学', '生'])
    expect(d.sections.map((s) => s.full_marks)).toEqual([10, 20, 30, 40])
    expect(d.proposition).toBeNull()
    expect(readAnswerDetail({ monosyllable: { words: [[{ text: '八' }]] } }).monosyllable).toHaveLength(1)
  })

  it.each([
    [1, false, 'normal'], [2, false, 'inexact'], ['2', false, 'inexact'], [3, false, 'misread'],
    [undefined, true, 'missed'], [0, true, 'missed'], [undefined, false, 'normal'], [1, true, 'normal'],
  ] as const)('level %s (judged: %s) is %s', (level, judged, kind) => expect(markKind(level, judged)).toBe(kind))

  it('a marked character keeps the judge\'s reason and tone view; only marked ones with something to show are listed', () => {
    const d = readAnswerDetail({
      monosyllable: {
        words: [
          [{ text: '八', pinyin: 'bā', confidence_level: 1, particulars: { tone: '第一声' }, pitch: [3, 3], target_pitch: [5, 5] }],
          [{ text: '比', pinyin: 'bǐ', confidence_level: 3, particulars: { tone: '应读第三声，读成第二声' }, start_ms: 1200, end_ms: 1500,
            detected_tone: 2, target_tone: 3, pitch: [2, 2.5, 4], target_pitch: [2, 1, 4] }],
          [{ text: '不', pinyin: 'bù', confidence_level: 2, particulars: { tone: '第四声' }, pitch: 'x' }],
          [{ text: '怕', pinyin: 'pà', particulars: { tone: '未读出' } }],
          [{ text: '他', pinyin: 'tā' }],
        ],
      },
    })
    const kinds = d.monosyllable.map(kindOf)
    expect(kinds).toEqual(['normal', 'misread', 'inexact', 'missed', 'normal'])
    expect(d.monosyllable.map(markReason)).toEqual(['', '应读第三声，读成第二声', '第四声', '未读出', ''])
    expect(d.monosyllable[1]).toMatchObject({ start_ms: 1200, end_ms: 1500, detected_tone: 2, target_tone: 3, pitch: [2, 2.5, 4] })
    expect(d.monosyllable[2]!.pitch).toBeUndefined() // not numbers: nothing to draw
    expect(troubledMarks(d.monosyllable).map((m) => m.text)).toEqual(['比', '不', '怕'])
  })

  it('overview: total one decimal, error sum, mean rate over sections with a score or full marks', () => {
    const d = readAnswerDetail({ details: {
      monosyllable: { total_score: 9, error_number: 2 }, polysyllabic: { total_score: '18', error_number: 3 },
      reading: { total_score: 'x' }, proposition: { total_score: 30.05 },
    } })
    expect(overview(d.sections)).toEqual({ total: '57.1', errors: 5, averageRate: Math.round((90 + 90 + 0 + 75) / 4) })
  })

  it.each([[9, 10, 'good'], [7, 10, 'fair'], [6.9, 10, 'poor'], [0, 0, 'poor']] as const)('ratio %f/%f is %s', (s, f, band) =>
    expect(ratioBand(s, f)).toBe(band))
  it('bars are limited to 0–100 %', () => expect([percentOf(12, 10), percentOf(-1, 10), percentOf(5, 10)]).toEqual([100, 0, 50]))
})

describe('analysis panel', () => {
  const running = { code: 1, data: { ai_status: 2 } }
  const finished = { code: 1, data: { ai_status: 1, analysis: { text_punctuated: ' 我说话的题目是我的家乡。 ', summary: '不错', dimensions: [{ name: '语速', score: 80, comment: '' }], suggestions: ['多练'] } } }

  it.each([
    ['no topic record', null],
    ['no id', topic({ id: 0 })],
    ['nothing to analyse (ai_status -2)', topic({ ai_status: -2 })],
  ])('%s: the panel is hidden and nothing is requested', (_n, t) => {
    const analyze = vi.fn()
    const p = new AnalysisPanel({ analyze, onFinished: vi.fn() })
    p.init(t)
    expect(p.state.status).toBe(-2)
    expect(analyze).not.toHaveBeenCalled()
  })

  it('an empty spoken text with an analysis on its way still shows the panel (ai_status decides)', () => {
    const analyze = vi.fn(async () => running)
    const p = new AnalysisPanel({ analyze, onFinished: vi.fn() })
    p.init(topic({ paper_result: '', ai_status: 1 }))
    expect(p.state.status).toBe(1)
    expect(analyze).toHaveBeenCalledWith(8)
    p.leave()
  })

  it('stays at 2: polls every 2 s and stops on the 46th tick with "分析超时，请重试"; "重试" polls afresh', async () => {
    const analyze = vi.fn(async () => running)
    const p = new AnalysisPanel({ analyze, onFinished: vi.fn() })
    p.init(topic())
    await vi.advanceTimersByTimeAsync(45 * 2000)
    expect(p.state.status).toBe(2)
    expect(analyze).toHaveBeenCalledTimes(46)
    await vi.advanceTimersByTimeAsync(2000)
    expect(p.state.status).toBe(-1)
    expect(p.state.errorText).toBe('分析超时，请重试')
    expect(p.polling).toBe(false)
    p.retry()
    await vi.advanceTimersByTimeAsync(0)
    expect(p.state.status).toBe(2)
    expect(p.polling).toBe(true)
    p.leave()
  })

  it('finished: applies the analysis, stops polling, reloads the details once', async () => {
    const answers = [running, finished, finished]
    const analyze = vi.fn(async () => answers.shift() ?? finished)
    const onFinished = vi.fn()
    const p = new AnalysisPanel({ analyze, onFinished })
    p.init(topic({ ai_status: 0 }))
    await vi.advanceTimersByTimeAsync(4000)
    expect(p.state.status).toBe(1)
    expect(p.state.punctuated).toBe('我说话的题目是我的家乡。')
    expect(p.state.dimensions).toEqual([{ name: '语速', score: 80, comment: '' }])
    expect(p.polling).toBe(false)
    await p.request(true)
    expect(onFinished).toHaveBeenCalledTimes(1)
  })

  it('a refusal hides the panel; an unforced thrown failure is ignored, a forced one shows "网络请求失败"-style text', async () => {
    const p = new AnalysisPanel({ analyze: async () => ({ code: 0, msg: '未找到命题说话作答' }), onFinished: vi.fn() })
    p.init(topic())
    await vi.advanceTimersByTimeAsync(0)
    expect([p.state.status, p.state.errorText, p.polling]).toEqual([-2, '未找到命题说话作答', false])
    const failing = new AnalysisPanel({ analyze: async () => { throw new Error('') }, onFinished: vi.fn() })
    failing.init(topic())
    await vi.advanceTimersByTimeAsync(2000)
    expect(failing.state.status).toBe(2)
    failing.stopPolling()
    await failing.request(true)
    expect([failing.state.status, failing.state.errorText]).toEqual([-1, '网络请求失败'])
  })

  it('an answer arriving after the screen was left is dropped', async () => {
    let answer: (v: unknown) => void = () => {}
    const p = new AnalysisPanel({ analyze: () => new Promise((r) => (answer = r as never)), onFinished: vi.fn() })
    p.init(topic())
    p.leave()
    answer(finished)
    await vi.advanceTimersByTimeAsync(0)
    expect(p.state.status).toBe(2)
  })
})
