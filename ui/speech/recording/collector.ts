// Collects the engine's audio chunks of one attempt and turns them into a WAV file.
import { WAV_TYPE, wavHeader } from './wav'

export interface RecordingInfo {
  chunksCount: number
  totalSize: number
  startTime: number | undefined
  endTime: number | undefined
  duration: number
  isRecording: boolean
}

export class FullRecordingCollector {
  audioChunks: Blob[] = []
  isRecording = false
  recordingStartTime: number | undefined
  recordingEndTime: number | undefined

  startRecording(): void {
    this.audioChunks = []
    this.isRecording = true
    this.recordingStartTime = Date.now()
    this.recordingEndTime = undefined
  }

  addAudioChunk(chunk: Blob): void {
    if (!this.isRecording) {
      console.warn('⚠️ 不在录音状态，忽略音频片段')
      return
    }
    this.audioChunks.push(chunk)
  }

  async stopRecording(): Promise<Blob | undefined> {
    if (!this.isRecording) {
      console.warn('⚠️ 未在录音，无需停止')
      return undefined
    }
    this.isRecording = false
    this.recordingEndTime = Date.now()
    if (this.audioChunks.length === 0) return undefined
    return this.mergeAudioChunks(this.audioChunks)
  }

  async mergeAudioChunks(chunks: readonly Blob[]): Promise<Blob> {
    try {
      const parts = await Promise.all(chunks.map(async (c) => new Uint8Array(await c.arrayBuffer())))
      const size = parts.reduce((n, p) => n + p.length, 0)
      const file = new Uint8Array(44 + size)
      file.set(wavHeader(size), 0)
      let offset = 44
      for (const p of parts) {
        file.set(p, offset)
        offset += p.length
      }
      return new Blob([file], { type: WAV_TYPE })
    } catch (e) {
      console.error('合并音频片段失败:', e)
      throw e
    }
  }

  getDuration(): number {
    if (this.recordingStartTime === undefined || this.recordingEndTime === undefined) return 0
    return this.recordingEndTime - this.recordingStartTime
  }

  getRecordingInfo(): RecordingInfo {
    return {
      chunksCount: this.audioChunks.length,
      totalSize: this.audioChunks.reduce((n, c) => n + c.size, 0),
      startTime: this.recordingStartTime,
      endTime: this.recordingEndTime,
      duration: this.getDuration(),
      isRecording: this.isRecording,
    }
  }

  clear(): void {
    this.audioChunks = []
    this.isRecording = false
    this.recordingStartTime = undefined
    this.recordingEndTime = undefined
  }
}

let current: FullRecordingCollector | null = null

/** The collector shared by the exam sections, created on first use. */
export function getRecordingCollector(): FullRecordingCollector {
  if (!current) current = new FullRecordingCollector()
  return current
}

export function resetRecordingCollector(): FullRecordingCollector {
  current?.clear()
  current = new FullRecordingCollector()
  return current
}
