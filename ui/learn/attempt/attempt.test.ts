import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { audioUrlOf, MAX_RECORDING_SECONDS, useAttempt, type FinishedAttempt } from './attempt'
import { ATTEMPT_TEXTS } from './texts'

// A stand-in for the kit: records calls, refuses a start while busy as the
// real one does, and lets the test deliver events.
class FakeEngine {
  static last: FakeEngine | null = null
  calls: string[] = []
  busy = false
  coreType = { langType: '' }
  params = { mode: '', refText: '' }
  constructor(public options: Record<string, (...a: unknown[]) => void>) {
    FakeEngine.last = this
  }
  startRecord() {
    if (this.busy) throw new Error('engine busy')
    this.busy = true
    this.calls.push('start')
  }
  stopRecord() { this.calls.push('stop') }
  cancelRecord() { this.busy = false; this.calls.push('cancel') }
  destroyEngine() { this.calls.push('destroy') }
  deliver(result: unknown) { this.busy = false; this.options.engineBackResultDone!(result) }
  emit(name: string, ...args: unknown[]) { this.options[name]!(...args) }
}

const REQUEST = { mode: 'chapter' as const, refText: 'x', phonemes: true }

function deferred() {
  let resolve!: () => void
  const promise = new Promise<void>((r) => (resolve = r))
  return { promise, resolve }
}

