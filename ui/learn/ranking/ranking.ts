// Leader-board figures: summary, the learner's place and the gaps shown per entry.
export interface BoardEntry {
  id: unknown
  user_id: unknown
  user_nickname: string
  user_avatar: string
  score: number
  total_score: number
}

const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : Number(v)
  return Number.isFinite(n) ? n : 0
}

export function toBoardEntry(raw: Record<string, unknown>): BoardEntry {
  return {
    id: raw.id,
    user_id: raw.user_id,
    user_nickname: typeof raw.user_nickname === 'string' ? raw.user_nickname : '',
    user_avatar: typeof raw.user_avatar === 'string' ? raw.user_avatar : '',
    score: num(raw.score),
    total_score: num(raw.total_score),
  }
}

export interface BoardSummary {
  participants: number
  average: number
  highest: number
}

export function summarizeBoard(entries: readonly BoardEntry[]): BoardSummary {
  if (entries.length === 0) return { participants: 0, average: 0, highest: 0 }
  const sum = entries.reduce((acc, e) => acc + e.total_score, 0)
  return {
    participants: entries.length,
    average: Math.round((sum / entries.length) * 10) / 10,
    highest: entries[0]!.total_score,
  }
}

export function myPlace(entries: readonly BoardEntry[], userId: unknown): number {
  const mine = userId === null || userId === undefined ? '' : String(userId)
  if (!mine) return 0
  return entries.findIndex((e) => String(e.user_id ?? '') === mine) + 1
}

const positiveCeil = (v: number): number => (v > 0 ? Math.ceil(v) : 0)

export function gapToFirst(entries: readonly BoardEntry[], index: number): number {
  return positiveCeil((entries[0]?.score ?? 0) - (entries[index]?.score ?? 0))
}

export function gapToAbove(entries: readonly BoardEntry[], index: number): number {
  if (index <= 0) return 0
  return positiveCeil((entries[index - 1]?.score ?? 0) - (entries[index]?.score ?? 0))
}

export function formatScore(score: number): string {
  return Number.isInteger(score) ? String(score) : score.toFixed(1)
}

export type Tier = 'top10' | 'top30' | 'rest'
export function tierOf(place: number): Tier {
  return place <= 10 ? 'top10' : place <= 30 ? 'top30' : 'rest'
}
