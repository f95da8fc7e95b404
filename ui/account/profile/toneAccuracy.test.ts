import { describe, expect, it } from 'vitest'
import { parseToneAccuracy, toneChartOptions, toneTrend, trendText } from './toneAccuracy'

const p = (date: string, judged: number, accuracy: number) => ({ date, judged, accuracy })

describe('per-tone accuracy', () => {
  it.each([
    [[], null],
    [[p('2026-12-01', 4, 50)], null],
    [[p('2026-12-01', 4, 50), p('2026-12-02', 4, 90)], 'up'],
    [[p('2026-12-01', 4, 90), p('2026-12-02', 2, 60), p('2026-12-03', 2, 60)], 'down'],
    [[p('2026-12-01', 10, 80), p('2026-12-02', 0, 0), p('2026-12-03', 10, 83)], 'flat'],
    // weighted by judged characters: one good day of 1 character does not outweigh 20 poor ones
    [[p('2026-12-01', 10, 80), p('2026-12-02', 20, 50), p('2026-12-03', 1, 100)], 'down'],
  ] as const)('trend of %j is %s', (series, trend) => {
    expect(toneTrend(series)).toBe(trend)
  })

  it('reads the backend answer and draws one line per judged tone over all days', () => {
    const data = parseToneAccuracy({
      tones: [
        { tone: 1, name: '第一声', judged: 0, correct: 0, accuracy: 0, series: [] },
        { tone: 3, name: '第三声', judged: 4, correct: 3, accuracy: 75, series: [p('2026-12-01', 2, 50), p('2026-12-03', 2, 100)] },
        { tone: 4, name: '第四声', judged: 4, correct: 1, accuracy: 25, series: [p('2026-12-02', 4, 25)] },
        'junk',
      ],
      weakest: 4,
    })
    expect(data.tones.map((t) => t.tone)).toEqual([1, 3, 4])
    const options = toneChartOptions(data, false)
    expect(options.xAxis.data).toEqual(['12-01', '12-02', '12-03'])
    expect(options.series.map((s) => [s.name, s.data, s.lineStyle.width])).toEqual([
      ['第三声', [50, null, 100], 2],
      ['第四声', [null, 25, null], 3],
    ])
    expect(trendText(toneTrend(data.tones[1]!.series))).toBe('在进步')
  })

  it('a malformed answer shows nothing rather than failing', () => {
    expect(parseToneAccuracy(null)).toEqual({ tones: [], weakest: null })
    expect(parseToneAccuracy({ tones: 'x', weakest: 2 })).toEqual({ tones: [], weakest: null })
  })
})