describe('attempt controller', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    ;(window as unknown as { ZyEngine: unknown }).ZyEngine = FakeEngine
  })
  afterEach(() => {
    vi.useRealTimers()
    delete (window as unknown as { ZyEngine?: unknown }).ZyEngine
  })

  it('judges a stopped attempt against the item it was recorded for', async () => {
    const judged: Array<FinishedAttempt<string>> = []
    const a = useAttempt<string>({ judge: async (f) => void judged.push(f) })
    expect(a.start('group 1', REQUEST)).toBeNull()
    vi.advanceTimersByTime(12_000)
    expect(a.stop()).toBe(true)
    expect(a.phase.value).toBe('stopping')
    FakeEngine.last!.deliver({ audioUrl: 'u' })
    await vi.runAllTimersAsync()
    expect(judged).toHaveLength(1)
    expect(judged[0]).toMatchObject({ item: 'group 1', elapsed: 12, result: { audioUrl: 'u' } })
    expect(judged[0]!.isCurrent()).toBe(true)
    expect(a.phase.value).toBe('idle')
  })

  // Moving to another group, tab, paper or day between "stop" and the result.
  it.each([
    ['after stop, before the result', 'stopping'],
    ['while recording', 'recording'],
  ])('a cancel %s files nothing', async (_name, when) => {
    const judge = vi.fn(async () => undefined)
    const a = useAttempt<string>({ judge })
    a.start('group 1', REQUEST)
    vi.advanceTimersByTime(12_000)
    if (when === 'stopping') a.stop()
    a.cancel()
    expect(a.phase.value).toBe('idle')
    FakeEngine.last!.deliver({ audioUrl: 'late' })
    await vi.runAllTimersAsync()
    expect(judge).not.toHaveBeenCalled()
  })

  it('a cancel while judging makes the late judgement stale and frees the controller at once', async () => {
    const gate = deferred()
    let seen: FinishedAttempt<string> | null = null
    const a = useAttempt<string>({
      judge: async (f) => {
        seen = f
        await gate.promise
      },
    })
    a.start('day 1', REQUEST)
    a.stop()
    FakeEngine.last!.deliver({ audioUrl: 'u' })
    expect(a.phase.value).toBe('judging')
    a.cancel()
    expect(a.phase.value).toBe('idle')
    expect(seen!.isCurrent()).toBe(false)
    expect(a.start('day 2', REQUEST)).toBeNull()
    gate.resolve()
    await vi.advanceTimersByTimeAsync(0)
    // the old judgement settling does not end the new attempt
    expect(a.phase.value).toBe('recording')
    expect(a.item.value).toBe('day 2')
  })

  it('a double click on stop starts nothing, and nothing starts while judging', async () => {
    const gate = deferred()
    const a = useAttempt<string>({ judge: () => gate.promise })
    a.start('g', REQUEST)
    vi.advanceTimersByTime(11_000)
    // the view's toggle: stop while recording, start otherwise
    const toggle = () => (a.phase.value === 'recording' ? a.stop() : a.start('g', REQUEST))
    toggle()
    expect(toggle()).toEqual({ kind: 'busy' })
    FakeEngine.last!.deliver({ audioUrl: 'u' })
    expect(toggle()).toEqual({ kind: 'busy' })
    expect(FakeEngine.last!.calls).toEqual(['start', 'stop'])
    gate.resolve()
    await vi.runAllTimersAsync()
    expect(a.phase.value).toBe('idle')
    expect(a.elapsed.value).toBe(11)
  })

  it.each([
    ['micForbidCallback', ['denied'], ATTEMPT_TEXTS.micUnavailable],
    ['noNetwork', [], ATTEMPT_TEXTS.networkLost],
    ['engineBackResultError', [500, 'boom'], ATTEMPT_TEXTS.engineFailed],
  ])('%s ends the attempt visibly and leaves it ready to start again', async (event, args, text) => {
    const toast = vi.fn()
    const judge = vi.fn(async () => undefined)
    const a = useAttempt<string>({ judge, callbacks: { [event]: toast } })
    a.start('g', REQUEST)
    vi.advanceTimersByTime(3_000)
    FakeEngine.last!.emit(event, ...args)
    expect(toast).toHaveBeenCalledWith(...args)
    expect(a.phase.value).toBe('idle')
    expect(a.ended.value).toBe(text)
    expect(FakeEngine.last!.calls).toEqual(['start', 'cancel'])
    // the ticking stopped with the attempt
    vi.advanceTimersByTime(5_000)
    expect(a.elapsed.value).toBe(3)
    FakeEngine.last!.deliver({ audioUrl: 'late' })
    await vi.runAllTimersAsync()
    expect(judge).not.toHaveBeenCalled()
    expect(a.start('g', REQUEST)).toBeNull()
    expect(a.ended.value).toBe('')
  })

  it('a network loss while stopping ends the attempt too', async () => {
    const judge = vi.fn(async () => undefined)
    const a = useAttempt<string>({ judge })
    a.start('g', REQUEST)
    a.stop()
    FakeEngine.last!.emit('noNetwork')
    expect(a.phase.value).toBe('idle')
    expect(a.ended.value).toBe(ATTEMPT_TEXTS.networkLost)
    FakeEngine.last!.deliver({ audioUrl: 'late' })
    await vi.runAllTimersAsync()
    expect(judge).not.toHaveBeenCalled()
  })

  it('a judge that throws ends the attempt visibly', async () => {
    const a = useAttempt<string>({ judge: async () => { throw new Error('offline') } })
    a.start('g', REQUEST)
    a.stop()
    FakeEngine.last!.deliver({ audioUrl: 'u' })
    await vi.runAllTimersAsync()
    expect(a.phase.value).toBe('idle')
    expect(a.ended.value).toBe(ATTEMPT_TEXTS.judgeFailed)
  })

  it('a refused start leaves no timer running and nothing recording', () => {
    const a = useAttempt<string>({ judge: async () => undefined })
    a.ensureEngine()
    FakeEngine.last!.busy = true
    expect(a.start('g', REQUEST)).toEqual({ kind: 'start' })
    expect(a.phase.value).toBe('idle')
    vi.advanceTimersByTime(5_000)
    expect(a.elapsed.value).toBe(0)
  })

  it('answers why nothing started when the kit is missing', () => {
    delete (window as unknown as { ZyEngine?: unknown }).ZyEngine
    const a = useAttempt<string>({ judge: async () => undefined })
    expect(a.start('g', REQUEST)).toEqual({ kind: 'missing' })
    expect(a.phase.value).toBe('idle')
  })

  it('stops by itself at the limit and judges; results after leaving are ignored', async () => {
    const judge = vi.fn(async () => undefined)
    const onLimit = vi.fn()
    const a = useAttempt<string>({ judge, onLimit })
    a.start('g', REQUEST)
    vi.advanceTimersByTime(MAX_RECORDING_SECONDS * 1000)
    expect(onLimit).toHaveBeenCalledTimes(1)
    expect(a.phase.value).toBe('stopping')
    a.release()
    FakeEngine.last!.deliver({ audioUrl: 'u' })
    await vi.runAllTimersAsync()
    expect(judge).not.toHaveBeenCalled()
    expect(FakeEngine.last!.calls).toEqual(['start', 'stop', 'cancel', 'destroy'])
    expect(a.start('g', REQUEST)).toEqual({ kind: 'busy' })
  })
})

describe('audioUrlOf', () => {
  it.each([
    [{ audioUrl: 'u1' }, 'u1'],
    [{ data: { audioUrl: 'u2' } }, 'u2'],
    [{ audioUrl: '', data: {} }, ''],
    [null, ''],
  ])('audio address of %j', (result, url) => expect(audioUrlOf(result)).toBe(url))
})
