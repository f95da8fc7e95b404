// The data of a syllable's tone view: the learner's pitch over the target
// tone's shape, both on the five-level scale of the learner's range.
import { toToneNumbers } from '@/core/utils/refText'
import type { PracticeChar } from '../practice/material'

export const TONE_NAMES = ['轻声', '第一声', '第二声', '第三声', '第四声'] as const
export const SANDHI_MARK = '（变调）'

export interface ContourData {
  learner: Array<[number, number]>
  target: Array<[number, number]>
}

const spreadOverSyllable = (values: readonly number[]): Array<[number, number]> =>
  values.map((v, i) => [values.length > 1 ? Math.round((i / (values.length - 1)) * 100) / 100 : 0, v])

export function contourData(ch: PracticeChar): ContourData {
  return {
    learner: spreadOverSyllable(Array.isArray(ch.pitch) ? ch.pitch : []),
    target: spreadOverSyllable(Array.isArray(ch.target_pitch) ? ch.target_pitch : []),
  }
}

/** Whether the character carries anything to draw. */
export const hasContour = (ch: PracticeChar): boolean => Array.isArray(ch.target_pitch) && ch.target_pitch.length > 1

/** Whether a clip of the learner's own reading can be played. */
export const hasSpan = (ch: PracticeChar): boolean =>
  typeof ch.start_ms === 'number' && typeof ch.end_ms === 'number' && ch.end_ms > ch.start_ms

/** The tone the dictionary gives the character's pinyin (0 neutral), or null without pinyin. */
export function dictionaryTone(pinyin: string): number | null {
  const numbered = toToneNumbers((pinyin ?? '').trim())
  if (!numbered) return null
  const digit = /([0-5])\)$/.exec(numbered)
  return digit ? Number(digit[1]) % 5 : 0
}

/** A short caption: what the tone should be (marked "变调" when it is not the dictionary's) and what was heard. */
export function toneCaption(ch: PracticeChar): string {
  const target = typeof ch.target_tone === 'number' ? TONE_NAMES[ch.target_tone] : undefined
  const heard = typeof ch.detected_tone === 'number' ? TONE_NAMES[ch.detected_tone] : undefined
  if (!target) return heard ? `读成${heard}` : ''
  const dictionary = dictionaryTone(ch.pinyin)
  const should = `应读${target}` + (dictionary !== null && dictionary !== ch.target_tone ? SANDHI_MARK : '')
  if (!heard) return `${should}，未读出`
  return heard === target ? should : `${should}，读成${heard}`
}

export interface ChartColors {
  learner: string
  target: string
  axis: string
  grid: string
}

export const chartColors = (dark: boolean): ChartColors =>
  dark
    ? { learner: '#ff8a80', target: '#8ab4f8', axis: '#c8ccd4', grid: '#3a3f4b' }
    : { learner: '#e5484d', target: '#3b6fd8', axis: '#606266', grid: '#e4e7ed' }

/** ECharts option of the small line chart. */
export function contourOption(data: ContourData, colors: ChartColors): Record<string, unknown> {
  const line = (name: string, points: Array<[number, number]>, color: string, dashed: boolean) => ({
    name,
    type: 'line',
    data: points,
    showSymbol: false,
    smooth: true,
    lineStyle: { color, width: dashed ? 2 : 3, type: dashed ? 'dashed' : 'solid' },
    itemStyle: { color },
    animation: false,
  })
  return {
    grid: { left: 26, right: 8, top: 22, bottom: 8 },
    legend: { top: 0, right: 0, itemWidth: 14, itemHeight: 8, textStyle: { color: colors.axis, fontSize: 11 } },
    xAxis: { type: 'value', min: 0, max: 1, show: false },
    yAxis: {
      type: 'value', min: 0.5, max: 5.5, interval: 1,
      axisLabel: { color: colors.axis, fontSize: 10, formatter: (v: number) => (v >= 1 && v <= 5 ? String(v) : '') },
      splitLine: { lineStyle: { color: colors.grid } },
    },
    series: [line('标准声调', data.target, colors.target, true), line('我的读音', data.learner, colors.learner, false)],
  }
}
