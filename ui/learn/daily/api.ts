// Backend requests of daily practice.
import { post } from '@/core/http/client'

type Data = Record<string, unknown>

export const directory = () => post<Data>('/pc_train/directory', { days: 30 })
export const dayDetail = (date: string) => post<Data>('/pc_train/detail', { date })
export const standardAudio = (text: string, kind: string, refText: string) =>
  post<Data>('/test_paper/followReading', { character: text, test_type: kind === '词' ? 2 : 1, segmentation: 0, ref_text: refText })
export const evaluate = (body: { character: string; mine_audio: string; test_type: number; segmentation: number; ref_text: string }) =>
  post<Data>('/test_paper/followReading', body)
export const submitBatch = (date: string, items: Array<{ item_id: unknown; score: number }>) =>
  post<Data>('/pc_train/submitBatch', { date, items })
