// Microphone level: an analyser (FFT 256) on a stream, one reading per display frame.
import { levelFromBytes } from './clock'

/** Runs the level loop on a stream; the answer stops it and closes its audio context. */
export function levelLoop(stream: MediaStream, onLevel: (level: number) => void): () => void {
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
  return () => {
    stopped = true
    cancelAnimationFrame(frame)
    source.disconnect()
    void context.close().catch(() => {})
  }
}

export interface LevelMeter {
  stop(): void
}

/** The exam frame's meter: its own microphone stream, released on stop. */
export async function startLevelMeter(onLevel: (level: number) => void): Promise<LevelMeter> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true })
  const stopLoop = levelLoop(stream, onLevel)
  return {
    stop() {
      stopLoop()
      for (const track of stream.getTracks()) track.stop()
    },
  }
}
