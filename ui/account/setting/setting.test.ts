import { beforeEach, describe, expect, it } from 'vitest'
import { CACHE_TTL_MS, readCache, writeCache } from './cache'
import { applyAudioDevices, applyCameras, emptyDevices, fromCache } from './devices'
import { feedbackContent, sortHistory, statusTag, tabFromQuery } from './history'

describe('five-minute caches', () => {
  beforeEach(() => localStorage.clear())
  it.each([
    ['fresh', 1000 + CACHE_TTL_MS, { a: 1 }],
    ['older than five minutes', 1001 + CACHE_TTL_MS, null],
  ])('%s entry', (_n, now, expected) => {
    writeCache('k', { a: 1 }, 1000)
    expect(readCache('k', now)).toEqual(expected)
    expect(localStorage.getItem('k') !== null).toBe(expected !== null) // an old entry is removed
  })
  it.each(['not json', '{"data":{}}', '{"time":1}', '[]'])('unreadable %s counts as absent', (raw) => {
    localStorage.setItem('k', raw)
    expect(readCache('k', 2)).toBeNull()
  })
})

describe('devices', () => {
  const list = JSON.stringify([
    { deviceId: 'm1', label: 'Mic 1', kind: 'audioinput' },
    { deviceId: 'm2', label: 'Mic 2', kind: 'audioinput', isDefault: true },
    { deviceId: '', label: 'no id', kind: 'audioinput' },
    { deviceId: 's1', label: 'Spk 1', kind: 'audiooutput' },
    { deviceId: 's2', label: 'Spk 2', kind: 'audiooutput', isDefault: true },
  ])
  it('takes the default microphone and speaker; drops entries without id', () => {
    const s = applyAudioDevices(emptyDevices(), list)
    expect(s.microphoneList.map((d) => d.deviceId)).toEqual(['m1', 'm2'])
    expect([s.currentMic, s.selectedMic, s.currentSpeaker, s.selectedSpeaker]).toEqual(['Mic 2', 'm2', 'Spk 2', 's2'])
  })
  it('an existing microphone label stays; without a default speaker the first one replaces only "默认输出"', () => {
    const noDefault = JSON.stringify([{ deviceId: 's1', label: 'Spk 1', kind: 'audiooutput' }, { deviceId: 'm1', label: 'Mic 1', kind: 'audioinput' }])
    const s = applyAudioDevices({ ...emptyDevices(), currentMic: 'Chosen' }, noDefault)
    expect([s.currentMic, s.currentSpeaker]).toEqual(['Chosen', 'Spk 1'])
    expect(applyAudioDevices({ ...emptyDevices(), currentSpeaker: 'Mine' }, noDefault).currentSpeaker).toBe('Mine')
  })
  it.each([
    ['a single object', JSON.stringify({ deviceId: 'c1', label: 'Cam' }), ['Cam']],
    ['a list', JSON.stringify([{ deviceId: 'c1', label: 'A' }, { label: 'no id' }, { deviceId: 'c2', label: 'B' }]), ['A', 'B']],
  ])('cameras from %s', (_n, data, labels) => {
    const s = applyCameras(emptyDevices(), data)
    expect(s.cameraList.map((c) => c.label)).toEqual(labels)
    expect(s.currentCamera).toBe(labels[0])
  })
  it('a cache with missing parts fills in empty lists and the default speaker label', () => {
    expect(fromCache({ currentMic: 'X' })).toEqual({ ...emptyDevices(), currentMic: 'X' })
  })
})

describe('history, feedback and tabs', () => {
  it('ids 3, 10, 7 are shown 10, 7, 3', () => {
    const e = (id: unknown) => ({ id, version: '', enforce: 0, create_date: '', content: '' })
    expect(sortHistory([e(3), e('10'), e(7)]).map((x) => Number(x.id))).toEqual([10, 7, 3])
  })
  it.each([
    ['四个字呀', null],
    ['  五个字好了  ', '五个字好了'],
    ['     ', null],
  ])('description %j → %j', (text, sent) => expect(feedbackContent(text)).toBe(sent))
  it.each([
    ['resolved', 'success'],
    ['processing', 'warning'],
    ['pending', 'info'],
  ])('status %s tag %s', (s, tag) => expect(statusTag(s)).toBe(tag))
  it.each([
    ['version', 'version'],
    ['about', 'about'],
    ['unknown', 'env'],
    [undefined, 'env'],
  ])('tab query %j opens %s', (q, tab) => expect(tabFromQuery(q)).toBe(tab))
})
