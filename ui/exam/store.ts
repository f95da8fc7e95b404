// The mock exam's state: step, overall countdown, status, recordings, volume.
import { defineStore } from 'pinia'
import { ref } from 'vue'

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
  let countdown: ReturnType<typeof setInterval> | null = null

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
  }

  return {
    currentStep, totalRemainingTime, examStatus, recordings, volumeLevel,
    setCurrentStep, setTotalRemainingTime, decreaseTotalRemainingTime, startTotalTimeTimer, stopTotalTimeTimer,
    setRecording, setExamStatus, setVolumeLevel, resetExam,
  }
})
