// One evaluation attempt over one WebSocket: the start message, the audio as
// binary frames in capture order, the stop message, and the service's answers.
import { KIT_STATUS } from './texts.js';

const CONNECT_TIMEOUT_MS = 8000;
const RESULT_TIMEOUT_MS = 15000;

export class Attempt {
  // events: started(status), interim(record), warning(code, message),
  // final(record), error(code, message); each fires on the page's event loop.
  constructor({ socketUrl, startMessage, events }) {
    this.events = events;
    this.startMessage = startMessage;
    this.queue = [];         // audio (and finally the stop message) waiting for "started"
    this.started = false;
    this.stopRequested = false;
    this.ended = false;
    this.resultTimer = null;
    this.socket = new WebSocket(socketUrl);
    this.socket.binaryType = 'arraybuffer';
    this.connectTimer = setTimeout(() => this.fail(KIT_STATUS.connectTimeout), CONNECT_TIMEOUT_MS);
    this.socket.onopen = () => {
      clearTimeout(this.connectTimer);
      if (!this.ended) this.socket.send(JSON.stringify(this.startMessage));
    };
    this.socket.onmessage = (event) => this.receive(event.data);
    this.socket.onclose = () => {
      if (!this.ended) this.fail(KIT_STATUS.connectionLost);
    };
    this.socket.onerror = () => {
      // onclose follows and reports it
    };
  }

  sendAudio(int16) {
    if (this.ended || this.stopRequested) return;
    if (this.started && this.socket.readyState === WebSocket.OPEN) this.socket.send(int16);
    else this.queue.push(int16);
  }

  // No more audio: asks for the final result, which must come within the time-out.
  stop() {
    if (this.ended || this.stopRequested) return;
    this.stopRequested = true;
    this.queue.push(JSON.stringify({ cmd: 'stop' }));
    if (this.started) this.flush();
    this.resultTimer = setTimeout(() => this.fail(KIT_STATUS.resultTimeout), RESULT_TIMEOUT_MS);
  }

  // Drops the attempt without any further event.
  cancel() {
    if (this.ended) return;
    if (this.socket.readyState === WebSocket.OPEN) {
      try {
        this.socket.send(JSON.stringify({ cmd: 'cancel' }));
      } catch {
        // closing anyway
      }
    }
    this.end();
  }

  flush() {
    while (this.queue.length && this.socket.readyState === WebSocket.OPEN) this.socket.send(this.queue.shift());
  }

  receive(data) {
    if (this.ended || typeof data !== 'string') return;
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return this.fail(KIT_STATUS.badAnswer);
    }
    switch (message && message.type) {
      case 'started':
        this.started = true;
        this.flush();
        this.events.started(message.status);
        break;
      case 'interim':
        this.events.interim(message.result);
        break;
      case 'warning':
        this.events.warning(message.code, message.message);
        break;
      case 'final':
        this.end();
        this.events.final(message.result);
        break;
      case 'error':
        this.end();
        this.events.error(message.code, message.message);
        break;
      default:
        this.fail(KIT_STATUS.badAnswer);
    }
  }

  fail([code, message]) {
    if (this.ended) return;
    this.end();
    this.events.error(code, message);
  }

  end() {
    this.ended = true;
    this.queue = [];
    clearTimeout(this.connectTimer);
    clearTimeout(this.resultTimer);
    this.socket.onopen = this.socket.onmessage = this.socket.onclose = this.socket.onerror = null;
    if (this.socket.readyState === WebSocket.CONNECTING || this.socket.readyState === WebSocket.OPEN) {
      this.socket.close(1000);
    }
  }
}
