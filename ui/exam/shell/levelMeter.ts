// The microphone level of the exam frame: analyser (FFT 256) on the microphone,
// one reading per display frame.
import { levelFromBytes } from './clock'

export interface LevelMeter {
  stop(): void
}

export async function startLevelMeter(onLevel: (level: number) => void): Promise<LevelMeter> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true })
  const context = new AudioContext()
  const analyser = context.createAnalyser()
  analyser.fftSize = 256
  const source = context.createMediaStreamSource(stream)
  source.connect(analyser)
  const bytes = new Uint8Array(analyser.frequencyBinCount)
  let last = -1
  let frame = 0
  let stopped = false
  const tick = (): void => {
    if (stopped) return
    analyser.getByteFrequencyData(bytes)
    const level = levelFromBytes(bytes)
    if (level !== last) {
      last = level
      onLevel(level)
    }
    frame = requestAnimationFrame(tick)
  }
  frame = requestAnimationFrame(tick)
  return {
    stop() {
      stopped = true
      cancelAnimationFrame(frame)
      source.disconnect()
      for (const track of stream.getTracks()) track.stop()
      void context.close().catch(() => {})
    },
  }
}
