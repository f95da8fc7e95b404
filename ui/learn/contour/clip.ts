// Plays one syllable out of a learner's recording: the recording is decoded
// once, and the frames of the syllable's span are played on their own.

export interface ClipSpan {
  startMs: number
  endMs: number
}

/** Frame range of a span within a buffer (clamped); null when nothing is left. */
export function clipFrames(span: ClipSpan, sampleRate: number, totalFrames: number): { first: number; count: number } | null {
  if (!(span.endMs > span.startMs) || sampleRate <= 0) return null
  const first = Math.max(0, Math.min(totalFrames, Math.round((span.startMs / 1000) * sampleRate)))
  const last = Math.max(0, Math.min(totalFrames, Math.round((span.endMs / 1000) * sampleRate)))
  return last > first ? { first, count: last - first } : null
}

type Decoded = Promise<AudioBuffer>
const decoded = new Map<string, Decoded>()
let context: AudioContext | null = null
let playing: AudioBufferSourceNode | null = null

function audioContext(): AudioContext {
  context ??= new AudioContext()
  return context
}

function decode(url: string): Decoded {
  let pending = decoded.get(url)
  if (!pending) {
    pending = fetch(url)
      .then((res) => {
        if (!res.ok) throw new Error(`HTTP ${res.status}`)
        return res.arrayBuffer()
      })
      .then((bytes) => audioContext().decodeAudioData(bytes))
    pending.catch(() => decoded.delete(url))
    decoded.set(url, pending)
  }
  return pending
}

/** Stops a clip that is playing. */
export function stopClip(): void {
  try {
    playing?.stop()
  } catch {
    // already ended
  }
  playing = null
}

/** Plays the span of the recording; resolves with the clip's length in ms once it starts. */
export async function playClip(recordingUrl: string, span: ClipSpan): Promise<number> {
  const buffer = await decode(recordingUrl)
  const frames = clipFrames(span, buffer.sampleRate, buffer.length)
  if (!frames) throw new Error('empty span')
  const ctx = audioContext()
  const clip = ctx.createBuffer(buffer.numberOfChannels, frames.count, buffer.sampleRate)
  for (let c = 0; c < buffer.numberOfChannels; c++)
    clip.copyToChannel(buffer.getChannelData(c).subarray(frames.first, frames.first + frames.count), c)
  stopClip()
  if (ctx.state === 'suspended') await ctx.resume()
  const source = ctx.createBufferSource()
  source.buffer = clip
  source.connect(ctx.destination)
  source.onended = () => {
    if (playing === source) playing = null
  }
  playing = source
  source.start()
  return (clip.length / clip.sampleRate) * 1000
}

/** Forgets decoded recordings (when a screen is left). */
export function releaseClips(): void {
  stopClip()
  decoded.clear()
  void context?.close().catch(() => undefined)
  context = null
}
