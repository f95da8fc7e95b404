// The mock exam's state: step, overall countdown, status, recordings, volume.
// Step, time left, status and the submitted sections are kept on this computer
// for the learner and paper, so that a reload resumes the exam.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { clearProgress, readProgress, writeProgress } from './progress'

export type ExamStatus = 'not_started' | 'in_progress' | 'completed'
export type RecordingKey = 'testVoice' | 'singleSyllable' | 'multiSyllable' | 'readEssay' | 'topicSpeaking'
type Recordings = Record<RecordingKey, Blob | null>

const emptyRecordings = (): Recordings => ({
  testVoice: null, singleSyllable: null, multiSyllable: null, readEssay: null, topicSpeaking: null,
})

export const useExamStore = defineStore('exam', () => {
  const currentStep = ref(1)
  const totalRemainingTime = ref(0)
  const examStatus = ref<ExamStatus>('not_started')
  const recordings = ref<Recordings>(emptyRecordings())
  const volumeLevel = ref(0)
  const submittedSteps = ref<number[]>([])
  let countdown: ReturnType<typeof setInterval> | null = null

  /** Takes over the kept progress of this learner and paper (after a reload); true when there was one. */
  function resume(): boolean {
    const kept = readProgress()
    if (!kept || kept.status !== 'in_progress' || kept.step < 5) return false
    currentStep.value = kept.step
    totalRemainingTime.value = kept.remaining
    examStatus.value = kept.status
    submittedSteps.value = kept.submitted
    return true
  }
  resume()
  watch([currentStep, totalRemainingTime, examStatus, submittedSteps], () => {
    if (examStatus.value === 'in_progress' && currentStep.value >= 5) {
      writeProgress({ step: currentStep.value, remaining: totalRemainingTime.value, status: examStatus.value, submitted: submittedSteps.value })
    } else if (examStatus.value !== 'in_progress') clearProgress()
  }, { deep: true })
  const markSubmitted = (step: number): void => {
    if (!submittedSteps.value.includes(step)) submittedSteps.value = [...submittedSteps.value, step]
  }
  const isSubmitted = (step: number): boolean => submittedSteps.value.includes(step)

  const setCurrentStep = (step: number): void => void (currentStep.value = step)
  const setTotalRemainingTime = (seconds: number): void => void (totalRemainingTime.value = seconds)
  const decreaseTotalRemainingTime = (): void => {
    if (totalRemainingTime.value > 0) totalRemainingTime.value -= 1
  }
  function stopTotalTimeTimer(): void {
    if (countdown !== null) clearInterval(countdown)
    countdown = null
  }
  function startTotalTimeTimer(): void {
    stopTotalTimeTimer()
    countdown = setInterval(decreaseTotalRemainingTime, 1000)
  }
  const setRecording = (key: RecordingKey, recording: Blob | null): void => void (recordings.value[key] = recording)
  const setExamStatus = (status: ExamStatus): void => void (examStatus.value = status)
  const setVolumeLevel = (level: number): void => void (volumeLevel.value = Math.max(0, Math.min(100, Math.round(level))))
  function resetExam(): void {
    stopTotalTimeTimer()
    currentStep.value = 1
    totalRemainingTime.value = 0
    examStatus.value = 'not_started'
    recordings.value = emptyRecordings()
    volumeLevel.value = 0
    submittedSteps.value = []
    clearProgress()
  }

  return {
    currentStep, totalRemainingTime, examStatus, recordings, volumeLevel, submittedSteps, markSubmitted, isSubmitted, resume,
    setCurrentStep, setTotalRemainingTime, decreaseTotalRemainingTime, startTotalTimeTimer, stopTotalTimeTimer,
    setRecording, setExamStatus, setVolumeLevel, resetExam,
  }
})
