import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useExamStore } from './store'
import { PROGRESS_KEY, readProgress } from './progress'

const owner = (userId: string, paperId: string): void => {
  localStorage.setItem('userId', userId)
  localStorage.setItem('examData', JSON.stringify({ paper_id: paperId }))
}

/** A page load: a fresh store over what this computer keeps. */
const reload = (): ReturnType<typeof useExamStore> => {
  setActivePinia(createPinia())
  return useExamStore()
}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

describe('exam progress across a reload', () => {
  it('a reload in section 3 resumes there with the time left and the sections already submitted', async () => {
    owner('11', '7')
    const exam = useExamStore()
    exam.setExamStatus('in_progress')
    exam.setCurrentStep(7)
    exam.setTotalRemainingTime(512)
    exam.markSubmitted(5)
    exam.markSubmitted(6)
    await nextTick()
    const after = reload()
    expect([after.currentStep, after.totalRemainingTime, after.examStatus]).toEqual([7, 512, 'in_progress'])
    expect([after.isSubmitted(5), after.isSubmitted(6), after.isSubmitted(7)]).toEqual([true, true, false])
  })

  it.each([
    ['another learner', '12', '7'],
    ['another paper', '11', '8'],
  ])('%s starts afresh', async (_n, userId, paperId) => {
    owner('11', '7')
    const exam = useExamStore()
    exam.setExamStatus('in_progress')
    exam.setCurrentStep(6)
    exam.setTotalRemainingTime(900)
    await nextTick()
    owner(userId, paperId)
    const after = reload()
    expect([after.currentStep, after.examStatus]).toEqual([1, 'not_started'])
  })

  it('a finished, left or reset exam keeps nothing; before section 1 nothing is kept; unreadable text is ignored', async () => {
    owner('11', '7')
    const exam = useExamStore()
    exam.setExamStatus('in_progress')
    exam.setCurrentStep(4)
    await nextTick()
    expect(localStorage.getItem(PROGRESS_KEY)).toBeNull()
    exam.setCurrentStep(5)
    await nextTick()
    expect(readProgress()?.step).toBe(5)
    exam.resetExam()
    await nextTick()
    expect(localStorage.getItem(PROGRESS_KEY)).toBeNull()
    exam.setExamStatus('in_progress')
    exam.setCurrentStep(8)
    await nextTick()
    exam.setExamStatus('completed')
    await nextTick()
    expect(localStorage.getItem(PROGRESS_KEY)).toBeNull()
    localStorage.setItem(PROGRESS_KEY, '{broken')
    expect(reload().currentStep).toBe(1)
  })
})
