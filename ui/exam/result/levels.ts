// Grade bands of the test and the description shown under a grade.
export const GRADE_BANDS: ReadonlyArray<readonly [number, string]> = [
  [97, '一级甲等'],
  [92, '一级乙等'],
  [87, '二级甲等'],
  [80, '二级乙等'],
  [70, '三级甲等'],
  [60, '三级乙等'],
]
export const BELOW_GRADES = '不入级'

const DESCRIPTIONS: Record<string, string> = {
  一级甲等: '音色柔和，圆润浑厚；音质纯净，无杂乱音；音高恰当，清晰饱满',
  一级乙等: '音色柔和，较为圆润；音质纯净；音高恰当，较为清晰饱满',
  二级甲等: '音色较柔和；音质较纯净，偶有杂音；音高较恰当，语音较清晰',
  二级乙等: '音色不够柔和；音质不够纯净，有杂音；音高不够恰当，语音不够清晰',
  三级甲等: '音色生硬；音质不纯净，杂音较多；音高不恰当，语音不清晰',
  三级乙等: '音色生硬，音涩；音质不纯净，杂音多；音高明显不恰当，语音明显不清晰',
  不入级: '方言语调明显，音色差，音质差',
}
const OTHER_DESCRIPTION = '综合语音表现评估'

export function gradeFor(total: number): string {
  for (const [min, level] of GRADE_BANDS) if (total >= min) return level
  return BELOW_GRADES
}

export const levelDescription = (level: string): string => DESCRIPTIONS[level] ?? OTHER_DESCRIPTION

/** A score field as a number: numbers and numeric texts count, anything else is 0. */
export function scoreOf(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value)
    return Number.isFinite(n) ? n : 0
  }
  return 0
}

export const round1 = (value: number): number => Math.round(value * 10) / 10
