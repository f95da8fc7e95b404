// Backend requests of the personal centre.
import { get, post } from '@/core/http/client'
import { SITE_ORIGIN } from '@/core/config'
import type { ExamRecord, StudySummary } from './profile'

export interface Center {
  name?: string
  status?: number
  code?: string
  bind_time_text?: string
  [key: string]: unknown
}

export const fetchCenter = () => get<{ center?: Center | null }>('/personal/center')
export const fetchCenterList = () => get<{ list?: unknown }>('/personal/centerList')
export const bindCenter = (centerId: unknown) => post<{ center?: Center | null }>('/personal/bindCenter', { center_id: centerId })
export const fetchStudySummary = () => get<StudySummary>('/pc_study/summary')
export const fetchRecords = (days: number) =>
  post<{ lists?: ExamRecord[]; test_total?: number }>(`${SITE_ORIGIN}/pcapi/test_paper/recordList`, {
    page: 1,
    limit: 30,
    fast: '',
    statistical_chart: 1,
    desktop: true,
    days,
  })
/** Accuracy per tone over the last `days` days, from judged practice. */
export const fetchToneAccuracy = (days: number) => post<unknown>('/personal/toneAccuracy', { days })
