// Backend requests of special practice.
import { post } from '@/core/http/client'

type Data = Record<string, unknown>

export const categories = () => post<Data>('/special/categories')
export const classifies = (testType: number) => post<Data>('/special/classifies', { test_type: testType })
export const papers = (testType: number, classify: number, page: number, keyword: string) =>
  post<Data>('/special/papers', { test_type: testType, classify, page, limit: 20, keyword: keyword.trim() })
export const detail = (paperId: unknown, testType: number) => post<Data>('/special/detail', { paper_id: paperId, test_type: testType })
export const submit = (body: { paper_id: unknown; test_type: number; mine_audio: string; usage_time: number; test_id: unknown; ref_text: string }) =>
  post<Data>('/special/submit', body)
