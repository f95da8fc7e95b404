// Plays one prompt with a progress report; one player per played prompt.
export interface PromptPlayerOptions {
  audioUrl: string
  onPlayEnd?: () => void
  onProgress?: (position: number, duration: number, remaining: number) => void
}

export class PromptPlayer {
  readonly audioUrl: string
  isPlaying = false
  duration = 0
  private readonly onPlayEnd?: () => void
  private readonly onProgress?: PromptPlayerOptions['onProgress']
  private audio: HTMLAudioElement | null = null
  private listeners: Array<[string, () => void]> = []

  constructor(options: PromptPlayerOptions) {
    this.audioUrl = options.audioUrl
    this.onPlayEnd = options.onPlayEnd
    this.onProgress = options.onProgress
  }

  async play(): Promise<void> {
    if (this.isPlaying) {
      console.log('音频正在播放中')
      return
    }
    this.detach()
    const audio = new Audio(this.audioUrl)
    this.audio = audio
    this.isPlaying = true
    this.listen(audio, 'loadedmetadata', () => {
      if (Number.isFinite(audio.duration)) this.duration = audio.duration
    })
    this.listen(audio, 'timeupdate', () => {
      const position = audio.currentTime
      this.onProgress?.(position, this.duration, Math.max(0, this.duration - position))
    })
    this.listen(audio, 'ended', () => {
      this.isPlaying = false
      this.onPlayEnd?.()
    })
    this.listen(audio, 'error', () => {
      this.isPlaying = false
    })
    try {
      await audio.play()
    } catch (e) {
      this.isPlaying = false
      throw e
    }
  }

  stop(): void {
    if (!this.isPlaying || !this.audio) return
    this.audio.pause()
    this.audio.currentTime = 0
    this.isPlaying = false
  }

  destroy(): void {
    this.stop()
    this.detach()
  }

  isAudioPlaying(): boolean {
    return this.isPlaying
  }

  getDuration(): number {
    return this.duration
  }

  getCurrentTime(): number {
    return this.audio ? this.audio.currentTime : 0
  }

  getRemainingTime(): number {
    return this.duration - this.getCurrentTime()
  }

  private listen(audio: HTMLAudioElement, event: string, handler: () => void): void {
    audio.addEventListener(event, handler)
    this.listeners.push([event, handler])
  }

  // Removes the listeners and empties the source so that the file is released.
  private detach(): void {
    const audio = this.audio
    if (!audio) return
    for (const [event, handler] of this.listeners) audio.removeEventListener(event, handler)
    this.listeners = []
    audio.pause()
    audio.removeAttribute('src')
    audio.load()
    this.audio = null
    this.isPlaying = false
  }
}
