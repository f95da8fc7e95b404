// The real outside world of a spoken section.
import type { Router } from 'vue-router'
import { pushOnce } from '@/core/router/navigationLock'
import { createEngine, createEngineCallbacks, isEngineLoaded, releaseEngine, startAttempt } from '@/speech/engine'
import { PROMPT_AUDIO, PromptPlayer, resetRecordingCollector, saveAnswer, type PromptKey } from '@/speech/recording'
import { readExamPaper } from '../shell/examPaper'
import { useExamStore } from '../store'
import { mergeExamResults } from '../submission/examResults'
import { flushPending, resendWhenOnline } from '../submission/pending'
import { submitSection, type SubmissionOutcome } from '../submission/submitSection'
import type { SectionDeps } from './controller'

const keepRecordId = (_s: unknown, outcome: SubmissionOutcome): void => {
  const data = outcome.answer.data as Record<string, unknown> | undefined
  if (data && data.record_id !== undefined && data.record_id !== null) mergeExamResults({ record_id: data.record_id })
}

/** Sections kept after a failed submission are sent again when the network returns; the result is returned to stop. */
export const resendKeptSections = (): (() => void) => resendWhenOnline((s) => submitSection(s), keepRecordId)

/** Sends the kept sections now (the result screen does before it loads). */
export const sendKeptSections = (): Promise<number> => flushPending((s) => submitSection(s), keepRecordId)

const STEPS: Partial<Record<PromptKey, number>> = { singleSyllable: 5, multiSyllable: 6, readEssay: 7, topicSpeaking: 8 }
const stepOf = (prompt: PromptKey): number => STEPS[prompt] ?? 0

export function sectionDeps(router: Router, prompt: PromptKey): SectionDeps {
  const exam = useExamStore()
  return {
    readPaper: readExamPaper,
    setStep: (step) => exam.setCurrentStep(step),
    setVolume: (level) => exam.setVolumeLevel(level),
    createPlayer: (onProgress, onPlayEnd) => new PromptPlayer({ audioUrl: PROMPT_AUDIO[prompt], onProgress, onPlayEnd }),
    engineLoaded: isEngineLoaded,
    createEngine: (callbacks) => createEngine(createEngineCallbacks(callbacks)),
    startAttempt,
    releaseEngine,
    resetCollector: resetRecordingCollector,
    saveAnswer: (file, type) => saveAnswer(file, type),
    submit: (s) => submitSection(s),
    navigate: (target) => void pushOnce(router, target),
    alreadySubmitted: () => exam.isSubmitted(stepOf(prompt)),
    markSubmitted: () => exam.markSubmitted(stepOf(prompt)),
  }
}
