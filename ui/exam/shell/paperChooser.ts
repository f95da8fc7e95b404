// Which paper the exam uses: the stored choice, else one chosen at random
// among the unlocked papers of the list.
import { readLocal, writeLocal } from '@/core/utils/storage'
import { paperList, type PaperListItem } from './api'

export const SELECTED_PAPER_KEY = 'selectedTestPaper'

export function getSelectedPaper(): PaperListItem | null {
  const raw = readLocal(SELECTED_PAPER_KEY)
  if (raw === null) return null
  try {
    const paper: unknown = JSON.parse(raw)
    if (!paper || typeof paper !== 'object') return null
    const id = (paper as PaperListItem).id
    return id === undefined || id === null || id === '' ? null : (paper as PaperListItem)
  } catch (e) {
    console.error('[examPaper] 解析已选试卷失败:', e)
    return null
  }
}

export function saveSelectedPaper(paper: PaperListItem): void {
  writeLocal(SELECTED_PAPER_KEY, JSON.stringify(paper))
}

export async function pickRandomPaper(request = paperList, random = Math.random): Promise<PaperListItem | null> {
  try {
    const answer = await request()
    const lists = answer.data?.lists
    const candidates = Array.isArray(lists) ? (lists as PaperListItem[]) : []
    if (answer.code !== 1 || candidates.length === 0) {
      console.warn('[examPaper] 试卷列表为空:', answer.msg ?? answer.message)
      return null
    }
    const open = candidates.filter((p) => Number(p.lock) !== 1)
    const pool = open.length > 0 ? open : candidates
    const paper = pool[Math.min(pool.length - 1, Math.floor(random() * pool.length))]!
    saveSelectedPaper(paper)
    console.log('[examPaper] 随机选中的试卷:', paper)
    return paper
  } catch (e) {
    console.error('[examPaper] 获取试卷列表失败:', e)
    return null
  }
}

export async function ensureSelectedPaper(request = paperList): Promise<PaperListItem | null> {
  return getSelectedPaper() ?? pickRandomPaper(request)
}

/** The exam sign-in's fixed paper: keeps the stored record when its id matches, else stores the id. */
export function useGivenPaper(paperId: string): void {
  const stored = getSelectedPaper()
  if (stored && String(stored.id) === paperId) return
  const old = stored ?? {}
  const fast = (old as PaperListItem).fast
  saveSelectedPaper({ ...old, id: paperId, fast: fast === undefined || fast === null || fast === '' ? 2 : fast })
  console.log('[ExamLogin] 使用每日训练指定的试卷:', paperId)
}
