// Waiting for the backend's analysis of the submitted topic answer. Outcome:
// 1 finished, −1 failed, −2 none, 2 skipped by the learner, 0 gave up after 60 polls.
import { isRecord, type Envelope } from '@/core/http/types'

export const WAIT_POLL_MS = 2000
export const WAIT_MAX_POLLS = 60
export const PROGRESS_SPAN_MS = 30_000

export interface AnalysisWaitDeps {
  analyze: (body: Record<string, unknown>) => Promise<Envelope>
  sleep: (ms: number) => Promise<void>
  now: () => number
  skipped: () => boolean
  setProgress: (percent: number) => void
}

const statusOf = (answer: Envelope): number => {
  const data = isRecord(answer.data) ? answer.data : {}
  const n = Number(data.ai_status ?? 0)
  return Number.isFinite(n) ? n : 0
}

export async function waitForAnalysis(detailsId: string, recordId: string, deps: AnalysisWaitDeps): Promise<number> {
  if (!detailsId && !recordId) return -2
  const body = detailsId ? { details_id: detailsId } : { record_id: recordId }
  try {
    const first = await deps.analyze(body)
    if (first?.code !== 1) return -2
    const status = statusOf(first)
    if (status === 1 || status === -1 || status === -2) return status
  } catch (e) {
    console.error('命题说话 AI 分析触发失败:', e)
    return -2
  }
  const began = deps.now()
  for (let poll = 0; poll < WAIT_MAX_POLLS; poll++) {
    if (deps.skipped()) return 2
    await deps.sleep(WAIT_POLL_MS)
    if (deps.skipped()) return 2
    deps.setProgress(Math.min(95, Math.round(((deps.now() - began) / PROGRESS_SPAN_MS) * 100)))
    try {
      const answer = await deps.analyze(body)
      if (answer?.code !== 1) return -2
      const status = statusOf(answer)
      if (status === 1 || status === -1) return status
    } catch (e) {
      console.error('命题说话 AI 分析轮询失败:', e)
    }
  }
  return 0
}
