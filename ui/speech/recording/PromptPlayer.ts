// Plays one prompt with a progress report; one player per played prompt.
export interface PromptPlayerOptions {
  audioUrl: string
  onPlayEnd?: () => void
  onProgress?: (position: number, duration: number, remaining: number) => void
  /** Turns the address into one the media element can load (default: pageMediaSource). */
  loadSource?: (url: string) => Promise<string>
}

const PROMPT_TYPE = 'audio/mpeg'

/**
 * The desktop webview's media player cannot read the app's own custom scheme
 * (it answers NotSupportedError), so on such a page the file is fetched and
 * played from a blob address; on http(s) pages the address is used as it is.
 */
export async function pageMediaSource(url: string): Promise<string> {
  const protocol = typeof location !== 'undefined' ? location.protocol : 'http:'
  if (protocol === 'http:' || protocol === 'https:' || !url.startsWith('/')) return url
  const response = await fetch(url)
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`)
  return URL.createObjectURL(new Blob([await response.arrayBuffer()], { type: PROMPT_TYPE }))
}

export class PromptPlayer {
  readonly audioUrl: string
  isPlaying = false
  duration = 0
  private readonly onPlayEnd?: () => void
  private readonly onProgress?: PromptPlayerOptions['onProgress']
  private readonly loadSource: (url: string) => Promise<string>
  private audio: HTMLAudioElement | null = null
  private blobUrl = ''
  private generation = 0
  private listeners: Array<[string, () => void]> = []

  constructor(options: PromptPlayerOptions) {
    this.audioUrl = options.audioUrl
    this.onPlayEnd = options.onPlayEnd
    this.onProgress = options.onProgress
    this.loadSource = options.loadSource ?? pageMediaSource
  }

  async play(): Promise<void> {
    if (this.isPlaying) {
      console.log('音频正在播放中')
      return
    }
    this.detach()
    this.isPlaying = true
    const generation = ++this.generation
    let source: string
    try {
      source = await this.loadSource(this.audioUrl)
    } catch (e) {
      this.isPlaying = false
      throw e
    }
    if (source.startsWith('blob:')) {
      if (generation !== this.generation) return URL.revokeObjectURL(source)  // stopped meanwhile
      this.blobUrl = source
    }
    if (generation !== this.generation) return
    const audio = new Audio(source)
    this.audio = audio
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
    this.generation++
    if (!this.isPlaying || !this.audio) {
      this.isPlaying = false
      return
    }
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
    if (this.blobUrl) URL.revokeObjectURL(this.blobUrl)
    this.blobUrl = ''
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
