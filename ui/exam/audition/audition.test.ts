import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Audition, type AuditionDeps, type RecorderLike } from './audition'

function fakeRecorder(): RecorderLike & { emit(bytes: number): void } {
  const r = {
    state: 'inactive',
    ondataavailable: null as RecorderLike['ondataavailable'],
    onstop: null as RecorderLike['onstop'],
    start: vi.fn(() => void (r.state = 'recording')),
    stop: vi.fn(() => {
      r.state = 'inactive'
      r.emit(5)
      r.onstop?.()
    }),
    emit: (bytes: number) => r.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) }),
  }
  return r
}

const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

function setup(overrides: Partial<AuditionDeps> = {}) {
  const recorder = fakeRecorder()
  let playerEnd: () => void = () => {}
  let stored: Blob | null = null
  const deps: AuditionDeps = {
    openMic: vi.fn(async () => ({ getTracks: () => [{ stop: vi.fn() }] }) as unknown as MediaStream),
    createRecorder: () => recorder,
    startLevel: () => () => {},
    createPlayer: (_p, end) => {
      playerEnd = end
      return { play: vi.fn(async () => {}), destroy: vi.fn() }
    },
    persist: vi.fn(async () => ({ uploadError: null })),
    ensurePaper: vi.fn(async () => ({ id: 7, fast: '2' })),
    fetchDetails: vi.fn(async () => ({ code: 1, msg: '', data: { details: { monosyllable_title: '一' } } })),
    goToFirstSection: vi.fn(),
    hasTestRecording: () => stored !== null,
    setTestRecording: (f) => void (stored = f),
    setStep: vi.fn(),
    warn: vi.fn(),
    fail: vi.fn(),
    reload: vi.fn(),
    ...overrides,
  }
  const a = new Audition(deps)
  return { a, deps, recorder, endPrompt: () => playerEnd(), stored: () => stored }
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.useRealTimers())

describe('test recording', () => {
  it('prompt, then exactly 10 ticks of recording; then finishing, saved, paper stored, first section', async () => {
    const { a, deps, recorder, endPrompt, stored } = setup()
    await a.enter()
    expect(a.state.phase).toBe('playing')
    expect(a.statusLine).toBe('正在播放提示音，请留意耳机音量')
    expect(a.modeLabel).toBe('放音')
    endPrompt()
    expect(a.state.phase).toBe('recording')
    vi.advanceTimersByTime(3000)
    expect(a.statusLine).toBe('正在录音 00:03 / 00:10，请朗读上面的句子')
    expect(a.state.progress).toBe(30)
    vi.advanceTimersByTime(6000)
    expect(recorder.stop).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1000)
    expect(recorder.stop).toHaveBeenCalledTimes(1)
    expect(a.state.phase).toBe('finishing')
    expect(a.statusLine).toBe('试音完成，正在进入考试…')
    await flush()
    expect(stored()?.type).toBe('audio/wav')
    expect(stored()?.size).toBe(5)
    expect(deps.persist).toHaveBeenCalledTimes(1)
    expect(deps.fetchDetails).toHaveBeenCalledWith('7')
    expect(JSON.parse(localStorage.getItem('examData')!)).toMatchObject({ paper_id: '7', monosyllable_title: '一' })
    expect(deps.setStep).toHaveBeenCalledWith(5)
    expect(deps.goToFirstSection).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(5000)
    expect(a.state.elapsed).toBe(10)
  })

  it('a prompt that cannot start goes straight to recording', async () => {
    const { a } = setup({ createPlayer: () => ({ play: () => Promise.reject(new Error('no sink')), destroy: vi.fn() }) })
    await a.enter()
    expect(a.state.phase).toBe('recording')
  })

  it('no microphone: error phase with the texts', async () => {
    const { a, deps } = setup({ openMic: () => Promise.reject(new Error('NotAllowedError')) })
    await a.enter()
    expect(a.state.phase).toBe('error')
    expect(a.statusLine).toBe('无法访问麦克风，请检查设备与权限设置后返回重试')
    expect(deps.fail).toHaveBeenCalledWith('无法访问麦克风，请检查权限设置')
    a.retry()
    expect(deps.reload).toHaveBeenCalled()
  })

  it('upload trouble warns; a failed save shows the error; both go on', async () => {
    const warn = setup({ persist: async () => ({ uploadError: new Error('401') }) })
    await warn.a.enter()
    warn.endPrompt()
    vi.advanceTimersByTime(10000)
    await flush()
    expect(warn.deps.warn).toHaveBeenCalledWith('录音已保存到本地，远端上传失败')
    expect(warn.deps.goToFirstSection).toHaveBeenCalled()
    const fail = setup({ persist: () => Promise.reject(new Error('disk')) })
    await fail.a.enter()
    fail.endPrompt()
    vi.advanceTimersByTime(10000)
    await flush()
    expect(fail.deps.fail).toHaveBeenCalledWith('保存录音失败，请重试')
    expect(fail.deps.goToFirstSection).toHaveBeenCalled()
  })
})

