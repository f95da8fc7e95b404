// The kit's conversion of microphone chunks to 16 kHz: whatever the device
// rate and however the recorder library cuts the stream, the chunks the kit
// hands out join into exactly the audio a single conversion of the whole
// recording gives — nothing lost or repeated at the joins.
//   node --test ui/speech/kit/tests/capture.test.mjs
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';
import vm from 'node:vm';
import { Capture, SAMPLE_RATE } from '../src/capture.js';
import { StreamResampler } from '../src/resample.js';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// The real recorder library, as the page loads it (a plain script on window).
function loadRecorderLibrary() {
  const code = readFileSync(join(uiDir, 'node_modules', 'recorder-core', 'src', 'recorder-core.js'), 'utf8');
  const quiet = { log() {}, warn() {}, error() {}, info() {} };
  const sandbox = { console: quiet, navigator: {}, setTimeout, clearTimeout };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(code, sandbox);
  return sandbox.Recorder;
}

// A voice-like test signal: a gliding tone with a little noise, at `rate`.
function signal(rate, seconds) {
  const out = new Int16Array(Math.round(rate * seconds));
  let phase = 0;
  let seed = 7;
  for (let i = 0; i < out.length; i++) {
    const hz = 120 + 80 * Math.sin((2 * Math.PI * i) / rate / 1.7);
    phase += (2 * Math.PI * hz) / rate;
    seed = (seed * 1103515245 + 12345) % 2147483648;
    out[i] = Math.round(9000 * Math.sin(phase) + 3000 * Math.sin(3 * phase) + (seed / 2147483648 - 0.5) * 600);
  }
  return out;
}

function* pieces(samples, sizes) {
  let at = 0;
  for (let k = 0; at < samples.length; k++) {
    const size = sizes[k % sizes.length];
    yield samples.subarray(at, Math.min(samples.length, at + size));
    at += size;
  }
}

function concat(parts) {
  const out = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Drives a Capture the way the recorder library calls onProcess: the array of
// every buffer so far, the index of the first new one.
function captureChunks(rate, input, sizes, Recorder) {
  const chunks = [];
  const capture = new Capture({ onChunk: (c) => chunks.push(c), onVolume: () => {} });
  globalThis.Recorder = Recorder;
  capture.recorder = { start() {} };
  capture.start();
  const buffers = [];
  for (const piece of pieces(input, sizes)) {
    const first = buffers.length;
    buffers.push(Int16Array.from(piece));
    capture.process(buffers, 20, rate, first);
  }
  return { chunks, buffers };
}

// Device rates and the buffer sizes browsers deliver (script processor,
// audio worklet, MediaRecorder), including uneven ones.
const CASES = [
  { rate: 44100, sizes: [4096] },
  { rate: 44100, sizes: [441, 4410, 1000, 37] },
  { rate: 48000, sizes: [4096] },
  { rate: 48000, sizes: [960, 128, 1024] },
  { rate: 96000, sizes: [2048, 333] },
  { rate: 22050, sizes: [2048] },
  { rate: 16000, sizes: [1600, 7] },
  { rate: 8000, sizes: [512, 513] },
];

describe('streaming conversion to 16 kHz', () => {
  for (const { rate, sizes } of CASES) {
    test(`${rate} Hz in pieces of ${sizes.join('/')}: identical to one conversion of the whole`, () => {
      const input = signal(rate, 20);
      const whole = new StreamResampler(rate, SAMPLE_RATE).push(input);
      const resampler = new StreamResampler(rate, SAMPLE_RATE);
      const joined = concat([...pieces(input, sizes)].map((p) => resampler.push(p)));
      assert.equal(joined.length, whole.length);
      assert.deepEqual(joined, whole);
      // As long as the input: every output sample up to the last input sample.
      const expected = Math.floor(((input.length - 1) * SAMPLE_RATE) / rate) + 1;
      assert.equal(whole.length, expected);
    });
  }

  test('a tone keeps its pitch and loudness: 441 Hz at 44.1 kHz is 441 Hz at 16 kHz', () => {
    const rate = 44100;
    const input = Int16Array.from({ length: rate * 4 }, (_, i) => Math.round(10000 * Math.sin((2 * Math.PI * 441 * i) / rate)));
    const resampler = new StreamResampler(rate, SAMPLE_RATE);
    const converted = concat([...pieces(input, [4096])].map((p) => resampler.push(p))).subarray(1600);
    let crossings = 0;
    let energy = 0;
    for (let i = 1; i < converted.length; i++) {
      if ((converted[i - 1] < 0) !== (converted[i] < 0)) crossings++;
      energy += converted[i] * converted[i];
    }
    const hz = (crossings / 2) * (SAMPLE_RATE / converted.length);
    assert.ok(Math.abs(hz - 441) < 1, `${hz.toFixed(2)} Hz`);
    const rms = Math.sqrt(energy / converted.length);
    assert.ok(Math.abs(rms - 10000 / Math.SQRT2) < 150, `RMS ${rms.toFixed(0)}`);
  });

  test('refuses impossible rates with a clear error', () => {
    for (const [from, to] of [[0, 16000], [44100, 0], [NaN, 16000], [-48000, 16000]]) {
      assert.throws(() => new StreamResampler(from, to), /sample rates must be positive/);
    }
  });
});

describe('Capture with the real recorder library', () => {
  const Recorder = loadRecorderLibrary();

  for (const { rate, sizes } of CASES) {
    test(`${rate} Hz in pieces of ${sizes.join('/')}: the chunks handed out join into the whole answer`, () => {
      const input = signal(rate, 60);
      const { chunks, buffers } = captureChunks(rate, input, sizes, Recorder);
      const joined = concat(chunks);
      const whole = new StreamResampler(rate, SAMPLE_RATE).push(input);
      assert.equal(joined.length, whole.length, `${joined.length} samples handed out for ${whole.length} recorded (${((joined.length - whole.length) / 60).toFixed(1)}/s)`);
      assert.deepEqual(joined, whole);
      assert.ok(buffers.slice(0, -1).every((b) => b === null), 'converted buffers are released');
    });
  }

  test('no third-party counter request on opening the microphone', async () => {
    const library = loadRecorderLibrary();
    assert.notEqual(library.TrafficImgUrl, '');
    const opened = [];
    const fake = Object.assign((set) => ({ open: (ok) => (opened.push(set), ok()), close() {}, start() {} }), library);
    Object.defineProperty(fake, 'TrafficImgUrl', { value: library.TrafficImgUrl, writable: true });
    globalThis.Recorder = fake;
    await new Capture({ onChunk() {}, onVolume() {} }).open();
    assert.equal(opened.length, 1);
    assert.equal(fake.TrafficImgUrl, '');
  });
});
