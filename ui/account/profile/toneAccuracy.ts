// Per-tone accuracy of the personal centre: the backend's tallies of judged
// practice, the weakest tone, each tone's trend, and the chart's options.
import { isRecord } from '@/core/http/types'

export interface TonePoint { date: string; judged: number; accuracy: number }
export interface ToneLine { tone: number; name: string; judged: number; correct: number; accuracy: number; series: TonePoint[] }
export interface ToneAccuracy { tones: ToneLine[]; weakest: number | null }

export const TONE_COLOURS = ['#409eff', '#67c23a', '#e6a23c', '#f56c6c'] as const

export const TONE_TEXTS = {
  title: '四声准确率',
  none: '还没有评测过的练习，跟读后这里会显示每个声调的准确率',
  weakest: (name: string, accuracy: number) => `最弱：${name}（${accuracy}%）`,
  trendUp: '在进步',
  trendDown: '在退步',
  trendFlat: '持平',
} as const

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0)

/** The backend's answer as typed lines (anything malformed is dropped). */
export function parseToneAccuracy(data: unknown): ToneAccuracy {
  if (!isRecord(data) || !Array.isArray(data.tones)) return { tones: [], weakest: null }
  const tones = data.tones.filter(isRecord).map((t) => ({
    tone: num(t.tone), name: String(t.name ?? ''), judged: num(t.judged), correct: num(t.correct), accuracy: num(t.accuracy),
    series: Array.isArray(t.series) ? t.series.filter(isRecord).map((p) => ({ date: String(p.date ?? ''), judged: num(p.judged), accuracy: num(p.accuracy) })) : [],
  }))
  return { tones, weakest: typeof data.weakest === 'number' ? data.weakest : null }
}

/**
 * A tone's trend: the accuracy of its later judged days against its earlier
 * ones (the days split in half, each half weighted by judged characters);
 * within 5 points is flat. Null with fewer than two judged days.
 */
export function toneTrend(series: readonly TonePoint[]): 'up' | 'down' | 'flat' | null {
  const days = series.filter((p) => p.judged > 0)
  if (days.length < 2) return null
  const half = Math.floor(days.length / 2)
  const mean = (ps: readonly TonePoint[]) => ps.reduce((s, p) => s + p.accuracy * p.judged, 0) / ps.reduce((s, p) => s + p.judged, 0)
  const delta = mean(days.slice(half)) - mean(days.slice(0, half))
  return delta > 5 ? 'up' : delta < -5 ? 'down' : 'flat'
}

export const trendText = (trend: ReturnType<typeof toneTrend>): string =>
  trend === 'up' ? TONE_TEXTS.trendUp : trend === 'down' ? TONE_TEXTS.trendDown : trend === 'flat' ? TONE_TEXTS.trendFlat : ''

/** One line per judged tone over the union of the days. */
export function toneChartOptions(data: ToneAccuracy, dark: boolean) {
  const dates = [...new Set(data.tones.flatMap((t) => t.series.map((p) => p.date)))].sort()
  const label = dark ? '#8592a8' : '#909399'
  const grid = dark ? 'rgba(255, 255, 255, 0.08)' : '#f0f0f0'
  return {
    animationDuration: 600,
    grid: { left: '3%', right: '4%', bottom: '3%', top: 36, containLabel: true },
    legend: { top: 0, textStyle: { color: label, fontSize: 12 } },
    tooltip: { trigger: 'axis', valueFormatter: (v: unknown) => (v === null || v === undefined ? '—' : `${String(v)}%`) },
    xAxis: { type: 'category', data: dates.map((d) => d.slice(5)), axisLabel: { color: label, fontSize: 12, hideOverlap: true } },
    yAxis: { type: 'value', min: 0, max: 100, axisLabel: { color: label, fontSize: 12, formatter: '{value}%' }, splitLine: { lineStyle: { color: grid, type: 'dashed' } } },
    series: data.tones.filter((t) => t.judged > 0).map((t) => {
      const byDate = new Map(t.series.map((p) => [p.date, p.accuracy]))
      return {
        name: t.name, type: 'line', smooth: true, connectNulls: true, symbol: 'circle', symbolSize: 6,
        lineStyle: { width: t.tone === data.weakest ? 3 : 2, color: TONE_COLOURS[(t.tone - 1) % 4] },
        itemStyle: { color: TONE_COLOURS[(t.tone - 1) % 4] },
        data: dates.map((d) => byDate.get(d) ?? null),
      }
    }),
  }
}
