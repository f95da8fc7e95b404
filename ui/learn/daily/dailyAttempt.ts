// One daily-practice section test: the day and the section's items it was
// recorded for, its judging and the batch record sent for that day.
import { toast } from '@/core/feedback/toast'
import type { Envelope } from '@/core/http/types'
import { audioUrlOf, MAX_RECORDING_SECONDS, useAttempt, type FinishedAttempt } from '../attempt/attempt'
import * as api from './api'
import { batchOf, judgeSection, scoreToast, sectionRefText, type DailyItem, type SectionKey } from './daily'

export interface SectionTarget { date: string; section: SectionKey; items: DailyItem[] }

export const DAILY_TEXTS = {
  busyRecording: '正在测试录音，请先点「结束并评分」',
  busyJudging: '正在评分，请稍候',
} as const

export const messageOf = (res: Envelope<unknown> | null, failure: unknown, fallback: string): string =>
  res?.msg || (failure instanceof Error && failure.message) || fallback

/** The judging request of a section (items joined by a space; a reference text for words only). */
export function sectionEvaluation(target: SectionTarget, audioUrl: string) {
  const text = target.items.map((i) => i.text).join(' ')
  const refText = target.section === 'multi' ? sectionRefText('multi', target.items).trimEnd() : ''
  return { character: text, mine_audio: audioUrl, test_type: target.section === 'multi' ? 2 : 1, segmentation: 0, ref_text: refText }
}

/** The batch record of a judged section: the day it belongs to and the scores of the items read (unread ones stay to do). */
export const sectionBatch = (target: SectionTarget, read: readonly DailyItem[]) => ({ date: target.date, items: batchOf(read) })

export interface DailyAttemptHooks {
  /** The section's items were judged (their colours, done marks and scores changed). */
  onJudged: (target: SectionTarget) => void
  /** The backend recorded the batch for `target.date` and answered the day's counts (none when nothing was read). */
  onRecorded: (target: SectionTarget, score: number, counts: { done?: number; total?: number }) => void
}

export function useDailyAttempt(hooks: DailyAttemptHooks) {
  async function judge(f: FinishedAttempt<SectionTarget>): Promise<void> {
    const target = f.item
    const url = audioUrlOf(f.result)
    if (!url) {
      toast.warning('未获取到录音地址，请重新跟读')
      return
    }
    let res: Envelope<Record<string, unknown>>
    try {
      res = await api.evaluate(sectionEvaluation(target, url))
    } catch (failure) {
      if (f.isCurrent()) toast.error(messageOf(null, failure, '评测失败，请重试'))
      return
    }
    if (!f.isCurrent()) return
    if (res.code !== 1) {
      toast.error(messageOf(res, null, '评测失败，请重试'))
      return
    }
    const { score, read } = judgeSection(target.items, res.data?.words)
    hooks.onJudged(target)
    if (read.length === 0) {
      // Nothing was read: no item is done, nothing is recorded and the day's counts stay.
      hooks.onRecorded(target, score, {})
      if (f.isCurrent()) toast.success(scoreToast(score))
      return
    }
    const batch = sectionBatch(target, read)
    try {
      const answer = await api.submitBatch(batch.date, batch.items)
      if (answer.code !== 1) {
        if (f.isCurrent()) toast.error(messageOf(answer, null, '记录失败'))
        return
      }
      const counts = {
        done: answer.data?.done !== undefined ? Number(answer.data.done) : undefined,
        total: answer.data?.total !== undefined ? Number(answer.data.total) : undefined,
      }
      hooks.onRecorded(target, score, counts)
      if (f.isCurrent()) toast.success(scoreToast(score))
    } catch (failure) {
      if (f.isCurrent()) toast.error(messageOf(null, failure, '记录失败'))
    }
  }

  const attempt = useAttempt<SectionTarget>({
    callbacks: {
      micForbidCallback: () => toast.error('麦克风权限被拒绝，请在系统设置中允许'),
      engineFirstInitFail: (_c, m) => toast.error('语音评测初始化失败：' + String(m ?? '')),
      engineBackResultError: (_c, m) => toast.error('评测错误：' + String(m ?? '')),
      noNetwork: () => toast.error('网络连接异常'),
    },
    judge,
    onLimit: () => toast.info(`录音已达 ${MAX_RECORDING_SECONDS} 秒上限，自动提交评测`),
  })

  /** The section button: stop this section's recording, else start a test of it (only when idle). */
  function toggle(target: SectionTarget, beforeStart: () => void): void {
    const running = attempt.item.value
    if (attempt.phase.value === 'recording' && running?.section === target.section) {
      attempt.stop()
      return
    }
    if (attempt.busy()) return
    if (target.items.length === 0) {
      toast.warning('当前分组还没有内容')
      return
    }
    beforeStart()
    const problem = attempt.start(target, { mode: 'chapter', refText: sectionRefText(target.section, target.items), phonemes: true })
    if (!problem || problem.kind === 'busy') return
    if (problem.kind === 'missing') toast.error('语音评测组件未加载，请重启客户端后重试')
    else if (problem.kind === 'init') toast.error('语音评测初始化失败：' + problem.message)
    else toast.error('录音启动失败，请重试')
  }

  /** Whether the learner may leave the day now; tells why not. */
  function mayLeaveDay(): boolean {
    if (attempt.phase.value === 'recording') {
      toast.warning(DAILY_TEXTS.busyRecording)
      return false
    }
    if (attempt.busy()) {
      toast.warning(DAILY_TEXTS.busyJudging)
      return false
    }
    return true
  }

  return { attempt, toggle, mayLeaveDay }
}
