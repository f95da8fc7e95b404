import { afterEach, describe, expect, it, vi } from 'vitest'
import { chooseRecordingAddress, uploadedAddress } from './address'
import { FullRecordingCollector, getRecordingCollector, resetRecordingCollector } from './collector'
import { recordingFileName } from './fileName'
import { persistRecording, type PersistDeps } from './persist'
import { PromptPlayer } from './PromptPlayer'

const bytes = (n: number, fill: number): Blob => new Blob([new Uint8Array(n).fill(fill)])
const u32 = (b: Uint8Array, at: number): number => new DataView(b.buffer).getUint32(at, true)
const u16 = (b: Uint8Array, at: number): number => new DataView(b.buffer).getUint16(at, true)
const ascii = (b: Uint8Array, at: number, n: number): string => String.fromCharCode(...b.subarray(at, at + n))

describe('full-recording collector', () => {
  it('chunks of 3, 5 and 7 bytes: 59-byte WAV, 51 and 15 in the size fields, chunks in order', async () => {
    const c = new FullRecordingCollector()
    c.startRecording()
    c.addAudioChunk(bytes(3, 1))
    c.addAudioChunk(bytes(5, 2))
    c.addAudioChunk(bytes(7, 3))
    const wav = await c.stopRecording()
    expect(wav?.type).toBe('audio/wav')
    const b = new Uint8Array(await wav!.arrayBuffer())
    expect(b.length).toBe(59)
    expect(ascii(b, 0, 4)).toBe('RIFF')
    expect(u32(b, 4)).toBe(51)
    expect(ascii(b, 8, 8)).toBe('WAVEfmt ')
    expect([u32(b, 16), u16(b, 20), u16(b, 22), u32(b, 24), u32(b, 28), u16(b, 32), u16(b, 34)]).toEqual([16, 1, 1, 16000, 32000, 2, 16])
    expect(ascii(b, 36, 4)).toBe('data')
    expect(u32(b, 40)).toBe(15)
    expect(Array.from(b.subarray(44))).toEqual([1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3])
    expect(c.getRecordingInfo()).toMatchObject({ chunksCount: 3, totalSize: 15, isRecording: false })
    expect(c.getDuration()).toBeGreaterThanOrEqual(0)
  })

  it('no chunk: stopRecording answers nothing; a stop when idle warns and answers nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const c = new FullRecordingCollector()
    expect(await c.stopRecording()).toBeUndefined()
    c.startRecording()
    expect(await c.stopRecording()).toBeUndefined()
    expect(warn).toHaveBeenCalled()
  })

  it('a chunk before startRecording is ignored with the warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const c = new FullRecordingCollector()
    c.addAudioChunk(bytes(4, 9))
    expect(c.audioChunks).toHaveLength(0)
    expect(warn).toHaveBeenCalledWith('⚠️ 不在录音状态，忽略音频片段')
    expect(c.getDuration()).toBe(0)
  })

  it('the shared collector is replaced by reset and its chunks dropped', () => {
    const a = getRecordingCollector()
    expect(getRecordingCollector()).toBe(a)
    a.startRecording()
    a.addAudioChunk(bytes(2, 1))
    const b = resetRecordingCollector()
    expect(b).not.toBe(a)
    expect(a.audioChunks).toHaveLength(0)
    expect(getRecordingCollector()).toBe(b)
  })
})

describe('recording file name', () => {
  it('local time stamp, underscore, six of [0-9a-z]; two in the same second differ', () => {
    const at = new Date(2026, 0, 5, 7, 8, 9)
    const a = recordingFileName(at)
    const b = recordingFileName(at)
    expect(a).toMatch(/^20260105070809_[0-9a-z]{6}$/)
    expect(a).not.toBe(b)
  })
})

