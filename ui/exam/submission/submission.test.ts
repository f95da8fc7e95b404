import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ExamApi } from './api'
import { submissionBody, submitSection, type SectionSubmission } from './submitSection'
import { mergeExamResults, readExamResults, storedRecordId } from './examResults'

const toast = vi.hoisted(() => ({ warning: vi.fn(), info: vi.fn(), error: vi.fn(), success: vi.fn() }))
vi.mock('@/core/feedback/toast', () => ({ toast, confirmWarning: vi.fn() }))

beforeEach(() => {
  localStorage.clear()
  toast.error.mockClear()
})

function fakeApi(submitAnswer: unknown | (() => Promise<unknown>)) {
  const calls: Array<[string, Record<string, unknown>]> = []
  const record = (name: string) => vi.fn(async (body: Record<string, unknown>) => {
    calls.push([name, body])
    if (name === 'recordSubmit') return typeof submitAnswer === 'function' ? (submitAnswer as () => Promise<unknown>)() : submitAnswer
    if (name === 'recordLog') throw new Error('log down')
    return { code: 0 }
  })
  const api = { recordSubmit: record('recordSubmit'), recordLog: record('recordLog'), renewRecordDetail: record('renewRecordDetail') }
  return { api: api as unknown as ExamApi, calls }
}

const base: SectionSubmission = { testType: 1, paperId: '7', testId: 11, fast: '2', usageTime: 45, payload: { overall: 90 } }

describe('submission body', () => {
  it.each([
    [{ testType: 4 }, 1],
    [{ testType: 4, complete: 0 }, 0],
    [{ testType: 1 }, 0],
    [{ testType: 3 }, 0],
  ] as const)('%j → complete %i', (over, complete) => {
    expect(submissionBody({ ...base, ...over }).complete).toBe(complete)
  })

  it('empty fields become "", challenge is always "", the payload stays an object', () => {
    expect(submissionBody({ ...base, testId: undefined })).toEqual({
      paper_id: '7', test_type: 1, test_id: '', fast: '2', usage_time: 45, payload: { overall: 90 },
      mine_audio: '', paper_result: '', challenge: '', complete: 0,
    })
  })
})

describe('submitSection', () => {
  it('submits, logs (a failing log does not matter), sends the addresses under the answer-detail id', async () => {
    const { api, calls } = fakeApi({ code: 1, data: { record_id: 3, record_details_id: 8 } })
    const out = await submitSection({ ...base, mineAudio: 'http://s/a.wav', zyAudioUrl: 'http://e/a.wav' }, api)
    expect(out.detailsId).toBe(8)
    expect(calls.map((c) => c[0])).toEqual(['recordSubmit', 'recordLog', 'renewRecordDetail'])
    expect(calls[1]![1]).toEqual({ text_type: 1, fast: '2', test_paper_id: '7', content: { overall: 90 } })
    expect(calls[2]![1]).toEqual({ record_details_id: 8, mine_audio: 'http://s/a.wav', zy_audio_url: 'http://e/a.wav' })
  })

  it('no own and no engine address: no renewRecordDetail request', async () => {
    const { api, calls } = fakeApi({ code: 1, data: { record_id: 3, record_details_id: 8 } })
    await submitSection(base, api)
    expect(calls.map((c) => c[0])).toEqual(['recordSubmit', 'recordLog'])
  })

  it('without record_details_id in the answer the given recordDetailsId is used', async () => {
    const { api, calls } = fakeApi({ code: 1, data: { record_id: 3 } })
    const out = await submitSection({ ...base, zyAudioUrl: 'http://e/a.wav', recordDetailsId: 21 }, api)
    expect(out.detailsId).toBe(21)
    expect(calls[2]![1].record_details_id).toBe(21)
  })

  it.each([
    ['a refusal with msg', async () => ({ code: 0, msg: '试卷不存在' }), '考试结果提交失败: 试卷不存在'],
    ['a refusal without msg', async () => ({ code: 0 }), '考试结果提交失败: 提交失败'],
    ['a thrown failure', async () => { throw new Error('timeout') }, '考试结果提交失败: timeout'],
  ])('%s fails with the message and sends nothing else', async (_n, answer, text) => {
    const { api, calls } = fakeApi(answer)
    await expect(submitSection(base, api)).rejects.toBeTruthy()
    expect(toast.error).toHaveBeenCalledWith(text)
    expect(calls).toHaveLength(1)
  })
})

describe('examResults', () => {
  it('merging keeps other fields; a broken record reads as empty', () => {
    mergeExamResults({ selectedTopic: '我的家乡' })
    mergeExamResults({ record_id: 5 })
    expect(readExamResults()).toEqual({ selectedTopic: '我的家乡', record_id: 5 })
    expect(storedRecordId()).toBe('5')
    localStorage.setItem('examResults', '{oops')
    expect(storedRecordId()).toBe('')
    mergeExamResults({ record_id: 6 })
    expect(readExamResults()).toEqual({ record_id: 6 })
  })
})
