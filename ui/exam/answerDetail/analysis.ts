// The topic answer's analysis as the answer-detail screen follows it: one
// request on opening, then a poll every 2 s until it is finished, failed or
// 45 polls have gone by.
import { reactive } from 'vue'
import { isRecord, type Envelope } from '@/core/http/types'
import { examApi } from '../submission/api'
import type { TopicDetail } from './detail'
import { DETAIL_TEXT } from './texts'

export const ANALYSIS_POLL_MS = 2000
export const ANALYSIS_MAX_TICKS = 45

export interface Dimension {
  name: string
  score: number
  comment: string
}

export interface AnalysisState {
  status: number
  errorText: string
  content: string
  error: string
  punctuated: string
  summary: string
  dimensions: Dimension[]
  suggestions: string[]
}

export interface AnalysisDeps {
  analyze: (detailsId: number) => Promise<Envelope>
  /** Called the first time the analysis is found finished (reload the marks silently). */
  onFinished: () => void
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '')

export class AnalysisPanel {
  readonly state: AnalysisState = reactive({
    status: -2, errorText: '', content: '', error: '', punctuated: '', summary: '', dimensions: [], suggestions: [],
  })
  private detailsId = 0
  private inFlight = false
  private left = false
  private finishedOnce = false
  private timer: ReturnType<typeof setInterval> | null = null
  private ticks = 0

  constructor(private readonly deps: AnalysisDeps = { analyze: (id) => examApi.aiAnalyze({ details_id: id }), onFinished: () => {} }) {}

  init(topic: TopicDetail | null): void {
    const id = Number(topic?.id)
    // The backend's status decides: the spoken text is usually empty (nothing transcribes it),
    // while the analysis of time, rate and pauses exists.
    const s = Number(topic?.ai_status)
    if (!topic || topic.id === undefined || topic.id === null || topic.id === '' || !Number.isFinite(id) || id === 0 || s === -2) {
      this.state.status = -2
      return
    }
    this.detailsId = id
    this.state.status = s === 1 ? 1 : s === 2 ? 2 : 0
    void this.request(false)
    this.startPolling()
  }

  get polling(): boolean {
    return this.timer !== null
  }

  async request(forced: boolean): Promise<void> {
    if (this.inFlight || this.left || !(this.detailsId !== 0 && Number.isFinite(this.detailsId))) return
    this.inFlight = true
    try {
      const answer = await this.deps.analyze(this.detailsId)
      if (this.left) return
      if (answer?.code !== 1) {
        this.state.status = -2
        this.state.errorText = text(answer?.msg)
        this.stopPolling()
        return
      }
      this.apply(isRecord(answer.data) ? answer.data : {})
      if (this.state.status === 2 && !this.polling) this.startPolling()
    } catch (e) {
      if (forced && !this.left) {
        this.state.status = -1
        this.state.errorText = (e instanceof Error && e.message) || DETAIL_TEXT.networkFailed
      }
    } finally {
      this.inFlight = false
    }
  }

  private apply(data: Record<string, unknown>): void {
    const s = this.state
    s.status = typeof data.ai_status === 'number' ? data.ai_status : Number(data.ai_status ?? 0) || 0
    s.content = text(data.content)
    s.error = text(data.error)
    const a = isRecord(data.analysis) ? data.analysis : {}
    s.punctuated = text(a.text_punctuated).trim()
    s.summary = text(a.summary)
    s.dimensions = (Array.isArray(a.dimensions) ? a.dimensions : []).filter(isRecord).map((d) => ({
      name: text(d.name),
      score: Number(d.score) || 0,
      comment: text(d.comment),
    }))
    s.suggestions = (Array.isArray(a.suggestions) ? a.suggestions : []).map((x) => text(x)).filter((x) => x !== '')
    if (s.status === 1) {
      this.stopPolling()
      if (!this.finishedOnce) {
        this.finishedOnce = true
        this.deps.onFinished()
      }
    } else if (s.status === -1) {
      this.stopPolling()
    }
  }

  startPolling(): void {
    this.stopPolling()
    this.ticks = 0
    this.timer = setInterval(() => {
      this.ticks += 1
      if (this.ticks > ANALYSIS_MAX_TICKS) {
        this.stopPolling()
        this.state.status = -1
        this.state.errorText = DETAIL_TEXT.analysisTimeout
        return
      }
      void this.request(false)
    }, ANALYSIS_POLL_MS)
  }

  stopPolling(): void {
    if (this.timer !== null) clearInterval(this.timer)
    this.timer = null
  }

  retry(): void {
    this.state.status = 0
    this.state.errorText = ''
    void this.request(true)
    this.startPolling()
  }

  leave(): void {
    this.left = true
    this.stopPolling()
  }
}
