// Timing of the mock exam (minutes overall, seconds per section).
export const EXAM_TIMING = {
  totalTime: 20,
  testVoiceSeconds: 10,
  singleSyllable: { timeLimit: 210, minDuration: 30 },
  multiSyllable: { timeLimit: 150, minDuration: 30 },
  readEssay: { timeLimit: 240, minDuration: 60 },
  topicSpeaking: { timeLimit: 180, minDuration: 60 },
  topicPreparationSeconds: 30,
} as const

/** Seconds as mm:ss (1200 → "20:00", 65 → "01:05"). */
export function formatMmSs(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds))
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`
}
