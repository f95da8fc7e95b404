// The candidate shown on the exam's first screens: from the backend's
// personal record, else from what the app stored earlier.
import { getToken, USER_INFO_KEY } from '@/core/http/session'
import { USER_KEY } from '@/core/stores/personal'
import { useUserStore } from '@/core/stores/user'
import { resolveMediaUrl } from '@/core/utils/media'
import { readLocal } from '@/core/utils/storage'
import { personalIndex } from '../shell/api'

export interface CandidateView {
  name: string
  ticket: string
  photo: string
}

type Rec = Record<string, unknown>
const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))
const first = (...values: unknown[]): unknown => values.find((v) => v !== undefined && v !== null && v !== '')

export const emptyCandidate = (): CandidateView => ({ name: '', ticket: '', photo: '' })

/** The exam sign-in's rules: nickname, else username; admission ticket; exam photo, else avatar. */
export function signInView(r: Rec): CandidateView {
  return {
    name: text(first(r.nickname, r.username)),
    ticket: text(first(r.admission_ticket)),
    photo: resolveMediaUrl(text(first(r.mock_exam_avatar, r.avatar))),
  }
}

/** The candidate check's rules: nickname, else name; admission ticket, else exam id. */
export function checkView(r: Rec): CandidateView {
  return {
    name: text(first(r.nickname, r.name)),
    ticket: text(first(r.admission_ticket, r.examId)),
    photo: resolveMediaUrl(text(first(r.mock_exam_avatar, r.avatar))),
  }
}

/** Store fields derived from a personal record (the record's own fields kept). */
export function derivedUserRecord(r: Rec, token = getToken()): Rec {
  return {
    ...r,
    name: text(first(r.nickname, r.username, r.name)),
    examId: text(first(r.admission_ticket, r.id, r.user_id)),
    userId: text(first(r.id, r.user_id)),
    mobile: text(r.mobile),
    token: text(first(r.token, token)),
  }
}

function readRecord(key: string): Rec | null {
  const raw = readLocal(key)
  if (raw === null) return null
  const v: unknown = JSON.parse(raw)
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : null
}

function fromCache(): CandidateView | null {
  const store = useUserStore()
  try {
    const info = readRecord(USER_INFO_KEY)
    if (info) {
      store.setUserInfo(info)
      return signInView(info)
    }
    const user = readRecord(USER_KEY)
    if (user) {
      const d = derivedUserRecord(user)
      store.setUserInfo({ ...user, name: d.name, examId: d.examId, mobile: d.mobile, avatar: text(user.avatar), userId: d.userId })
      return signInView(user)
    }
  } catch (e) {
    console.error('从缓存恢复用户信息失败:', e)
  }
  return null
}

/** Candidate loading of the exam sign-in screen. */
export async function loadExamCandidate(request = personalIndex): Promise<CandidateView> {
  try {
    const answer = await request()
    const personal = answer.code === 1 ? answer.data?.userInfo : null
    if (personal && typeof personal === 'object') {
      useUserStore().setUserInfo(derivedUserRecord(personal))
      console.log('考试用户信息已同步:', personal)
      return signInView(personal)
    }
  } catch (e) {
    console.error('获取用户信息失败:', e)
  }
  return fromCache() ?? emptyCandidate()
}

/** Candidate check: the store's record at once, then the backend's, else the cache. */
export function candidateFromStore(): CandidateView {
  return checkView(useUserStore().userInfo)
}

export async function refreshCheckedCandidate(request = () => personalIndex({})): Promise<CandidateView> {
  const store = useUserStore()
  try {
    const answer = await request()
    const personal = answer.code === 1 ? answer.data?.userInfo : null
    if (personal && typeof personal === 'object') {
      store.setUserInfo({ ...store.userInfo, ...personal })
      console.log('考生信息:', personal)
      return checkView(personal)
    }
  } catch (e) {
    console.error('获取考生信息失败:', e)
  }
  if (store.userInfo.name || store.userInfo.examId) return checkView(store.userInfo)
  try {
    const info = readRecord(USER_INFO_KEY)
    if (info) {
      store.setUserInfo(info)
      return checkView(info)
    }
  } catch (e) {
    console.error('解析用户信息缓存失败:', e)
  }
  return checkView(store.userInfo)
}

/** Device checks: when the store has neither name nor exam id, take the cached record that has one. */
export function restoreCandidate(): void {
  const store = useUserStore()
  if (store.userInfo.name || store.userInfo.examId) return
  try {
    const info = readRecord(USER_INFO_KEY)
    if (info && (info.name || info.examId)) store.setUserInfo(info)
  } catch (e) {
    console.error('解析用户信息缓存失败:', e)
  }
}
