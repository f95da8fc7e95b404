// The real outside world of a spoken section.
import type { Router } from 'vue-router'
import { pushOnce } from '@/core/router/navigationLock'
import { createEngine, createEngineCallbacks, isEngineLoaded, releaseEngine, startAttempt } from '@/speech/engine'
import { PROMPT_AUDIO, PromptPlayer, resetRecordingCollector, saveAnswer, type PromptKey } from '@/speech/recording'
import { readExamPaper } from '../shell/examPaper'
import { useExamStore } from '../store'
import { submitSection } from '../submission/submitSection'
import type { SectionDeps } from './controller'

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
  }
}
