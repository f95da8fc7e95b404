// One special-practice attempt: the paper it was recorded for and its
// submission. The result shows only while that paper is still the open one;
// the paper's entry in the list takes the new record either way, since the
// backend kept it for that paper.
import { toast } from '@/core/feedback/toast'
import { isRecord, type Envelope } from '@/core/http/types'
import { annotateWords, type CharItem } from '@/core/utils/refText'
import { specialPracticeRequest } from '@/speech/engine'
import { audioUrlOf, MAX_RECORDING_SECONDS, MIN_RECORDING_SECONDS, useAttempt, type FinishedAttempt } from '../attempt/attempt'
import * as api from './api'
import { lastRecordFrom, type LastRecord } from './special'

export interface SpecialPaper { id: unknown; title: string; type_text: string; test_type: number; groups: CharItem[][]; ref_text: string }

export const messageOf = (res: Envelope<unknown> | null, failure: unknown, fallback: string): string =>
  res?.msg || (failure instanceof Error && failure.message) || fallback

/** The submission body of a paper's recording. */
export function submissionOf(paper: SpecialPaper, audioUrl: string, usageTime: number): Parameters<typeof api.submit>[0] {
  const refText = paper.test_type === 2 ? annotateWords(paper.groups).trimEnd() : ''
  return { paper_id: paper.id, test_type: paper.test_type, mine_audio: audioUrl, usage_time: usageTime, test_id: paper.id, ref_text: refText }
}

export interface SpecialAttemptHooks {
  /** The paper's new last record (its list entry shows it whether or not the paper is still open). */
  onRecord: (paperId: unknown, record: LastRecord) => void
  /** The result of the paper still open. */
  onResult: (result: Record<string, unknown>, record: LastRecord) => void
}

export function useSpecialAttempt(hooks: SpecialAttemptHooks) {
  async function judge(f: FinishedAttempt<SpecialPaper>): Promise<void> {
    const paper = f.item
    const url = audioUrlOf(f.result)
    if (!url) {
      toast.warning('未获取到录音地址，请重新录制')
      return
    }
    if (f.elapsed < MIN_RECORDING_SECONDS) {
      toast.warning(`录音不足 ${MIN_RECORDING_SECONDS} 秒，请重新录制`)
      return
    }
    let res: Envelope<Record<string, unknown>>
    try {
      res = await api.submit(submissionOf(paper, url, f.elapsed))
    } catch (failure) {
      if (f.isCurrent()) toast.error(messageOf(null, failure, '提交失败，请重试'))
      return
    }
    if (res.code === 1 && isRecord(res.data)) {
      const record = lastRecordFrom(res.data, paper.id)
      hooks.onRecord(paper.id, record)
      if (!f.isCurrent()) return
      hooks.onResult({ ...res.data, mine_audio: url }, record)
      toast.success('练习已保存')
    } else if (f.isCurrent()) {
      toast.error(messageOf(res, null, '提交失败，请重试'))
    }
  }

  const attempt = useAttempt<SpecialPaper>({
    callbacks: {
      micForbidCallback: (reason) => toast.error('麦克风权限被拒绝：' + String(reason ?? '')),
      engineFirstInitFail: (_c, message) => toast.error('语音评测初始化失败：' + String(message ?? '')),
    },
    judge,
    onLimit: () => toast.info(`已达到 ${MAX_RECORDING_SECONDS} 秒上限，正在自动提交`),
    destroyFailedText: '销毁专项练习评测引擎失败:',
  })

  function start(paper: SpecialPaper): void {
    const request = specialPracticeRequest(paper.test_type, paper.ref_text)
    const problem = attempt.start(paper, paper.test_type === 4 ? { ...request, refText: '' } : request)
    if (!problem || problem.kind === 'busy') return
    if (problem.kind === 'missing') toast.error('语音评测组件未加载，请重启客户端后重试')
    else if (problem.kind === 'init') toast.error('语音评测初始化失败：' + problem.message)
    else toast.error('录音启动失败，请重试')
  }

  /** "结束并提交": under the minimum the learner is told how long is left and it keeps recording. */
  function stop(): void {
    const elapsed = attempt.elapsed.value
    if (elapsed < MIN_RECORDING_SECONDS) {
      toast.warning(`录音至少 ${MIN_RECORDING_SECONDS} 秒，还需 ${MIN_RECORDING_SECONDS - elapsed} 秒`)
      return
    }
    attempt.stop()
  }

  return { attempt, start, stop }
}
