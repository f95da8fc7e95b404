// Backend requests of the exam's submissions, results and records.
import { post, type Envelope } from '@/core/http/client'

export const ANALYSIS_TIMEOUT_MS = 60_000

export const examApi = {
  recordSubmit: (body: Record<string, unknown>): Promise<Envelope> => post('/test_paper/recordSubmit', body),
  recordLog: (body: Record<string, unknown>): Promise<Envelope> => post('/test_paper/recordTestPaperLog', body),
  renewRecordDetail: (body: Record<string, unknown>): Promise<Envelope> => post('/test_paper/renewRecordDetail', body),
  transcript: (recordId: string | number): Promise<Envelope> => post('/challenge/transcript', { record_id: recordId }),
  recordDetail: (recordId: string | number): Promise<Envelope> => post('/test_paper/recordDetail', { id: recordId, test_type: '0' }),
  aiAnalyze: (body: Record<string, unknown>): Promise<Envelope> =>
    post('/test_paper/aiAnalyze', body, { timeout: ANALYSIS_TIMEOUT_MS }),
  recordList: (page: number, limit: number): Promise<Envelope> =>
    post('/test_paper/recordList', { page, limit, fast: '', statistical_chart: 0 }),
}
export type ExamApi = typeof examApi
