// Access tokens. A page normally gets them from its own backend through the
// `tokenProvider` option (an async function answering { token, expiresIn }),
// so no secret is ever in the page. Tools and tests that hold an application
// secret outside any shipped page may instead pass `appSecret`: the request is
// then signed with HMAC-SHA256(appSecret, appId + timestamp + nonce), lower-case hex.
import { KIT_STATUS } from './texts.js';

const TOKEN_TIMEOUT_MS = 8000;
const REFRESH_MARGIN_MS = 30000;

export class KitError extends Error {
  constructor([code, message], detail) {
    super(detail ? `${message}: ${detail}` : message);
    this.code = code;
  }
}

function hex(bytes) {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

export function randomNonce() {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return hex(bytes);
}

export async function signRequest(secret, appId, timestamp, nonce) {
  if (!globalThis.crypto || !crypto.subtle) throw new KitError(KIT_STATUS.noCrypto);
  const encoder = new TextEncoder();
  const key = await crypto.subtle.importKey('raw', encoder.encode(secret), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  return hex(await crypto.subtle.sign('HMAC', key, encoder.encode(`${appId}${timestamp}${nonce}`)));
}

// Holds one token and asks for a new one shortly before it expires.
export class TokenSource {
  constructor(tokenUrl, appId, appSecret, provider) {
    this.tokenUrl = tokenUrl;
    this.appId = appId;
    this.appSecret = appSecret;
    this.provider = typeof provider === 'function' ? provider : null;
    this.token = '';
    this.expiresAt = 0;
    this.pending = null;
  }

  current() {
    if (this.token && Date.now() < this.expiresAt - REFRESH_MARGIN_MS) return Promise.resolve(this.token);
    if (!this.pending) this.pending = this.fetchToken().finally(() => (this.pending = null));
    return this.pending;
  }

  async fetchToken() {
    const issued = this.provider ? await this.fromProvider() : await this.fromService();
    this.token = issued.token;
    this.expiresAt = Date.now() + Number(issued.expiresIn || 0) * 1000;
    return this.token;
  }

  async fromProvider() {
    let issued;
    try {
      issued = await this.provider();
    } catch (cause) {
      const error = new Error((cause && cause.message) || String(cause));
      error.code = (cause && cause.code) || KIT_STATUS.noToken[0];
      throw error;
    }
    if (!issued || typeof issued.token !== 'string' || !issued.token) throw new KitError(KIT_STATUS.noToken);
    return issued;
  }

  async fromService() {
    if (!this.appSecret) throw new KitError(KIT_STATUS.noToken);
    const timestamp = String(Date.now());
    const nonce = randomNonce();
    const signature = await signRequest(this.appSecret, this.appId, timestamp, nonce);
    const query = new URLSearchParams({ appId: this.appId, timestamp, nonce, signature });
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), TOKEN_TIMEOUT_MS);
    let response;
    try {
      response = await fetch(`${this.tokenUrl}?${query}`, { cache: 'no-store', signal: abort.signal });
    } catch (error) {
      throw new KitError(abort.signal.aborted ? KIT_STATUS.connectTimeout : KIT_STATUS.unreachable);
    } finally {
      clearTimeout(timer);
    }
    let body;
    try {
      body = await response.json();
    } catch {
      throw new KitError(KIT_STATUS.badAnswer, `HTTP ${response.status}`);
    }
    if (!response.ok || !body || typeof body.token !== 'string' || !body.token) {
      const error = new Error((body && body.message) || `HTTP ${response.status}`);
      error.code = (body && body.code) || response.status;
      throw error;
    }
    return body;
  }
}