describe('persistRecording', () => {
  const wav = new Blob([new Uint8Array([82, 73, 70, 70, 0, 255])], { type: 'audio/wav' })
  function deps(overrides: Partial<PersistDeps> & { upload?: () => Promise<unknown> } = {}) {
    const calls: Array<[string, Record<string, unknown>]> = []
    const d: Partial<PersistDeps> = {
      invoke: (async (name: string, args: Record<string, unknown>) => {
        calls.push([name, args])
        if (name === 'save_recording') return { filePath: '/data/oravia/recordings/2026-01-05/x.wav' }
        return overrides.upload ? overrides.upload() : { remoteKey: 'oravia/x.wav' }
      }) as PersistDeps['invoke'],
      uploadToken: async () => ({ uploadToken: 'AK:sign:policy' }),
      config: { bucket: 'lorvex', domain: 'http://s', uploadHost: 'http://s/upload', keyPrefix: 'oravia' },
      fileName: () => '20260105070809_abc123',
      ...overrides,
    }
    return { d, calls }
  }

  it('saves the bytes as a list, then uploads with the backend token and no key pair', async () => {
    const { d, calls } = deps()
    const r = await persistRecording(wav, 'test_voice', d)
    expect(calls[0]).toEqual(['save_recording', { fileName: '20260105070809_abc123', data: [82, 73, 70, 70, 0, 255], recordingType: 'test_voice' }])
    expect(calls[1]![0]).toBe('upload_single_file_to_qiniu')
    expect(calls[1]![1]).toMatchObject({ filePath: '/data/oravia/recordings/2026-01-05/x.wav', uploadToken: 'AK:sign:policy', accessKey: '', secretKey: '', bucket: 'lorvex', keyPrefix: 'oravia' })
    expect(calls[1]![1].uploadHost).toBe('http://s/upload')
    expect(r).toEqual({ saveResult: { filePath: '/data/oravia/recordings/2026-01-05/x.wav' }, uploadResult: { remoteKey: 'oravia/x.wav' }, uploadError: null, uploadSkipped: false })
  })

  it('the upload endpoint named by the backend wins over the compiled-in one', async () => {
    const { d, calls } = deps({ uploadToken: async () => ({ uploadToken: 't', uploadHost: 'http://127.0.0.1:40123/storage/upload' }) })
    await persistRecording(wav, 'test_voice', d)
    expect(calls[1]![1].uploadHost).toBe('http://127.0.0.1:40123/storage/upload')
  })

  it('empty bucket: skipped, no upload call', async () => {
    const { d, calls } = deps({ config: { bucket: '', domain: '', uploadHost: '', keyPrefix: '' } })
    const r = await persistRecording(wav, 'single_syllable', d)
    expect(calls.map((c) => c[0])).toEqual(['save_recording'])
    expect(r).toMatchObject({ uploadResult: null, uploadError: null, uploadSkipped: true })
  })

  it('upload failure (a plain text from the host) becomes an error; the save result stays', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { d } = deps({ upload: () => Promise.reject('上传失败: HTTP 401') })
    const r = await persistRecording(wav, 'read_essay', d)
    expect(r.saveResult.filePath).toContain('x.wav')
    expect(r.uploadResult).toBeNull()
    expect(r.uploadError).toBeInstanceOf(Error)
    expect(r.uploadError!.message).toBe('上传失败: HTTP 401')
    expect(err).toHaveBeenCalledWith('上传录音文件失败:', '上传失败: HTTP 401')
  })

  it('a refused upload token counts as an upload failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { d, calls } = deps({ uploadToken: () => Promise.reject(new Error('请求过于频繁，请稍后再试')) })
    const r = await persistRecording(wav, 'topic_speaking', d)
    expect(calls.map((c) => c[0])).toEqual(['save_recording'])
    expect(r.uploadError?.message).toBe('请求过于频繁，请稍后再试')
  })

  it('a failed save is passed to the caller', async () => {
    const d: Partial<PersistDeps> = { invoke: (async () => Promise.reject(new Error('保存录音失败: 磁盘已满'))) as PersistDeps['invoke'] }
    await expect(persistRecording(wav, 'test_voice', d)).rejects.toThrow('磁盘已满')
  })
})

