// Where the beep lies in a spoken prompt file: decoded by lame, the beep is
// the last sound of the file. Read by the prompt build's test and by the
// browser exam test, which starts speaking where a learner would: at the beep.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

/** The 16-bit mono samples of a prompt file and their rate. */
export function decodePrompt(mp3) {
  const work = mkdtempSync(join(tmpdir(), 'kelvox-prompt-read-'))
  try {
    const wav = join(work, 'prompt.wav')
    execFileSync('lame', ['--quiet', '--decode', mp3, wav])
    const bytes = readFileSync(wav)
    let at = 12
    let rate = 0
    let channels = 1
    while (at + 8 <= bytes.length) {
      const id = bytes.toString('ascii', at, at + 4)
      const size = bytes.readUInt32LE(at + 4)
      if (id === 'fmt ') {
        channels = bytes.readUInt16LE(at + 10)
        rate = bytes.readUInt32LE(at + 12)
      } else if (id === 'data') {
        const end = Math.min(bytes.length, at + 8 + size)
        const frames = Math.floor((end - at - 8) / (2 * channels))
        const samples = new Float32Array(frames)
        for (let i = 0; i < frames; i++) samples[i] = bytes.readInt16LE(at + 8 + i * 2 * channels) / 32768
        return { samples, rate }
      }
      at += 8 + size + (size % 2)
    }
    throw new Error(`${mp3}: no audio data after decoding`)
  } finally {
    rmSync(work, { recursive: true, force: true })
  }
}

/**
 * The prompt's length and its last sound (the beep): where it starts and ends
 * in seconds, and how often it crosses zero per second (2 × its pitch).
 */
export function promptTiming(mp3, { threshold = 0.05, gapS = 0.1 } = {}) {
  const { samples, rate } = decodePrompt(mp3)
  const loud = (i) => Math.abs(samples[i]) >= threshold
  let end = samples.length - 1
  while (end >= 0 && !loud(end)) end--
  if (end < 0) throw new Error(`${mp3}: the prompt is silent`)
  // Back to the last gap of at least gapS: the beep's start.
  const gap = Math.round(gapS * rate)
  let start = end
  let quiet = 0
  for (let i = end; i >= 0 && quiet < gap; i--) {
    if (loud(i)) {
      start = i
      quiet = 0
    } else quiet++
  }
  let crossings = 0
  for (let i = start + 1; i <= end; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings++
  const lastBefore = (() => {
    for (let i = start - gap; i >= 0; i--) if (loud(i)) return i / rate
    return -1
  })()
  return {
    duration: samples.length / rate,
    beepStart: start / rate,
    beepEnd: (end + 1) / rate,
    crossingsPerSecond: crossings / Math.max(1e-9, (end - start) / rate),
    speechEnd: lastBefore, // the last sound before the beep; −1 when there is none
  }
}
