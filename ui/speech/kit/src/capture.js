// The microphone, through the page's Recorder library: captured at the
// device's own rate with the browser's noise suppression, automatic gain and
// echo cancellation off, resampled to 16 kHz, handed out as 16-bit mono PCM.
import { StreamResampler } from './resample.js';
import { MIC_TEXTS } from './texts.js';

export const SAMPLE_RATE = 16000;

export class Capture {
  // onChunk(Int16Array) for every new stretch of 16 kHz samples, in order;
  // onVolume(0..100).
  constructor({ deviceId, groupId, onChunk, onVolume }) {
    this.deviceId = deviceId;
    this.groupId = groupId;
    this.onChunk = onChunk;
    this.onVolume = onVolume;
    this.recorder = null;
    this.resampler = null;
    this.running = false;
    this.opening = false;
  }

  // Resolves when the microphone is open; rejects with a text naming the cause.
  open() {
    const Recorder = globalThis.Recorder;
    if (typeof Recorder !== 'function') return Promise.reject(MIC_TEXTS.noRecorder);
    // The library would otherwise report every opening to a third-party counter.
    Recorder.TrafficImgUrl = '';
    const trackSet = { noiseSuppression: false, autoGainControl: false, echoCancellation: false };
    if (this.deviceId) trackSet.deviceId = { exact: this.deviceId };
    if (this.groupId) trackSet.groupId = { exact: this.groupId };
    const recorder = Recorder({
      type: 'pcm',
      sampleRate: SAMPLE_RATE,
      bitRate: 16,
      audioTrackSet: trackSet,
      onProcess: (buffers, powerLevel, _duration, bufferSampleRate, newBufferIndex) =>
        this.process(buffers, powerLevel, bufferSampleRate, newBufferIndex),
    });
    this.recorder = recorder;
    this.opening = true;
    return new Promise((resolve, reject) => {
      recorder.open(
        () => {
          this.opening = false;
          // close() came while the device was opening: release what has just been opened.
          if (this.recorder !== recorder) {
            closeQuietly(recorder);
            return reject(MIC_TEXTS.closedWhileOpening);
          }
          resolve();
        },
        (message, isUserNotAllow) => {
          this.opening = false;
          if (this.recorder === recorder) this.recorder = null;
          reject(isUserNotAllow ? `${MIC_TEXTS.refused}: ${message}` : `${MIC_TEXTS.failed}: ${message}`);
        },
      );
    });
  }

  start() {
    if (!this.recorder) return;
    this.resampler = null;
    this.running = true;
    this.recorder.start();
  }

  // buffers: every stretch the library has captured at bufferSampleRate;
  // those from newBufferIndex on are new since the last call.
  process(buffers, powerLevel, bufferSampleRate, newBufferIndex) {
    if (!this.running) return;
    // One resampler for the whole attempt carries its position across calls:
    // the library's own chunk-wise conversion loses a sample at most chunk
    // joins, which shortens a long answer and shifts everything after.
    if (!this.resampler || this.resampler.fromRate !== bufferSampleRate) {
      this.resampler = new StreamResampler(bufferSampleRate, SAMPLE_RATE);
    }
    const parts = [];
    let length = 0;
    for (let i = newBufferIndex; i < buffers.length; i++) {
      if (!buffers[i] || !buffers[i].length) continue;
      const part = this.resampler.push(buffers[i]);
      parts.push(part);
      length += part.length;
    }
    // The samples before this call are resampled already: free them on long recordings.
    for (let i = 0; i < newBufferIndex; i++) buffers[i] = null;
    this.onVolume(Math.max(0, Math.min(100, Math.round(powerLevel || 0))));
    if (!length) return;
    const samples = new Int16Array(length);
    let at = 0;
    for (const part of parts) {
      samples.set(part, at);
      at += part.length;
    }
    this.onChunk(samples);
  }

  // Stops capturing and releases the microphone. While the device is still
  // opening, the pending open releases it as soon as it has it.
  close() {
    this.running = false;
    const recorder = this.recorder;
    this.recorder = null;
    if (recorder && !this.opening) closeQuietly(recorder);
  }
}

function closeQuietly(recorder) {
  try {
    recorder.close();
  } catch {
    // the stream is gone already
  }
}
