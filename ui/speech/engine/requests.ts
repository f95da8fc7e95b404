// The evaluation request of each speaking screen.
import { annotateSyllables, annotateWords, type CharItem, type Word } from '@/core/utils/refText'
import type { EvaluationRequest } from './types'

export const singleSyllableRequest = (chars: readonly CharItem[]): EvaluationRequest => ({
  mode: 'chapter',
  refText: annotateSyllables(chars),
})

export const multiSyllableRequest = (words: readonly Word[]): EvaluationRequest => ({
  mode: 'chapter',
  refText: annotateWords(words),
})

/** The passage's reference text from the paper, else its characters joined. */
export function passageRequest(paperResult: string, paragraphs: readonly Word[]): EvaluationRequest {
  const refText = paperResult || paragraphs.map((p) => p.map((c) => c.text).join('')).join('')
  return { mode: 'chapter', refText }
}

export const topicRequest = (): EvaluationRequest => ({ mode: 'freedom', refText: '' })

export const dailySyllableRequest = (items: ReadonlyArray<readonly CharItem[]>): EvaluationRequest => ({
  mode: 'chapter',
  refText: annotateSyllables(items.flat()),
  phonemes: true,
})

export const dailyWordsRequest = (items: readonly Word[]): EvaluationRequest => ({
  mode: 'chapter',
  refText: annotateWords(items),
  phonemes: true,
})

export const practiceRequest = (group: readonly Word[]): EvaluationRequest => ({
  mode: 'chapter',
  refText: annotateWords(group),
  phonemes: true,
})

/** Special practice: free speech for test type 4, else the item's own reference text. */
export function specialPracticeRequest(testType: number, refText: string): EvaluationRequest {
  return testType === 4 ? { mode: 'freedom', phonemes: true } : { mode: 'chapter', refText, phonemes: true }
}
