// The `log` setting. true: the kit writes its own console lines. false: the
// kit is silent and, while the engine lives, the page's ordinary console lines
// (console.log, console.info, console.debug) are silenced too; warnings and
// errors still show. destroyEngine restores the console.
import { LOG_PREFIX } from './texts.js';

const SILENCED = ['log', 'info', 'debug'];
let silencers = 0;
let saved = null;
let savedRecorderLog = null;

function silenceConsole() {
  if (silencers++ > 0) return;
  saved = {};
  for (const name of SILENCED) {
    saved[name] = console[name];
    console[name] = () => {};
  }
  if (globalThis.Recorder) {
    savedRecorderLog = globalThis.Recorder.CLog;
    globalThis.Recorder.CLog = () => {};
  }
}

function restoreConsole() {
  if (silencers === 0 || --silencers > 0) return;
  for (const name of SILENCED) console[name] = saved[name];
  if (globalThis.Recorder && savedRecorderLog) globalThis.Recorder.CLog = savedRecorderLog;
  saved = null;
  savedRecorderLog = null;
}

export class KitLog {
  constructor(enabled) {
    this.enabled = enabled;
    this.silencing = !enabled;
    if (this.silencing) silenceConsole();
  }
  info(...args) {
    if (this.enabled) console.log(LOG_PREFIX, ...args);
  }
  warn(...args) {
    if (this.enabled) console.warn(LOG_PREFIX, ...args);
  }
  error(...args) {
    if (this.enabled) console.error(LOG_PREFIX, ...args);
  }
  release() {
    if (this.silencing) restoreConsole();
    this.silencing = false;
  }
}
