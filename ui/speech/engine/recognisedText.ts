// The text recognised in a result: its hypothesis, else its sentences joined,
// else the same read from the nested `result`; empty when nothing is found.
import type { EngineResult } from './types'

export function recognisedText(result: unknown, depth = 0): string {
  if (typeof result === 'string') return result
  if (!result || typeof result !== 'object' || depth > 4) return ''
  const record = result as EngineResult
  if (typeof record.hypothesis === 'string' && record.hypothesis !== '') return record.hypothesis
  const sentences = Array.isArray(record.sentenceInfo)
    ? record.sentenceInfo.map((s) => (s && typeof s.hypothesis === 'string' ? s.hypothesis : '')).join('')
    : ''
  if (sentences !== '') return sentences
  return recognisedText(record.result, depth + 1)
}

/** The service's address of the attempt's audio (top level, or nested under `data` in practice). */
export function engineAudioUrl(result: unknown): string {
  if (!result || typeof result !== 'object') return ''
  const record = result as EngineResult
  if (typeof record.audioUrl === 'string' && record.audioUrl) return record.audioUrl
  if (record.data && typeof record.data.audioUrl === 'string') return record.data.audioUrl
  return ''
}
