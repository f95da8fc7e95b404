// The topic section: the shared section flow plus the topic choice during the
// prompt, the preparation countdown, the live transcript, the confirmed final
// submission and the wait for the analysis before the result screen.
import { reactive } from 'vue'
import { toast } from '@/core/feedback/toast'
import { recognisedText, type EngineResult } from '@/speech/engine'
import { createSectionController, type SectionDeps } from '../section/controller'
import { TOPIC_SPEAKING } from '../section/sections'
import { SECTION_TEXT } from '../section/texts'
import { mergeExamResults, removeExamSource } from '../submission/examResults'
import { EXAM_TIMING } from '../timing'
import { waitForAnalysis, type AnalysisWaitDeps } from './analysisWait'
import { TOPIC_TEXT } from './texts'

export const SELECTABLE_AT_S = 12
export const AUTO_CHOICE_AT_S = 25
export const DONE_PAUSE_MS = 600

export type SubmitPhase = 'idle' | 'submitting' | 'analyzing' | 'done'

export interface TopicDeps extends SectionDeps {
  confirm: (message: string, title: string) => Promise<boolean>
  analysis: Omit<AnalysisWaitDeps, 'skipped' | 'setProgress'>
}

export interface TopicState {
  topics: string[]
  chosenIndex: number
  chosenTitle: string
  selectable: boolean
  autoChosen: boolean
  preparation: number
  transcript: string
  phase: SubmitPhase
  analysisProgress: number
  skip: boolean
}


