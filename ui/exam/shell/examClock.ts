// The overall countdown as every exam screen runs it: started on entering
// (1200 s on a fresh exam, counting from step 5), stopped on leaving; at 0
// the exam is completed: the section on screen submits what it has and opens
// the result (without a section the learner is sent home).
import { watch, type WatchStopHandle } from 'vue'
import type { Router } from 'vue-router'
import { toast } from '@/core/feedback/toast'
import { useExamStore } from '../store'
import { TOTAL_SECONDS } from './clock'
import { SHELL_TEXT } from './texts'

let timeOverHandler: (() => void) | null = null

/** The section on screen takes over the end of the overall time; the returned function gives it back. */
export function onExamTimeOver(handler: () => void): () => void {
  timeOverHandler = handler
  return () => {
    if (timeOverHandler === handler) timeOverHandler = null
  }
}

export function startExamClock(router: Router): () => void {
  const exam = useExamStore()
  if (exam.examStatus === 'not_started') {
    exam.setTotalRemainingTime(TOTAL_SECONDS)
    exam.setExamStatus('in_progress')
  }
  if (exam.currentStep > 4 && exam.examStatus === 'in_progress') exam.startTotalTimeTimer()
  const watchers: WatchStopHandle[] = [
    watch(
      () => exam.currentStep,
      (step, old) => {
        if (old === 4 && step === 5 && exam.examStatus === 'in_progress') exam.startTotalTimeTimer()
      },
    ),
    watch(
      () => exam.totalRemainingTime,
      (left) => {
        if (exam.examStatus !== 'in_progress' || left > 0) return
        exam.setExamStatus('completed')
        exam.stopTotalTimeTimer()
        toast.warning(SHELL_TEXT.timeOver)
        if (timeOverHandler) timeOverHandler()
        else void router.push('/')
      },
    ),
  ]
  return () => {
    for (const stop of watchers) stop()
    exam.stopTotalTimeTimer()
  }
}
