// The national grade bands. A score belongs to the row whose range (both ends
// included) holds it; scores carry at most one decimal. A score no row holds
// falls to the last row.
export type GradeTag = 'success' | 'warning' | 'info' | 'danger'

export interface GradeBand {
  from: number
  to: number
  grade: string
  tag: GradeTag
  range: string
}

export const GRADE_BANDS: readonly GradeBand[] = [
  { from: 97, to: 100, grade: '一级甲等', tag: 'success', range: '97 分及以上' },
  { from: 92, to: 96.9, grade: '一级乙等', tag: 'success', range: '92 - 96.9 分' },
  { from: 87, to: 91.9, grade: '二级甲等', tag: 'warning', range: '87 - 91.9 分' },
  { from: 80, to: 86.9, grade: '二级乙等', tag: 'warning', range: '80 - 86.9 分' },
  { from: 70, to: 79.9, grade: '三级甲等', tag: 'info', range: '70 - 79.9 分' },
  { from: 60, to: 69.9, grade: '三级乙等', tag: 'info', range: '60 - 69.9 分' },
  { from: 0, to: 59.9, grade: '未达到评级', tag: 'danger', range: '60 分以下' },
]

/** A score as a number; anything that is not a number counts as 0. */
export function scoreOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) ? n : 0
}

export function gradeOf(score: unknown): GradeBand {
  const s = scoreOf(score)
  return GRADE_BANDS.find((b) => s >= b.from && s <= b.to) ?? GRADE_BANDS[GRADE_BANDS.length - 1]!
}
