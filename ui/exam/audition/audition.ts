// The test recording: prompt, 10 s through the browser's media recorder,
// save and upload, then the exam paper is fetched and the first section starts.
import { reactive } from 'vue'
import type { Envelope } from '@/core/http/types'
import { EXAM_TIMING } from '../timing'
import type { PaperListItem } from '../shell/api'
import { buildExamPaper, saveExamPaper } from '../shell/examPaper'
import { AUDITION_TEXT, recordingStatus } from './texts'

export type Phase = 'preparing' | 'playing' | 'recording' | 'finishing' | 'error'

export interface RecorderLike {
  state: string
  start(): void
  stop(): void
  ondataavailable: ((event: { data: Blob }) => void) | null
  onstop: (() => void) | null
}

export interface PlayerLike {
  play(): Promise<void>
  destroy(): void
}

export interface AuditionDeps {
  openMic(): Promise<MediaStream>
  createRecorder(stream: MediaStream): RecorderLike
  startLevel(stream: MediaStream, onLevel: (level: number) => void): () => void
  createPlayer(onProgress: (position: number, duration: number) => void, onEnd: () => void): PlayerLike
  persist(file: Blob): Promise<{ uploadError: Error | null }>
  ensurePaper(): Promise<PaperListItem | null>
  fetchDetails(id: string): Promise<Envelope<{ details?: unknown }>>
  goToFirstSection(): void
  hasTestRecording(): boolean
  setTestRecording(file: Blob): void
  setStep(step: number): void
  warn(text: string): void
  fail(text: string): void
  reload(): void
}

export const TEST_SECONDS = EXAM_TIMING.testVoiceSeconds

export class Audition {
  readonly state = reactive({ phase: 'preparing' as Phase, errorText: '', level: 0, elapsed: 0, progress: 0 })
  private chunks: Blob[] = []
  private stream: MediaStream | null = null
  private recorder: RecorderLike | null = null
  private stopLevel: (() => void) | null = null
  private player: PlayerLike | null = null
  private timer: ReturnType<typeof setInterval> | null = null
  private preparationStarted = false
  private left = false

  constructor(private readonly deps: AuditionDeps) {}

  get statusLine(): string {
    const s = this.state
    if (s.errorText) return s.errorText
    switch (s.phase) {
      case 'preparing': return AUDITION_TEXT.preparing
      case 'playing': return AUDITION_TEXT.playing
      case 'recording': return recordingStatus(s.elapsed, TEST_SECONDS)
      case 'finishing': return AUDITION_TEXT.finishing
      default: return ''
    }
  }

  get modeLabel(): string {
    return this.state.phase === 'playing' ? AUDITION_TEXT.modePlaying : AUDITION_TEXT.modeAudition
  }

  async enter(): Promise<void> {
    try {
      const stream = await this.deps.openMic()
      if (this.left) {
        for (const t of stream.getTracks()) t.stop()
        return
      }
      this.stream = stream
      this.stopLevel = this.deps.startLevel(stream, (level) => void (this.state.level = level))
      const recorder = this.deps.createRecorder(stream)
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) this.chunks.push(event.data)
      }
      recorder.onstop = () => void this.finish()
      this.recorder = recorder
    } catch (e) {
      console.error('初始化录音失败:', e)
      this.state.errorText = AUDITION_TEXT.micError
      this.state.phase = 'error'
      this.deps.fail(AUDITION_TEXT.micToast)
      return
    }
    await this.playPrompt()
  }

  private async playPrompt(): Promise<void> {
    this.state.phase = 'playing'
    this.state.progress = 0
    this.player = this.deps.createPlayer(
      (position, duration) => {
        if (duration > 0) this.state.progress = Math.min(100, (position / duration) * 100)
      },
      () => {
        this.state.progress = 0
        this.startRecording()
      },
    )
    try {
      await this.player.play()
    } catch (e) {
      console.error('播放提示音失败:', e)
      this.startRecording()
    }
  }

  startRecording(): void {
    const recorder = this.recorder
    if (!recorder || recorder.state === 'recording' || this.left) return
    this.state.phase = 'recording'
    this.chunks = []
    this.state.elapsed = 0
    this.state.progress = 0
    recorder.start()
    this.timer = setInterval(() => {
      this.state.elapsed += 1
      this.state.progress = Math.min(100, Math.floor((this.state.elapsed / TEST_SECONDS) * 100))
      if (this.state.elapsed >= TEST_SECONDS) {
        this.stopTimer()
        if (recorder.state === 'recording') recorder.stop()
      }
    }, 1000)
  }

  private async finish(): Promise<void> {
    if (this.left) return
    this.state.progress = 100
    this.state.phase = 'finishing'
    // Labelled audio/wav; the content is the media recorder's own format.
    const file = new Blob(this.chunks, { type: 'audio/wav' })
    this.deps.setTestRecording(file)
    try {
      const result = await this.deps.persist(file)
      if (result.uploadError) this.deps.warn('录音已保存到本地，远端上传失败')
    } catch (e) {
      console.error('保存录音失败:', e)
      this.deps.fail('保存录音失败，请重试')
    }
    await this.prepareExam()
  }

  async prepareExam(): Promise<void> {
    if (this.preparationStarted) return
    this.preparationStarted = true
    const paper = await this.deps.ensurePaper()
    if (!paper) {
      this.preparationStarted = false
      this.state.errorText = AUDITION_TEXT.noPaper
      this.state.phase = 'error'
      return
    }
    try {
      const answer = await this.deps.fetchDetails(String(paper.id))
      // Without this paper's details the sections would show another exam's paper, or none.
      if (answer?.code !== 1 || !answer.data || typeof answer.data.details !== 'object' || answer.data.details === null) {
        throw new Error(answer?.msg || AUDITION_TEXT.paperFailed)
      }
      // Left while the request ran: the exam is over, and the next one starts from its own step.
      if (this.left) return
      const record = buildExamPaper(answer.data.details, paper)
      saveExamPaper(record)
      console.log('整理后的考试数据:', record)
      this.deps.setStep(5)
      this.deps.goToFirstSection()
    } catch (e) {
      console.error('获取试卷详情失败:', e)
      this.preparationStarted = false
      if (this.left) return
      this.state.errorText = AUDITION_TEXT.paperFailed
      this.state.phase = 'error'
      this.deps.fail(AUDITION_TEXT.paperFailed)
    }
  }

  retry(): void {
    this.state.errorText = ''
    if (this.deps.hasTestRecording()) {
      this.state.phase = 'finishing'
      void this.prepareExam()
    } else {
      this.deps.reload()
    }
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer)
    this.timer = null
  }

  leave(): void {
    this.left = true
    this.stopLevel?.()
    this.stopLevel = null
    this.stopTimer()
    if (this.recorder?.state === 'recording') {
      this.recorder.onstop = null
      this.recorder.stop()
    }
    for (const t of this.stream?.getTracks() ?? []) t.stop()
    this.stream = null
    this.player?.destroy()
    this.player = null
  }
}
