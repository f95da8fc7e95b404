import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { audioUrlOf, MAX_RECORDING_SECONDS, useEngineRecorder } from './engineRecorder'

// A stand-in for the kit: records calls and lets the test deliver the result.
class FakeEngine {
  static last: FakeEngine | null = null
  calls: string[] = []
  coreType = { langType: '' }
  params = { mode: '', refText: '' }
  constructor(public options: Record<string, (...a: unknown[]) => void>) {
    FakeEngine.last = this
  }
  startRecord() { this.calls.push('start') }
  stopRecord() { this.calls.push('stop') }
  cancelRecord() { this.calls.push('cancel') }
  destroyEngine() { this.calls.push('destroy') }
  deliver(result: unknown) { this.options.engineBackResultDone!(result) }
}

describe('useEngineRecorder', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    ;(window as unknown as { ZyEngine: unknown }).ZyEngine = FakeEngine
  })
  afterEach(() => {
    vi.useRealTimers()
    delete (window as unknown as { ZyEngine?: unknown }).ZyEngine
  })

  it('a cancelled attempt never reaches the screen; a stopped one does', () => {
    const done = vi.fn()
    const r = useEngineRecorder({ engineBackResultDone: done }, () => undefined)
    expect(r.ensureEngine()).toBeNull()
    r.start({ mode: 'chapter', refText: 'x' })
    r.cancel()
    FakeEngine.last!.deliver({ audioUrl: 'a' })
    expect(done).not.toHaveBeenCalled()
    expect(r.elapsed.value).toBe(0)
    r.start({ mode: 'chapter', refText: 'x' })
    vi.advanceTimersByTime(12_000)
    expect(r.elapsed.value).toBe(12)
    r.stop()
    FakeEngine.last!.deliver({ audioUrl: 'b' })
    expect(done).toHaveBeenCalledWith({ audioUrl: 'b' })
    expect(FakeEngine.last!.calls).toEqual(['start', 'cancel', 'start', 'stop'])
  })

  it('stops by itself at the limit, and results after leaving are ignored', () => {
    const done = vi.fn()
    const r = useEngineRecorder({ engineBackResultDone: done }, () => r.stop())
    r.ensureEngine()
    r.start({ mode: 'chapter', refText: 'x' })
    vi.advanceTimersByTime((MAX_RECORDING_SECONDS + 3) * 1000)
    expect(r.elapsed.value).toBe(MAX_RECORDING_SECONDS)
    expect(r.recording.value).toBe(false)
    expect(FakeEngine.last!.calls.filter((c) => c === 'stop')).toHaveLength(1)
    r.release('x')
    FakeEngine.last!.deliver({ audioUrl: 'late' })
    expect(done).not.toHaveBeenCalled()
    expect(FakeEngine.last!.calls.at(-1)).toBe('destroy')
  })

  it('reports a missing kit', () => {
    delete (window as unknown as { ZyEngine?: unknown }).ZyEngine
    expect(useEngineRecorder({}, () => undefined).ensureEngine()).toEqual({ kind: 'missing' })
  })

  it.each([
    [{ audioUrl: 'u1' }, 'u1'],
    [{ data: { audioUrl: 'u2' } }, 'u2'],
    [{ audioUrl: '', data: {} }, ''],
    [null, ''],
  ])('audio address of %j', (result, url) => expect(audioUrlOf(result)).toBe(url))
})
