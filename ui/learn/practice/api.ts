// Backend requests of the practice centre.
import { post } from '@/core/http/client'

type Data = Record<string, unknown>

export const typeList = () => post<unknown>('/practice/typeList', {})
export const pronounceList = (typeId: unknown) => post<Data>('/test_paper/pronounceList', { type_id: typeId })
export const pronounceDetail = (id: unknown) => post<Data>('/test_paper/pronounceDetail', { id })
export const paperList = (testType: number) => post<Data>('/test_paper/lists', { fast: 5, test_type: testType, page: 1, limit: 50 })

export function paperDetails(id: unknown, testType: number, readingType: number) {
  const body: Data = { id, test_type: testType }
  if (testType === 3 || testType === 4) body.reading_type = readingType
  return post<Data>('/test_paper/getReadingPaperDetails', body)
}

/** The error book of a category; `dueOnly` lists the entries due for review today ("今日复习"). */
export const fallibleList = (category: number, dueOnly = false) =>
  post<Data>('/test_paper/fallibleList', dueOnly ? { test_type: category, page: 1, limit: 60, review: 1 } : { test_type: category, page: 1, limit: 60 })
export const fallibleRemove = (wordIds: string) => post<Data>('/test_paper/fallibleRemove', { word_id: wordIds })

/** The model audio of material: `ref_text` (its reference text) makes the backend say the material's own pinyin. */
export const standardAudioOf = (character: string, testType: number, segmentation = 0, refText = '') =>
  post<Data>('/test_paper/followReading', { character, test_type: testType, segmentation, ...(refText ? { ref_text: refText } : {}) })

export interface FollowReadingEvaluation {
  character: string
  test_type: number
  segmentation: number
  mine_audio: string
  ref_text: string
  group: number
  group_id: unknown
  reading_type?: number
}
export const followReading = (body: FollowReadingEvaluation) => post<Data>('/test_paper/followReading', body)

export const fallibleReading = (body: { word_id: string; mine_audio: string; test_type: number; ref_text: string }) =>
  post<Data>('/test_paper/fallibleReading', body)
