// The score-trend line chart's options for a series and the current theme.
import { escapeHtml } from '@/core/utils/sanitize'
import type { Series } from './profile'

export const CHART_COLOURS = {
  dark: { axis: 'rgba(255, 255, 255, 0.16)', grid: 'rgba(255, 255, 255, 0.08)', label: '#8592a8' },
  light: { axis: '#e0e0e0', grid: '#f0f0f0', label: '#909399' },
} as const

export function trendOptions(series: Series, dark: boolean) {
  const c = dark ? CHART_COLOURS.dark : CHART_COLOURS.light
  return {
    animationDuration: 1000,
    grid: { left: '3%', right: '4%', bottom: '3%', containLabel: true },
    tooltip: {
      trigger: 'axis',
      // The hover text is HTML: the label comes from the backend's record times.
      formatter: (params: { name: string; value: number }[]) =>
        `${escapeHtml(String(params[0]?.name ?? ''))}<br/>得分: ${escapeHtml(String(params[0]?.value ?? ''))}`,
    },
    xAxis: {
      type: 'category',
      data: series.labels,
      boundaryGap: false,
      axisLine: { lineStyle: { color: c.axis } },
      axisLabel: { color: c.label, fontSize: 12, hideOverlap: true },
    },
    yAxis: {
      type: 'value',
      min: 0,
      max: 100,
      axisLine: { lineStyle: { color: c.axis } },
      splitLine: { lineStyle: { color: c.grid, type: 'dashed' } },
      axisLabel: { color: c.label, fontSize: 12 },
    },
    series: [
      {
        type: 'line',
        data: series.values,
        smooth: true,
        symbol: 'circle',
        symbolSize: 6,
        lineStyle: { width: 3, color: '#409eff' },
        itemStyle: { color: '#409eff' },
        areaStyle: {
          color: {
            type: 'linear',
            x: 0,
            y: 0,
            x2: 0,
            y2: 1,
            colorStops: [
              { offset: 0, color: 'rgba(64,158,255,0.3)' },
              { offset: 1, color: 'rgba(64,158,255,0.02)' },
            ],
          },
        },
      },
    ],
  }
}