describe('recording address', () => {
  const cases: Array<[string, string, unknown, string]> = [
    ['uploaded wins', 'http://s/oravia/a.wav', { audioUrl: 'http://e/a.wav' }, 'http://s/oravia/a.wav'],
    ['"undefined" in the upload falls back to the engine', 'http://s/undefined', { audioUrl: 'http://e/a.wav' }, 'http://e/a.wav'],
    ['no upload: engine', '', { audioUrl: 'http://e/b.wav' }, 'http://e/b.wav'],
    ['nothing at all', '', {}, ''],
  ]
  it.each(cases)('%s', (_n, uploaded, result, expected) => expect(chooseRecordingAddress(uploaded, result)).toBe(expected))

  it('public address from the key, none for a key holding "undefined"', () => {
    expect(uploadedAddress({ remoteKey: 'oravia/2026/a.wav' }, 'http://s')).toBe('http://s/oravia/2026/a.wav')
    expect(uploadedAddress({ remoteKey: 'oravia/undefined.wav' }, 'http://s')).toBe('')
    expect(uploadedAddress({ remoteKey: 42 as never }, 'http://s')).toBe('')
    expect(uploadedAddress(null, 'http://s')).toBe('')
  })
})

describe('PromptPlayer', () => {
  class FakeAudio extends EventTarget {
    static last: FakeAudio
    currentTime = 0
    duration = 12.5
    paused = true
    src: string
    constructor(src: string) {
      super()
      this.src = src
      FakeAudio.last = this
    }
    play = vi.fn(async () => void (this.paused = false))
    pause = vi.fn(() => void (this.paused = true))
    load = vi.fn()
    removeAttribute = vi.fn((name: string) => void (name === 'src' && (this.src = '')))
  }
  afterEach(() => vi.unstubAllGlobals())

  it('reports progress, ends once, and releases the file', async () => {
    vi.stubGlobal('Audio', FakeAudio)
    const progress: number[][] = []
    const ended = vi.fn()
    const p = new PromptPlayer({ audioUrl: '/music/testplay.mp3', onPlayEnd: ended, onProgress: (...a) => progress.push(a) })
    await p.play()
    const audio = FakeAudio.last
    expect(p.isAudioPlaying()).toBe(true)
    audio.dispatchEvent(new Event('loadedmetadata'))
    audio.currentTime = 5
    audio.dispatchEvent(new Event('timeupdate'))
    expect(progress).toEqual([[5, 12.5, 7.5]])
    expect(p.getRemainingTime()).toBe(7.5)
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    await p.play()
    expect(log).toHaveBeenCalledWith('音频正在播放中')
    audio.dispatchEvent(new Event('ended'))
    expect(ended).toHaveBeenCalledTimes(1)
    expect(p.isAudioPlaying()).toBe(false)
    p.destroy()
    expect(audio.src).toBe('')
    expect(p.getCurrentTime()).toBe(0)
    audio.dispatchEvent(new Event('ended'))
    expect(ended).toHaveBeenCalledTimes(1)
  })

  it('a refused start clears isPlaying and reaches the caller; an error during playback never ends', async () => {
    class Refusing extends FakeAudio {
      override play = vi.fn(async () => Promise.reject(new Error('NotAllowedError')))
    }
    vi.stubGlobal('Audio', Refusing)
    const ended = vi.fn()
    const p = new PromptPlayer({ audioUrl: '/x.mp3', onPlayEnd: ended })
    await expect(p.play()).rejects.toThrow('NotAllowedError')
    expect(p.isPlaying).toBe(false)
    vi.stubGlobal('Audio', FakeAudio)
    const q = new PromptPlayer({ audioUrl: '/x.mp3', onPlayEnd: ended })
    await q.play()
    FakeAudio.last.dispatchEvent(new Event('error'))
    expect(q.isPlaying).toBe(false)
    expect(ended).not.toHaveBeenCalled()
  })
})