export function createTopicController(deps: TopicDeps) {
  const topic = reactive<TopicState>({
    topics: [],
    chosenIndex: -1,
    chosenTitle: '',
    selectable: false,
    autoChosen: false,
    preparation: 0,
    transcript: '',
    phase: 'idle',
    analysisProgress: 0,
    skip: false,
  })
  let prepTimer: ReturnType<typeof setInterval> | null = null

  const stopPreparation = (): void => {
    if (prepTimer !== null) clearInterval(prepTimer)
    prepTimer = null
  }

  // Starts the first attempt once the prompt and the preparation have both ended.
  function maybeStartAnswering(): boolean {
    const s = section.state
    return s.promptFinished && !s.isRecording && !s.hasResult
  }

  function choose(index: number, forced: boolean): void {
    if (topic.chosenIndex >= 0) {
      toast.warning(TOPIC_TEXT.alreadyChosen)
      return
    }
    if (!forced && !topic.selectable) {
      toast.warning(TOPIC_TEXT.notYet)
      return
    }
    const title = topic.topics[index] ?? ''
    topic.chosenIndex = index
    topic.chosenTitle = title
    mergeExamResults({ selectedTopic: title, selectedTopicIndex: index })
    console.log('已保存选择的题目:', title)
    toast.success(`${TOPIC_TEXT.chosenPrefix}${index + 1}. ${title}`)
    stopPreparation()
    topic.preparation = EXAM_TIMING.topicPreparationSeconds
    prepTimer = setInterval(() => {
      topic.preparation -= 1
      if (topic.preparation > 0) return
      stopPreparation()
      topic.preparation = 0
      if (maybeStartAnswering()) {
        toast.info(TOPIC_TEXT.prepEnded)
        void section.toggle()
      }
    }, 1000)
  }

  async function submitTopic(auto = false): Promise<void> {
    const s = section.state
    if (topic.phase !== 'idle') return
    if (!auto && !section.canSubmit.value) {
      toast.warning(SECTION_TEXT.tooShort)
      return
    }
    console.log('提交录音，评测结果:', s.lastResult)
    const paper = s.paper
    const fast = paper?.fast
    const usageTime = EXAM_TIMING.topicSpeaking.timeLimit - s.secondsLeft
    if (!auto && !(await deps.confirm(TOPIC_TEXT.confirmMessage, TOPIC_TEXT.confirmTitle))) return
    if (topic.phase !== 'idle') return
    topic.phase = 'submitting'
    try {
      // The uploaded copy of this attempt, once saved: the engine's copy is deleted after a while.
      const { zy, mine } = await section.savedAddresses()
      const outcome = await section.sendWithRetries({
        testType: 4,
        paperId: paper?.paper_id,
        testId: paper?.proposition_id ?? '',
        fast: fast === undefined || fast === null || fast === '' ? '2' : fast,
        usageTime,
        payload: s.lastResult ?? undefined,
        mineAudio: mine,
        zyAudioUrl: zy,
        paperResult: topic.transcript || recognisedText(s.lastResult),
        complete: 1,
      })
      deps.markSubmitted?.()
      const data = (outcome.answer.data ?? {}) as Record<string, unknown>
      if (data.record_id !== undefined && data.record_id !== null) mergeExamResults({ record_id: data.record_id })
      const detailsId = outcome.detailsId === undefined || outcome.detailsId === null ? '' : String(outcome.detailsId)
      const recordId = data.record_id === undefined || data.record_id === null ? '' : String(data.record_id)
      topic.phase = 'analyzing'
      topic.analysisProgress = 0
      topic.skip = false
      const result = await waitForAnalysis(detailsId, recordId, {
        ...deps.analysis,
        skipped: () => topic.skip,
        setProgress: (p) => void (topic.analysisProgress = p),
      })
      if (result === 1) {
        topic.analysisProgress = 100
        topic.phase = 'done'
        await deps.analysis.sleep(DONE_PAUSE_MS)
      }
      topic.phase = 'idle'
      toast.success(result === 2 ? TOPIC_TEXT.submittedSkipped : TOPIC_TEXT.submitted)
      removeExamSource()
      if (!s.left) deps.navigate({ path: '/result', query: { type: '1' } })
    } catch {
      topic.phase = 'idle'
      toast.warning(TOPIC_TEXT.submitFailed)
    }
  }

  const section = createSectionController(TOPIC_SPEAKING, deps, {
    canToggle: () => {
      if (topic.chosenIndex >= 0) return true
      toast.warning(TOPIC_TEXT.chooseFirst)
      return false
    },
    startLogLine: '🎤 开始录音（freedom模式），参数:',
    extraCallbacks: () => ({
      getRealtimeResult: (record: EngineResult) => {
        console.log('🎤 实时识别结果:', record)
        if (record && typeof record.hypothesis === 'string' && record.hypothesis) topic.transcript = record.hypothesis
      },
    }),
    onAttemptStart: () => void (topic.transcript = ''),
    onFinalResult: (result) => {
      if (!topic.transcript) topic.transcript = recognisedText(result)
    },
    onPromptProgress: (position) => {
      if (!topic.selectable && position >= SELECTABLE_AT_S) {
        topic.selectable = true
        toast.info(TOPIC_TEXT.selectableNow)
      }
      if (!topic.autoChosen && topic.chosenIndex < 0 && position >= AUTO_CHOICE_AT_S) {
        topic.autoChosen = true
        choose(0, true)
      }
    },
    onPromptEnd: () => {
      // The choice is open from the prompt's end on, also when it was skipped after failing to play.
      topic.selectable = true
      toast.success(TOPIC_TEXT.promptDone)
      if (topic.chosenIndex >= 0 && topic.preparation <= 0 && maybeStartAnswering()) void section.toggle()
    },
    extraCanSubmit: () => topic.chosenIndex >= 0,
    submit: submitTopic,
  })

  async function enter(): Promise<void> {
    const paper = deps.readPaper()
    topic.topics = (paper?.propositionTitles ?? []).map((t) => t.title)
    await section.enter()
  }

  function leave(): void {
    topic.skip = true
    stopPreparation()
    section.leave()
  }

  const skipWait = (): void => void (topic.skip = true)

  return {
    section, topic, enter, leave, choose: (i: number) => choose(i, false), chooseForced: (i: number) => choose(i, true),
    submit: () => submitTopic(false), skipWait,
  }
}

export type TopicController = ReturnType<typeof createTopicController>
