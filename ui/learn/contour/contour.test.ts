import { describe, expect, it } from 'vitest'
import { clipFrames } from './clip'
import { contourData, contourOption, chartColors, dictionaryTone, hasSpan, toneCaption } from './contour'

describe('clipFrames', () => {
  it.each([
    [{ startMs: 1000, endMs: 1260 }, 16000, 48000, { first: 16000, count: 4160 }],
    [{ startMs: 2900, endMs: 3500 }, 16000, 48000, { first: 46400, count: 1600 }], // clamped at the end
    [{ startMs: -50, endMs: 100 }, 16000, 48000, { first: 0, count: 1600 }],
    [{ startMs: 500, endMs: 500 }, 16000, 48000, null],
    [{ startMs: 4000, endMs: 5000 }, 16000, 48000, null],
  ])('span %j at %i Hz', (span, rate, total, expected) => {
    expect(clipFrames(span, rate, total)).toEqual(expected)
  })
})

describe('contour view', () => {
  const ch = { text: '骂', pinyin: 'mà', confidence_level: 3, detected_tone: 2, target_tone: 4, pitch: [2, 3, 4.5], target_pitch: [5, 3, 1], start_ms: 10, end_ms: 300 }

  it('spreads both lines over the syllable and draws the target under the learner', () => {
    const data = contourData(ch)
    expect(data.learner).toEqual([[0, 2], [0.5, 3], [1, 4.5]])
    expect(data.target.map((p) => p[1])).toEqual([5, 3, 1])
    const option = contourOption(data, chartColors(true)) as { series: Array<{ name: string; data: unknown }> }
    expect(option.series.map((s) => s.name)).toEqual(['标准声调', '我的读音'])
  })

  it.each([
    [{ target_tone: 4, detected_tone: 2 }, '应读第四声，读成第二声'],
    [{ target_tone: 4, detected_tone: 4 }, '应读第四声'],
    [{ target_tone: 3 }, '应读第三声，未读出'],
    [{ target_tone: null }, ''],
  ])('caption %j', (fields, text) => {
    expect(toneCaption({ text: 'x', pinyin: '', ...fields })).toBe(text)
  })

  // The target after sandhi against the dictionary's tone of the pinyin shown.
  it.each([
    ['老', 'lǎo', 2, 2, '应读第二声（变调）'],
    ['老', 'lǎo', 2, 3, '应读第二声（变调），读成第三声'],
    ['一', 'yī', 4, undefined, '应读第四声（变调），未读出'],
    ['不', 'bù', 2, 2, '应读第二声（变调）'],
    ['的', 'de', 0, 0, '应读轻声'],
    ['马', 'mǎ', 3, 3, '应读第三声'],
    ['花', 'huā', 1, 1, '应读第一声'],
  ])('caption of %s %s with target %i heard %s', (text, pinyin, target, heard, caption) => {
    expect(toneCaption({ text, pinyin, target_tone: target, detected_tone: heard })).toBe(caption)
  })

  it.each([
    ['lǎo', 3], ['yī', 1], ['de', 0], ['nǚ', 3], ['', null],
  ])('dictionary tone of %j', (pinyin, tone) => expect(dictionaryTone(pinyin)).toBe(tone))

  it('a clip needs a span', () => {
    expect(hasSpan(ch)).toBe(true)
    expect(hasSpan({ text: 'x', pinyin: '' })).toBe(false)
  })
})
