// The grades store: the four section scores of the exam on screen, the total and the grade.
import { defineStore } from 'pinia'
import { reactive, ref } from 'vue'
import { gradeFor, round1, scoreOf } from './levels'

export interface SectionScores {
  singleSyllable: number
  multiSyllable: number
  readEssay: number
  topicSpeaking: number
}

const zeroScores = (): SectionScores => ({ singleSyllable: 0, multiSyllable: 0, readEssay: 0, topicSpeaking: 0 })

export const useGradesStore = defineStore('grades', () => {
  const scores = reactive<SectionScores>(zeroScores())
  const totalScore = ref(0)
  const level = ref('')

  function calculateLevel(): void {
    level.value = gradeFor(totalScore.value)
  }
  function calculateTotal(): void {
    const sum = scoreOf(scores.singleSyllable) + scoreOf(scores.multiSyllable) + scoreOf(scores.readEssay) + scoreOf(scores.topicSpeaking)
    totalScore.value = round1(sum)
    calculateLevel()
  }
  const setter = (key: keyof SectionScores) => (score: number): void => {
    scores[key] = score
    calculateTotal()
  }
  function resetGrades(): void {
    Object.assign(scores, zeroScores())
    totalScore.value = 0
    level.value = ''
  }
  /** Total and grade as the backend gave them (the transcript's own total and level win over the sum). */
  function setResult(total: number, grade: string): void {
    totalScore.value = total
    level.value = grade
  }

  return {
    scores, totalScore, level,
    setSingleSyllableScore: setter('singleSyllable'),
    setMultiSyllableScore: setter('multiSyllable'),
    setReadEssayScore: setter('readEssay'),
    setTopicSpeakingScore: setter('topicSpeaking'),
    calculateTotal, calculateLevel, resetGrades, setResult,
  }
})
