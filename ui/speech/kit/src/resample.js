// Streaming sample-rate conversion of the microphone's 16-bit PCM: the
// output does not depend on how the input is cut into chunks, so an answer of
// any length comes out exactly as long as it was spoken, with no sample lost
// or repeated where one chunk ends and the next begins.
//
// Down-sampling first passes a low-pass filter (two biquad sections, 4th-order
// Butterworth at 3/4 of the new Nyquist frequency) against aliasing; every
// output sample is then read by linear interpolation at its exact position,
// computed from its index rather than summed step by step, so no rounding
// error builds up over a long answer.

const BUTTERWORTH_Q = [0.5411961, 1.3065630];

function lowPass(rate, cutoff, q) {
  const w = (2 * Math.PI * cutoff) / rate;
  const alpha = Math.sin(w) / (2 * q);
  const cos = Math.cos(w);
  const a0 = 1 + alpha;
  const b0 = (1 - cos) / 2 / a0;
  const b1 = (1 - cos) / a0;
  const a1 = (-2 * cos) / a0;
  const a2 = (1 - alpha) / a0;
  let x1 = 0;
  let x2 = 0;
  let y1 = 0;
  let y2 = 0;
  return (x) => {
    const y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  };
}

export class StreamResampler {
  constructor(fromRate, toRate) {
    if (!(fromRate > 0) || !(toRate > 0)) throw new RangeError(`sample rates must be positive: ${fromRate} → ${toRate}`);
    this.fromRate = fromRate;
    this.toRate = toRate;
    const sections = toRate < fromRate * 0.75 ? BUTTERWORTH_Q.map((q) => lowPass(fromRate, (toRate / 2) * 0.75, q)) : [];
    this.filter = (x) => sections.reduce((v, section) => section(v), x);
    this.consumed = 0;  // input samples seen so far
    this.produced = 0;  // output samples handed out so far
    this.last = 0;      // the (filtered) input sample at index consumed - 1
  }

  // Takes the next stretch of input (Int16Array or plain numbers), returns the
  // output samples it completes (Int16Array, possibly empty).
  push(input) {
    const start = this.consumed;
    const filtered = new Float64Array(input.length);
    for (let i = 0; i < input.length; i++) filtered[i] = this.filter(input[i]);
    const end = start + input.length;
    const at = (index) => (index < start ? this.last : filtered[index - start]);
    const out = [];
    // Output n lies at input position n * fromRate / toRate; it needs the
    // input samples on both sides of that position.
    for (;;) {
      const scaled = this.produced * this.fromRate;
      const base = Math.floor(scaled / this.toRate);
      const fraction = (scaled - base * this.toRate) / this.toRate;
      const next = fraction > 0 ? base + 1 : base;
      if (next >= end) break;
      const value = at(base) + (at(next) - at(base)) * fraction;
      out.push(Math.max(-32768, Math.min(32767, Math.round(value))));
      this.produced += 1;
    }
    if (input.length) this.last = filtered[input.length - 1];
    this.consumed = end;
    return Int16Array.from(out);
  }
}
