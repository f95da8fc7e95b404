// The browser's media recorder on a stream, in its default format, seen through RecorderLike.
import type { RecorderLike } from './audition'

/**
 * The microphone for the test recording, asked for with a sample rate. WebKitGTK
 * reports a sample rate of 0 for a system microphone opened without one, and its
 * media recorder then finds no encoding for the stream and records nothing.
 */
export const TEST_RECORDING_AUDIO: MediaTrackConstraints = { sampleRate: 48000 }

export const openTestRecordingMic = (): Promise<MediaStream> =>
  navigator.mediaDevices.getUserMedia({ audio: TEST_RECORDING_AUDIO })

export function mediaRecorderFor(stream: MediaStream): RecorderLike {
  const recorder = new MediaRecorder(stream)
  const like: RecorderLike = {
    get state() {
      return recorder.state
    },
    start: () => recorder.start(),
    stop: () => recorder.stop(),
    ondataavailable: null,
    onstop: null,
  }
  recorder.ondataavailable = (event) => like.ondataavailable?.({ data: event.data })
  recorder.onstop = () => like.onstop?.()
  return like
}
