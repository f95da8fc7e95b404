// The values of the spoken sections (titles, limits, prompts, request, routes).
import { annotateSyllables, annotateWords, type CharItem, type Word } from '@/core/utils/refText'
import type { EvaluationRequest } from '@/speech/engine'
import { passageRequest, topicRequest } from '@/speech/engine'
import type { PromptKey, RecordingType } from '@/speech/recording'
import type { ExamPaperRecord } from '../shell/examPaper'
import type { TestType } from '../submission/submitSection'
import { EXAM_TIMING } from '../timing'

export type SectionKey = 'singleSyllable' | 'multiSyllable' | 'readEssay' | 'topicSpeaking'
type Paper = Partial<ExamPaperRecord>

export interface SectionConfig {
  key: SectionKey
  step: number
  defaultTitle: string
  title: (p: Paper) => string
  min: (p: Paper) => number
  max: (p: Paper) => number
  testId: (p: Paper) => unknown
  timeLimit: number
  minDuration: number
  prompt: PromptKey
  recordingType: RecordingType
  testType: TestType
  successMessage: string
  nextRoute: string
  request: (p: Paper | null) => EvaluationRequest
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const chars = (list: ReadonlyArray<{ text: string; pinyin: string }> | undefined): CharItem[] =>
  (list ?? []).map((c) => ({ text: c.text, pinyin: c.pinyin }))
const words = (list: ReadonlyArray<ReadonlyArray<{ text: string; pinyin: string }>> | undefined): Word[] => (list ?? []).map(chars)

export const SINGLE_SYLLABLE: SectionConfig = {
  key: 'singleSyllable',
  step: 5,
  defaultTitle: '一、读单音节字词(100个音节，共10分，限时3.5分钟)',
  title: (p) => str(p.monosyllable_title),
  min: (p) => num(p.monosyllable_min),
  max: (p) => num(p.monosyllable_max),
  testId: (p) => p.monosyllable_id,
  ...EXAM_TIMING.singleSyllable,
  prompt: 'singleSyllable',
  recordingType: 'single_syllable',
  testType: 1,
  successMessage: '单音节测试提交成功',
  nextRoute: '/multi-syllable',
  request: (p) => ({ mode: 'chapter', refText: annotateSyllables(chars(p?.monosyllable)) }),
}

export const MULTI_SYLLABLE: SectionConfig = {
  key: 'multiSyllable',
  step: 6,
  defaultTitle: '二、读多音节词语(100个音节，共20分，限时2.5分钟)',
  title: (p) => str(p.polysyllabic_title),
  min: (p) => num(p.polysyllabic_min),
  max: (p) => num(p.polysyllabic_max),
  testId: (p) => p.polysyllabic_id,
  ...EXAM_TIMING.multiSyllable,
  prompt: 'multiSyllable',
  recordingType: 'multi_syllable',
  testType: 2,
  successMessage: '多音节测试提交成功',
  nextRoute: '/read-essay',
  request: (p) => ({ mode: 'chapter', refText: annotateWords(words(p?.polysyllabic)) }),
}

export const READ_ESSAY: SectionConfig = {
  key: 'readEssay',
  step: 7,
  defaultTitle: '三、朗读短文(400个音节，共30分，限时4分钟)',
  title: (p) => str(p.reading_title),
  min: (p) => num(p.reading_min),
  max: (p) => num(p.reading_max),
  testId: (p) => p.reading_id,
  ...EXAM_TIMING.readEssay,
  prompt: 'readEssay',
  recordingType: 'read_essay',
  testType: 3,
  successMessage: '短文测试提交成功',
  nextRoute: '/topic-speaking',
  request: (p) => passageRequest(str(p?.reading_paper_result), words(p?.reading)),
}

export const TOPIC_SPEAKING: SectionConfig = {
  key: 'topicSpeaking',
  step: 8,
  defaultTitle: '四、命题说话(请任选一个命题，共40分，限时3分钟)',
  title: (p) => str(p.proposition_title),
  min: (p) => num(p.proposition_min),
  max: (p) => num(p.proposition_max),
  testId: (p) => p.proposition_id,
  ...EXAM_TIMING.topicSpeaking,
  prompt: 'topicSpeaking',
  recordingType: 'topic_speaking',
  testType: 4,
  successMessage: '',
  nextRoute: '/result',
  request: () => topicRequest(),
}

/** Grid rows of a section: at least one row of `perRow` cells. */
export const gridRows = (count: number, perRow: number): number => Math.max(1, Math.ceil(count / perRow))

/** Whole rows are shaded alternately: cell i lies in a shaded row when i mod (2·perRow) < perRow. */
export const inShadedRow = (index: number, perRow: number): boolean => index % (2 * perRow) < perRow
