import { afterEach, describe, expect, it, vi } from 'vitest'
import { createEngine, createEngineCallbacks, isEngineLoaded, releaseEngine, startAttempt } from './adapter'
import { engineAudioUrl, recognisedText } from './recognisedText'
import { multiSyllableRequest, passageRequest, singleSyllableRequest, specialPracticeRequest, topicRequest } from './requests'
import type { SpeechEngine } from './types'

describe('recognisedText', () => {
  const cases: Array<[string, unknown, string]> = [
    ['a text is its own', '你好', '你好'],
    ['top-level hypothesis', { hypothesis: '今天天气' }, '今天天气'],
    ['sentences joined without separator', { sentenceInfo: [{ hypothesis: '我们' }, { hypothesis: '出发' }] }, '我们出发'],
    ['empty hypothesis falls to sentences', { hypothesis: '', sentenceInfo: [{ hypothesis: '甲' }, {}, { hypothesis: '乙' }] }, '甲乙'],
    ['nested result', { result: { sentenceInfo: [{ hypothesis: '我们' }, { hypothesis: '出发' }] } }, '我们出发'],
    ['nothing found', { sentenceInfo: [], result: {} }, ''],
    ['not a record', 42, ''],
    ['null', null, ''],
  ]
  it.each(cases)('%s', (_name, value, expected) => expect(recognisedText(value)).toBe(expected))

  it('engine audio address: top level, else nested data', () => {
    expect(engineAudioUrl({ audioUrl: 'http://e/a.wav', data: { audioUrl: 'x' } })).toBe('http://e/a.wav')
    expect(engineAudioUrl({ data: { audioUrl: 'http://e/b.wav' } })).toBe('http://e/b.wav')
    expect(engineAudioUrl(undefined)).toBe('')
  })
})

describe('callbacks and engine', () => {
  afterEach(() => {
    delete (window as { ZyEngine?: unknown }).ZyEngine
  })

  it('defaults write their console line; replacements win', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const mine = vi.fn()
    const callbacks = createEngineCallbacks({ engineBackResultDone: mine })
    callbacks.engineFirstInitDone()
    callbacks.engineFirstInitFail(401, 'bad')
    callbacks.engineBackResultDone({ hypothesis: 'x' })
    expect(log).toHaveBeenCalledWith('✅ 智言引擎初始化成功')
    expect(err).toHaveBeenCalledWith('❌ 引擎初始化失败:', 401, 'bad')
    expect(mine).toHaveBeenCalledWith({ hypothesis: 'x' })
    expect(Object.keys(callbacks)).toHaveLength(14)
  })

  it('is loaded only with the global constructor; the config carries no secret but a token provider', () => {
    expect(isEngineLoaded()).toBe(false)
    let options: Record<string, unknown> = {}
    ;(window as { ZyEngine?: unknown }).ZyEngine = function (this: unknown, o: Record<string, unknown>) {
      options = o
      return { coreType: { langType: '' }, params: { mode: '', refText: '' }, startRecord: vi.fn(), stopRecord: vi.fn(), destroyEngine: vi.fn() }
    }
    expect(isEngineLoaded()).toBe(true)
    createEngine(createEngineCallbacks())
    expect(options.appSecret).toBeUndefined()
    expect(typeof options.tokenProvider).toBe('function')
    expect(options.params).toEqual({ mode: '', refText: '' })
    expect((options.coreType as Record<string, unknown>).precision).toBe('0')
    expect(options.log).toBe(true)
  })

  it('an attempt sets language, mode and reference text before starting', () => {
    const engine = { coreType: { langType: '' }, params: { mode: '', refText: '' }, startRecord: vi.fn(), stopRecord: vi.fn(), destroyEngine: vi.fn() }
    startAttempt(engine, topicRequest())
    expect(engine.coreType.langType).toBe('zh-cmn-Hans-CN')
    expect(engine.params).toEqual({ mode: 'freedom', refText: '' })
    expect(engine.startRecord).toHaveBeenCalledWith({ mode: 'freedom', refText: '' })
  })

  it('release goes on when the kit throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const engine: SpeechEngine = {
      coreType: { langType: '' }, params: { mode: '', refText: '' }, startRecord: vi.fn(),
      stopRecord: vi.fn(() => { throw new Error('boom') }), cancelRecord: vi.fn(), destroyEngine: vi.fn(),
    }
    releaseEngine(engine, true)
    expect(engine.cancelRecord).toHaveBeenCalled()
    expect(engine.destroyEngine).toHaveBeenCalled()
  })
})

describe('requests by screen', () => {
  const ma = { text: '妈', pinyin: 'mā' }
  it('exam sections carry no phonemes flag; practice does', () => {
    expect(singleSyllableRequest([ma])).toEqual({ mode: 'chapter', refText: '妈(ma1) ' })
    expect(multiSyllableRequest([[ma, { text: '妈', pinyin: 'ma' }]]).phonemes).toBeUndefined()
    expect(specialPracticeRequest(4, 'x')).toEqual({ mode: 'freedom', phonemes: true })
    expect(specialPracticeRequest(1, '八(ba1)')).toEqual({ mode: 'chapter', refText: '八(ba1)', phonemes: true })
  })
  it('passage: the paper text, else its characters joined', () => {
    expect(passageRequest('参考', [[ma]]).refText).toBe('参考')
    expect(passageRequest('', [[ma, { text: '，', pinyin: '' }], [ma]]).refText).toBe('妈，妈')
  })
})
