// ZyEngine: the speech-evaluation kit's constructor. One engine per speaking
// screen; attempts run one after another (startRecord → stopRecord or
// cancelRecord); destroyEngine releases everything and silences every callback.
import { Attempt } from './attempt.js';
import { Capture } from './capture.js';
import { resolveEndpoint } from './endpoint.js';
import { KitLog } from './log.js';
import { KIT_STATUS } from './texts.js';
import { TokenSource } from './token.js';

const CALLBACKS = [
  'micAllowCallback',
  'micForbidCallback',
  'engineFirstInitDone',
  'engineFirstInitFail',
  'getStarted',
  'getRealtimeResult',
  'engineBackResultDone',
  'engineBackResultWarning',
  'engineBackResultError',
  'playAudioComplete',
  'playAudioError',
  'noNetwork',
  'micVolumeCallback',
  'recorderBlob',
];

const DEFAULT_CORE_TYPE = {
  langType: 'zh-cmn-Hans-CN',
  sampleRate: 16000,
  looseness: 4,
  scale: 100,
  ratio: 1,
  audioUrl: true,
  realtime: true,
  maxPrefixSilence: 0,
  maxSuffixSilence: 0,
  connti: 0,
  mini: 0,
  precision: '0',
  pauseInterval: 400,
  clientData: '',
  userId: '',
  format: 'pcm',
};

