// The browser's media recorder on a stream, in its default format, seen through RecorderLike.
import type { RecorderLike } from './audition'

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
