// One practice attempt: the group it was recorded for, and its judging. The
// request is built from that group and the result is applied to it only while
// the attempt still counts, so a late answer never colours or files another
// group, tab or paper.
import { toast } from '@/core/feedback/toast'
import type { Envelope } from '@/core/http/types'
import { annotateWords } from '@/core/utils/refText'
import { practiceRequest } from '@/speech/engine'
import { audioUrlOf, MIN_RECORDING_SECONDS, useAttempt, type FinishedAttempt } from '../attempt/attempt'
import * as api from './api'
import { applyJudgements, countLevels, everyCellIsAWord, isPerfectReading, type Group } from './material'
import { T, type TabKey } from './texts'
import { failureText, type PracticeMaterial } from './useMaterial'

/** What an attempt was recorded for, taken when it starts. */
export interface PracticeTarget {
  tab: TabKey
  group: Group
  groupIndex: number
  wordIds: string
  errorCategory: number
  evalTestType: number
  article: boolean
  readingType: number
  groupId: unknown
}

export function targetOf(m: PracticeMaterial): PracticeTarget {
  const tab = m.tab.value
  return {
    tab, group: m.cells.value, groupIndex: m.groupIndex.value, wordIds: m.groupWordIds.value[m.groupIndex.value] ?? '',
    errorCategory: m.errorCategory.value, evalTestType: m.evalTestType.value, article: m.article.value,
    readingType: m.granularity.value, groupId: tab === 'tone' ? m.itemId.value : m.paperId.value,
  }
}

/** The judging request of a target: the error book's or the follow-reading one. */
export function evaluationRequest(target: PracticeTarget, audioUrl: string): { kind: 'error' | 'follow'; body: Record<string, unknown> } {
  const text = target.group.flat().map((c) => c.text).join('')
  const refText = everyCellIsAWord(target.group) ? annotateWords(target.group).trimEnd() : ''
  if (target.tab === 'error') {
    return { kind: 'error', body: { word_id: target.wordIds, mine_audio: audioUrl, test_type: target.errorCategory, ref_text: refText } }
  }
  const body: Record<string, unknown> = {
    character: text, test_type: target.evalTestType, segmentation: target.article ? 1 : 0, mine_audio: audioUrl, ref_text: refText,
    group: target.tab === 'tone' ? 3 : 1, group_id: target.groupId,
  }
  if (target.evalTestType === 3 || target.evalTestType === 4) body.reading_type = target.readingType
  return { kind: 'follow', body }
}

export interface PracticeAttemptHooks {
  /** The group was judged and is still on screen. */
  onJudged: () => void
}

export function usePracticeAttempt(m: PracticeMaterial, hooks: PracticeAttemptHooks) {
  async function judge(f: FinishedAttempt<PracticeTarget>): Promise<void> {
    const target = f.item
    const url = audioUrlOf(f.result)
    if (!url) {
      toast.warning(T.noAudioUrl)
      return
    }
    m.mineUrl.value = url
    if (f.elapsed < MIN_RECORDING_SECONDS) {
      toast.warning(T.tooShort)
      return
    }
    if (target.group.length === 0) return
    if (target.tab === 'error' && !target.wordIds) {
      toast.warning(T.badErrorEntry)
      return
    }
    const { kind, body } = evaluationRequest(target, url)
    let res: Envelope<Record<string, unknown>>
    try {
      res = kind === 'error'
        ? await api.fallibleReading(body as Parameters<typeof api.fallibleReading>[0])
        : await api.followReading(body as unknown as api.FollowReadingEvaluation)
    } catch (failure) {
      if (f.isCurrent()) toast.error(failureText(null, failure, T.evalFailed))
      return
    }
    // Judged for the group it was recorded for; shown only if that group is still the one on screen.
    if (!f.isCurrent()) return
    if (res.code !== 1) {
      toast.error(failureText(res, null, T.evalFailed))
      return
    }
    const inError = kind === 'error'
    applyJudgements(target.group, res.data?.words, inError ? { errorCategory: target.errorCategory, wordIds: target.wordIds } : {})
    if (!inError) {
      const std = res.data?.standard_audio
      if (!m.standardUrl.value && typeof std === 'string' && std) m.standardUrl.value = std
      const mine = res.data?.mine_audio
      if (typeof mine === 'string' && mine) m.mineUrl.value = mine
    }
    m.resultShown.value = true
    const counts = countLevels(target.group)
    hooks.onJudged()
    if (isPerfectReading(counts)) toast.success(inError ? T.perfectError : T.perfect)
  }

  const attempt = useAttempt<PracticeTarget>({
    callbacks: {
      micForbidCallback: (reason) => toast.error(T.micForbidden + String(reason ?? '')),
      engineFirstInitFail: (_code, message) => toast.error(T.initFailed + String(message ?? '')),
      engineBackResultError: (_code, message) => toast.error(T.evalError + String(message ?? '')),
      noNetwork: () => toast.error(T.noNetwork),
    },
    judge,
    onLimit: () => toast.info(T.atLimit),
    destroyFailedText: T.destroyFailed,
  })

  /** The record button: stop (or cancel under the minimum) while recording, else start on the current group. */
  function toggle(beforeStart: () => void): void {
    const phase = attempt.phase.value
    if (phase === 'recording') {
      if (attempt.elapsed.value < MIN_RECORDING_SECONDS) {
        attempt.cancel()
        toast.warning(T.tooShortCancelled)
      } else {
        attempt.stop()
      }
      return
    }
    if (phase !== 'idle' || m.cells.value.length === 0) return
    beforeStart()
    m.clearAll()
    const problem = attempt.start(targetOf(m), practiceRequest(m.cells.value))
    if (!problem) return
    if (problem.kind === 'missing') toast.error(T.engineMissing)
    else if (problem.kind === 'init') toast.error(T.initFailed + problem.message)
    else if (problem.kind === 'start') toast.error(T.startFailed)
  }

  return { attempt, toggle }
}
