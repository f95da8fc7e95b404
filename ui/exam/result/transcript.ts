// Applying a transcript to the grades store.
import { isRecord } from '@/core/http/types'
import { examApi, type ExamApi } from '../submission/api'
import { useGradesStore } from './grades'
import { gradeFor, round1, scoreOf } from './levels'
import { RESULT_TEXT } from './texts'

export interface TranscriptView {
  scores: [number, number, number, number]
  total: number
  level: string
}

export function readTranscript(data: Record<string, unknown>): TranscriptView {
  const s = (key: string): number => round1(scoreOf(data[key]))
  const scores: TranscriptView['scores'] = [s('monosyllable_score'), s('polysyllabic_score'), s('reading_score'), s('proposition_score')]
  const hasTotal = data.total_score !== undefined && data.total_score !== null && data.total_score !== ''
  const total = hasTotal ? round1(scoreOf(data.total_score)) : round1(scores.reduce((a, b) => a + b, 0))
  let level: string
  if (data.testing_level !== undefined && data.testing_level !== null) {
    const title = isRecord(data.testing_level) ? data.testing_level.title : undefined
    level = typeof title === 'string' && title ? title : RESULT_TEXT.noGrade
  } else {
    level = gradeFor(total)
  }
  return { scores, total, level }
}

/**
 * Loads the transcript of a record into the grades store. Resolves with ""
 * when it is shown, else with the text of what went wrong; failures leave the
 * store as it was (a failure is never shown as a score of 0).
 */
export async function loadTranscript(recordId: string, api: ExamApi = examApi): Promise<string> {
  if (!recordId) return RESULT_TEXT.noRecord
  try {
    const answer = await api.transcript(recordId)
    if (answer?.code !== 1 || !isRecord(answer.data)) {
      console.error('获取考试结果API异常:', answer?.msg)
      return answer?.msg || RESULT_TEXT.loadFailed
    }
    const view = readTranscript(answer.data)
    const grades = useGradesStore()
    grades.setSingleSyllableScore(view.scores[0])
    grades.setMultiSyllableScore(view.scores[1])
    grades.setReadEssayScore(view.scores[2])
    grades.setTopicSpeakingScore(view.scores[3])
    grades.setResult(view.total, view.level)
    return ''
  } catch (e) {
    console.error('获取考试结果失败:', e)
    return RESULT_TEXT.loadFailed
  }
}
