// Counts the seconds a signed-in learner spends with the window focused on a
// learning screen and reports them to the backend every minute.
export const NEVER_COUNTED_ROUTES: ReadonlySet<string> = new Set([
  'Login', 'Setting', 'AccountSettings', 'About', 'NotFound', 'Profile', 'Ranking',
])
const TICK_MS = 1000
const REPORT_MS = 60000
const MIN_REPORT_SECONDS = 10
const MISSING_ENDPOINT_WARNING = '[studyTimer] 学习时长接口不存在（/pc_study/report），已暂停上报；部署后端后重启客户端即可恢复'

export interface StudyTimerDeps {
  hasToken: () => boolean
  currentRouteName: () => string | null | undefined
  send: (seconds: number) => Promise<unknown>
}

export class StudyTimer {
  private accumulated = 0
  private focused = true
  private running = false
  private disabled = false
  private tickTimer: ReturnType<typeof setInterval> | undefined
  private reportTimer: ReturnType<typeof setInterval> | undefined

  constructor(private readonly deps: StudyTimerDeps) {}

  get seconds(): number {
    return this.accumulated
  }

  get isDisabled(): boolean {
    return this.disabled
  }

  private readonly onFocus = (): void => {
    this.focused = true
  }

  private readonly onBlur = (): void => {
    this.focused = false
    void this.report()
  }

  private readonly onVisibility = (): void => {
    if (document.hidden) void this.report()
  }

  start(): void {
    if (this.running) return
    this.running = true
    this.accumulated = 0
    this.focused = true
    window.addEventListener('focus', this.onFocus)
    window.addEventListener('blur', this.onBlur)
    document.addEventListener('visibilitychange', this.onVisibility)
    this.tickTimer = setInterval(() => this.tick(), TICK_MS)
    this.reportTimer = setInterval(() => void this.report(), REPORT_MS)
  }

  stop(): Promise<void> {
    if (!this.running) return Promise.resolve()
    this.running = false
    window.removeEventListener('focus', this.onFocus)
    window.removeEventListener('blur', this.onBlur)
    document.removeEventListener('visibilitychange', this.onVisibility)
    clearInterval(this.tickTimer)
    clearInterval(this.reportTimer)
    this.tickTimer = undefined
    this.reportTimer = undefined
    return this.report()
  }

  private isCounting(): boolean {
    if (!this.deps.hasToken() || document.hidden || !this.focused) return false
    const name = this.deps.currentRouteName()
    return !name || !NEVER_COUNTED_ROUTES.has(name)
  }

  private tick(): void {
    if (this.isCounting()) this.accumulated += 1
  }

  async report(): Promise<void> {
    if (this.disabled || this.accumulated < MIN_REPORT_SECONDS) return
    // Take the seconds before awaiting so a concurrent report sees only newer ones.
    const seconds = this.accumulated
    this.accumulated = 0
    try {
      await this.deps.send(seconds)
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure)
      if (message.includes('404')) {
        this.disabled = true
        console.warn(MISSING_ENDPOINT_WARNING)
      } else {
        this.accumulated += seconds
      }
    }
  }
}
