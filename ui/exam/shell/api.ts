// Backend requests the exam shell and its first screens share.
import { post } from '@/core/http/client'
import type { PersonalIndexData } from '@/core/stores/personal'

export interface PaperListItem {
  id: unknown
  lock?: unknown
  fast?: unknown
  [key: string]: unknown
}

export const paperList = () => post<{ lists?: unknown }>('/test_paper/lists', { fast: '2', page: 1, limit: 50, classify: '' })
export const paperDetails = (id: string) => post<{ details?: unknown }>('/test_paper/details', { id, test_type: '0', fast: '0' })
export const examConfiguration = () => post<{ introduction_video?: string; special_reminder?: string }>('/test_paper/configuration', {})
export const personalIndex = (body?: Record<string, never>) => post<PersonalIndexData>('/personal/index', body)