function isOffline() {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

export class ZyEngine {
  constructor(options = {}) {
    this.domain = options.domain || '';
    this.appId = options.appId || '';
    this.appSecret = options.appSecret || '';
    this.deviceId = options.deviceId || '';
    this.groupId = options.groupId || '';
    this.log = options.log !== false;
    this.coreType = { ...DEFAULT_CORE_TYPE, ...(options.coreType || {}) };
    this.params = { mode: '', refText: '', ...(options.params || {}) };
    if (options.mode !== undefined) this.params.mode = options.mode;
    if (options.refText !== undefined) this.params.refText = options.refText;
    this.callbacks = {};
    for (const name of CALLBACKS) if (typeof options[name] === 'function') this.callbacks[name] = options[name];

    const endpoint = resolveEndpoint(this.domain);  // a bad domain throws: construction fails
    this.socketUrl = endpoint.socketUrl;
    this.tokens = new TokenSource(endpoint.tokenUrl, this.appId, this.appSecret, options.tokenProvider);
    this.kitLog = new KitLog(this.log);
    this.destroyed = false;
    this.run = null;  // the running attempt: { capture, attempt, pending, stopped }
    this.player = null;
    this.lastAudioUrl = '';
    this.onOffline = () => this.networkLost();
    if (typeof window !== 'undefined') window.addEventListener('offline', this.onOffline);

    if (isOffline()) {
      this.kitLog.warn('offline at start');
      setTimeout(() => this.emit('noNetwork'), 0);
      return;
    }
    this.tokens.current().then(
      () => {
        this.kitLog.info('access token ready');
        this.emit('engineFirstInitDone');
      },
      (error) => {
        if (isOffline()) return this.emit('noNetwork');
        this.kitLog.error('access token refused', error.code, error.message);
        this.emit('engineFirstInitFail', error.code, error.message);
      },
    );
  }

  // ---- operations ---------------------------------------------------------

  startRecord(request = {}) {
    if (this.destroyed) return;
    if (this.run) return this.emit('engineBackResultError', ...KIT_STATUS.busy);
    request = request || {};
    const mode = request.mode !== undefined ? request.mode : this.params.mode;
    const refText = request.refText !== undefined ? request.refText : this.params.refText;
    if (!this.coreType.langType) return this.emit('engineBackResultError', ...KIT_STATUS.missingLangType);
    if (!mode) return this.emit('engineBackResultError', ...KIT_STATUS.missingMode);
    if (isOffline()) return this.emit('noNetwork');

    const params = { mode, refText: refText || '' };
    if (request.phonemes !== undefined) params.phonemes = request.phonemes;
    const run = { capture: null, attempt: null, pending: [], stopped: false, micOpen: false };
    this.run = run;
    run.capture = new Capture({
      deviceId: this.deviceId,
      groupId: this.groupId,
      onChunk: (samples) => this.chunk(run, samples),
      onVolume: (level) => this.emit('micVolumeCallback', level),
    });
    this.kitLog.info('start', mode);

    run.capture.open().then(
      () => {
        if (this.run !== run || run.stopped) return run.capture.close();
        run.micOpen = true;
        this.emit('micAllowCallback');
        run.capture.start();
      },
      (cause) => {
        if (this.run !== run) return;
        this.endRun(run);
        this.kitLog.error('microphone', cause);
        this.emit('micForbidCallback', cause);
      },
    );
    this.tokens.current().then(
      (token) => {
        if (this.run !== run) return;
        run.attempt = this.openAttempt(run, token, params);
        for (const samples of run.pending) run.attempt.sendAudio(samples);
        run.pending = [];
        if (run.stopped) run.attempt.stop();
      },
      (error) => {
        if (this.run !== run) return;
        this.endRun(run);
        if (isOffline()) return this.emit('noNetwork');
        this.emit('engineBackResultError', error.code, error.message);
      },
    );
  }

  stopRecord() {
    const run = this.run;
    if (this.destroyed || !run || run.stopped) return;
    run.stopped = true;
    if (!run.micOpen) {
      // Nothing has been recorded, so no result can come: end the attempt with
      // an error now rather than leave the page waiting.
      this.endRun(run);
      this.kitLog.warn('stopped before the microphone opened');
      this.emit('engineBackResultError', ...KIT_STATUS.stoppedBeforeRecording);
      return;
    }
    run.capture.close();
    if (run.attempt) run.attempt.stop();
  }

  cancelRecord() {
    if (this.destroyed || !this.run) return;
    this.endRun(this.run);
  }

  destroyEngine() {
    if (this.destroyed) return;
    if (this.run) this.endRun(this.run);
    this.stopAudio();
    if (typeof window !== 'undefined') window.removeEventListener('offline', this.onOffline);
    this.destroyed = true;
    this.kitLog.release();
  }

  // Plays the recording of the last attempt (or the given address).
  playAudio(url) {
    if (this.destroyed) return;
    this.stopAudio();
    const source = url || this.lastAudioUrl;
    if (!source) return this.emit('playAudioError');
    const player = new Audio(source);
    this.player = player;
    player.onended = () => this.player === player && this.emit('playAudioComplete');
    player.onerror = () => this.player === player && this.emit('playAudioError');
    player.play().catch(() => this.player === player && this.emit('playAudioError'));
  }

  stopAudio() {
    if (!this.player) return;
    this.player.onended = this.player.onerror = null;
    this.player.pause();
    this.player = null;
  }

  // ---- inner workings -----------------------------------------------------

  openAttempt(run, token, params) {
    const finished = () => {
      if (this.run !== run) return false;
      this.run = null;
      run.capture.close();
      return true;
    };
    return new Attempt({
      // The service checks the token before it accepts the socket.
      socketUrl: `${this.socketUrl}?token=${encodeURIComponent(token)}`,
      startMessage: { cmd: 'start', token, coreType: { ...this.coreType }, params },
      events: {
        started: (status) => this.run === run && this.emit('getStarted', status),
        interim: (record) => this.run === run && this.emit('getRealtimeResult', record),
        warning: (code, message) => this.run === run && this.emit('engineBackResultWarning', code, message),
        final: (record) => {
          if (!finished()) return;
          this.lastAudioUrl = (record && record.audioUrl) || '';
          this.kitLog.info('final result');
          this.emit('engineBackResultDone', record);
        },
        error: (code, message) => {
          if (!finished()) return;
          if (isOffline()) return this.emit('noNetwork');
          this.kitLog.error('evaluation', code, message);
          this.emit('engineBackResultError', code, message);
        },
      },
    });
  }

  chunk(run, samples) {
    if (this.run !== run || run.stopped) return;
    // The page gets raw 16-bit little-endian mono PCM at 16 kHz, no header.
    this.emit('recorderBlob', new Blob([samples], { type: 'audio/pcm' }));
    if (run.attempt) run.attempt.sendAudio(samples);
    else run.pending.push(samples);
  }

  endRun(run) {
    run.capture.close();
    if (run.attempt) run.attempt.cancel();
    if (this.run === run) this.run = null;
  }

  networkLost() {
    if (this.destroyed) return;
    this.kitLog.warn('network lost');
    if (this.run) this.endRun(this.run);
    this.emit('noNetwork');
  }

  emit(name, ...args) {
    if (this.destroyed) return;
    const callback = this.callbacks[name];
    if (!callback) return;
    try {
      callback(...args);
    } catch (error) {
      this.kitLog.error(`callback ${name} threw`, error);
    }
  }
}
