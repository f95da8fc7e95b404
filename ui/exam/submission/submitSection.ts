// One section's answer to the backend: the submission, then its log and the
// recording addresses (those two never fail a submission).
import { toast } from '@/core/feedback/toast'
import { isRecord, type Envelope } from '@/core/http/types'
import { examApi, type ExamApi } from './api'

export type TestType = 1 | 2 | 3 | 4

export interface SectionSubmission {
  testType: TestType
  paperId: unknown
  testId?: unknown
  fast: unknown
  usageTime: number
  payload?: unknown
  mineAudio?: string
  zyAudioUrl?: string
  paperResult?: string
  complete?: number
  recordDetailsId?: unknown
}

export interface SubmissionOutcome {
  answer: Envelope
  detailsId: unknown
}

export const SUBMIT_TEXT = {
  failedPrefix: '考试结果提交失败: ',
  failed: '提交失败',
} as const

const present = (v: unknown): boolean => v !== undefined && v !== null && v !== ''

export function submissionBody(s: SectionSubmission): Record<string, unknown> {
  return {
    paper_id: s.paperId,
    test_type: Number(s.testType),
    test_id: present(s.testId) ? s.testId : '',
    fast: s.fast,
    usage_time: s.usageTime,
    payload: s.payload,
    mine_audio: s.mineAudio || '',
    paper_result: s.paperResult || '',
    challenge: '',
    complete: s.complete !== undefined ? s.complete : s.testType === 4 ? 1 : 0,
  }
}

function failureText(failure: unknown): string {
  if (failure instanceof SubmissionRefused) return failure.message
  const body = (failure as { body?: unknown } | undefined)?.body
  if (isRecord(body) && typeof body.msg === 'string' && body.msg) return body.msg
  return failure instanceof Error ? failure.message : String(failure)
}

export class SubmissionRefused extends Error {
  constructor(message: string, readonly answer: Envelope) {
    super(message)
    this.name = 'SubmissionRefused'
  }
}

export async function submitSection(s: SectionSubmission, api: ExamApi = examApi): Promise<SubmissionOutcome> {
  let answer: Envelope
  try {
    answer = await api.recordSubmit(submissionBody(s))
    if (answer?.code !== 1) throw new SubmissionRefused(answer?.msg || SUBMIT_TEXT.failed, answer)
  } catch (failure) {
    toast.error(SUBMIT_TEXT.failedPrefix + failureText(failure))
    throw failure
  }
  const data = isRecord(answer.data) ? answer.data : {}
  const detailsId = present(data.record_details_id) ? data.record_details_id : s.recordDetailsId
  await api
    .recordLog({ text_type: s.testType, fast: s.fast, test_paper_id: s.paperId, content: s.payload })
    .catch(() => undefined)
  if ((s.mineAudio || s.zyAudioUrl) && present(detailsId)) {
    await api
      .renewRecordDetail({ record_details_id: detailsId, mine_audio: s.mineAudio || '', zy_audio_url: s.zyAudioUrl || '' })
      .catch(() => undefined)
  }
  return { answer, detailsId }
}