describe('preparing the exam', () => {
  it('a second stop event while preparing does not start a second preparation', async () => {
    let release: () => void = () => {}
    const { a, deps, recorder, endPrompt } = setup({
      fetchDetails: vi.fn(() => new Promise<never>((ok) => (release = () => ok({ code: 1, msg: "", data: { details: {} } } as never)))),
    })
    await a.enter()
    endPrompt()
    vi.advanceTimersByTime(10000)
    await flush()
    recorder.onstop?.()
    await flush()
    expect(deps.fetchDetails).toHaveBeenCalledTimes(1)
    release()
    await flush()
    expect(deps.goToFirstSection).toHaveBeenCalledTimes(1)
  })

  it('after a failed paper request, retry asks again without a new recording', async () => {
    const fetchDetails = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue({ code: 1, msg: '', data: { details: {} } })
    const { a, deps, recorder, endPrompt } = setup({ fetchDetails })
    await a.enter()
    endPrompt()
    vi.advanceTimersByTime(10000)
    await flush()
    expect(a.state.phase).toBe('error')
    expect(a.statusLine).toBe('获取试卷信息失败，请重试')
    expect(deps.fail).toHaveBeenCalledWith('获取试卷信息失败，请重试')
    a.retry()
    expect(a.state.phase).toBe('finishing')
    await flush()
    expect(fetchDetails).toHaveBeenCalledTimes(2)
    expect(recorder.start).toHaveBeenCalledTimes(1)
    expect(deps.persist).toHaveBeenCalledTimes(1)
    expect(deps.goToFirstSection).toHaveBeenCalledTimes(1)
  })

  it('no paper: error with its text', async () => {
    const none = setup({ ensurePaper: async () => null })
    await none.a.prepareExam()
    expect(none.a.statusLine).toBe('未找到可用试卷，请检查网络后点击重试')
  })

  it.each([
    ['refused', { code: 0, msg: '失败', data: null }],
    ['without details', { code: 1, msg: '', data: {} }],
  ])('a details answer %s stays on the device check with the error and a retry; a stale paper is not kept', async (_n, answer) => {
    localStorage.setItem('examData', JSON.stringify({ paper_id: 'old' }))
    const fetchDetails = vi.fn().mockResolvedValueOnce(answer).mockResolvedValue({ code: 1, msg: '', data: { details: { monosyllable_title: '新' } } })
    const refused = setup({ fetchDetails })
    await refused.a.prepareExam()
    expect(refused.deps.goToFirstSection).not.toHaveBeenCalled()
    expect(refused.deps.setStep).not.toHaveBeenCalledWith(5)
    expect([refused.a.state.phase, refused.a.statusLine]).toEqual(['error', '获取试卷信息失败，请重试'])
    expect(JSON.parse(localStorage.getItem('examData')!).paper_id).toBe('old')
    refused.deps.hasTestRecording = () => true
    refused.a.retry()
    await flush()
    expect(JSON.parse(localStorage.getItem('examData')!).monosyllable_title).toBe('新')
    expect(refused.deps.goToFirstSection).toHaveBeenCalledTimes(1)
  })

  it('leaving while the paper request is pending does not navigate', async () => {
    let release: () => void = () => {}
    const { a, deps } = setup({
      fetchDetails: vi.fn(() => new Promise<never>((ok) => (release = () => ok({ code: 1, msg: "", data: { details: {} } } as never)))),
    })
    const pending = a.prepareExam()
    await flush()
    a.leave()
    release()
    await pending
    // the next exam's clock starts from its own step, not from this one's 5
    expect(deps.setStep).not.toHaveBeenCalledWith(5)
    expect(deps.goToFirstSection).not.toHaveBeenCalled()
  })
})
