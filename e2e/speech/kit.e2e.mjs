// The speech kit in a real browser: Chromium with a fake microphone fed from a
// WAV made here (a rising sweep, then espeak-ng Mandarin), the kit built by its
// own build script, and a real evaluation service on a free loopback port.
//   node kit.e2e.mjs --server EXE --ui-dir DIR --deploy FILE
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, copyFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name) => {
  const at = process.argv.indexOf(name);
  if (at < 0) throw new Error(`missing ${name}`);
  return resolve(process.argv[at + 1]);
};
const serverExe = arg('--server');
const uiDir = arg('--ui-dir');
const deploy = JSON.parse(readFileSync(arg('--deploy'), 'utf8'));
const { chromium } = createRequire(join(uiDir, 'package.json'))('playwright-core');

const SWEEP_SECONDS = 1.5;
const SWEEP_FROM_HZ = 300;
const SWEEP_TO_HZ = 3000;
const REF_TEXT = '妈(ma1)麻(ma2)马(ma3)骂(ma4)';

const work = mkdtempSync(join(tmpdir(), 'evalsvc-kit-'));
const appSecret = randomBytes(8).toString('hex');
let server;
let staticServer;
let context;
let pageOrigin;
let serviceOrigin;
let session = '';

function makeCaptureWav() {
  const speech = join(work, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'cmn-latn-pinyin', '-w', speech, 'ma1 ma2 ma3 ma4.']);
  execFileSync('sox', [speech, '-r', '48000', '-c', '1', '-b', '16', join(work, 'speech48.wav')]);
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', join(work, 'sweep.wav'), 'synth',
    String(SWEEP_SECONDS), 'sine', `${SWEEP_FROM_HZ}-${SWEEP_TO_HZ}`, 'vol', '0.5']);
  const capture = join(work, 'capture.wav');
  // Silence at the end keeps the fake device from looping back within a test.
  execFileSync('sox', [join(work, 'sweep.wav'), join(work, 'speech48.wav'), capture, 'pad', '0', '8']);
  return capture;
}

function startService() {
  const secrets = join(work, 'secrets.json');
  const key = () => randomBytes(30).toString('base64url').slice(0, 40);
  writeFileSync(secrets, JSON.stringify({ storageAccessKey: key(), storageSecretKey: key(), evalAppSecret: appSecret }));
  server = spawn(serverExe, ['--listen', '127.0.0.1:0', '--data', join(work, 'data'), '--secrets', secrets], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolvePort, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`server not ready: ${seen}`)), 60000);
    server.on('error', (error) => reject(new Error(`cannot start ${serverExe}: ${error.message}`)));
    server.on('exit', (code) => reject(new Error(`server exited with ${code}: ${seen}`)));
    server.stdout.on('data', (data) => {
      seen += data;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolvePort(match[1]);
      }
    });
  });
}

function serveStatic(root) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
  staticServer = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root)) return res.writeHead(404).end();
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => staticServer.listen(0, '127.0.0.1', () => ok(`http://127.0.0.1:${staticServer.address().port}`)));
}

// A learner registered and signed in through the backend's API; the code comes from its outbox.
async function signIn(mobile, password) {
  const call = async (path, body) => {
    const response = await fetch(`${serviceOrigin}/pcapi${path}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    const answer = await response.json();
    assert.equal(answer.code, 1, `${path}: ${JSON.stringify(answer)}`);
    return answer;
  };
  await call('/pc_user/sendSms', { mobile, event: 'register' });
  const line = readFileSync(join(work, 'data', 'outbox.log'), 'utf8').trim().split('\n').reverse()
    .find((l) => /^\d+$/.test(l.slice(mobile.length + 1)) && l.startsWith(`${mobile} `));
  await call('/pc_user/register', { mobile, captcha: line.split(' ')[1], password });
  return (await call('/pc_user/login', { mobile, password })).data.userInfo.token;
}

// Like the app: no secret in the page; the token comes from the backend for the signed-in learner.
function engineConfig(overrides = {}) {
  return {
    domain: `${serviceOrigin}/eval`,
    appId: deploy.evalAppId,
    tokenFrom: { origin: serviceOrigin, session },
    deviceId: '',
    groupId: '',
    log: true,
    coreType: {
      langType: 'zh-cmn-Hans-CN', sampleRate: 16000, looseness: 4, scale: 100, ratio: 1, audioUrl: true,
      realtime: true, maxPrefixSilence: 0, maxSuffixSilence: 0, connti: 0, mini: 0, precision: '0',
      pauseInterval: 400, clientData: '', userId: '', format: 'pcm',
    },
    ...overrides,
  };
}

async function openPage(overrides) {
  const page = await context.newPage();
  await page.goto(pageOrigin);
  await page.evaluate(([config, extra]) => window.makeEngine(config, extra), [engineConfig(overrides), {}]);
  return page;
}

const names = (page) => page.evaluate(() => window.names());
const waitFor = (page, name, ms = 20000) => page.evaluate(([n, t]) => window.waitFor(n, t), [name, ms]);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Dominant frequency of a stretch of 16 kHz samples, from its zero crossings.
function frequencyOf(samples) {
  let crossings = 0;
  for (let i = 1; i < samples.length; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings++;
  return (crossings / 2) * (16000 / samples.length);
}
function rms(samples) {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

before(async () => {
  const capture = makeCaptureWav();
  serviceOrigin = await startService();
  session = await signIn('13900009876', 'kit-pass-1');
  const www = join(work, 'www');
  execFileSync('node', [join(uiDir, 'speech', 'kit', 'build.mjs'), '--out-dir', www], { cwd: uiDir, stdio: 'inherit' });
  for (const file of ['index.html', 'harness.js']) copyFileSync(join(here, 'page', file), join(www, file));
  pageOrigin = await serveStatic(www);
  mkdirSync(join(work, 'profile'));
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${capture}`,
    ],
  });
});

after(async () => {
  await context?.close();
  staticServer?.close();
  if (server) {
    server.removeAllListeners('exit');
    server.kill('SIGTERM');
  }
  rmSync(work, { recursive: true, force: true });
});

describe('speech kit', () => {
  test('one attempt: token, microphone, ordered 16 kHz PCM chunks, interim and final results', async () => {
    const page = await openPage();
    await waitFor(page, 'engineFirstInitDone');
    await page.evaluate((ref) => {
      window.engine.coreType.langType = 'zh-cmn-Hans-CN';
      window.engine.params.mode = 'chapter';
      window.engine.params.refText = ref;
      window.engine.startRecord({ mode: 'chapter', refText: ref, phonemes: true });
    }, REF_TEXT);
    await waitFor(page, 'getRealtimeResult', 10000);
    await sleep(3000);
    await page.evaluate(() => window.engine.stopRecord());
    const done = await waitFor(page, 'engineBackResultDone');
    await sleep(300);
    const events = await page.evaluate(() => window.events);
    const order = events.map((e) => e.name);

    // Order of the callbacks.
    const first = (name) => order.indexOf(name);
    assert.ok(first('engineFirstInitDone') < first('micAllowCallback'), order.join(','));
    assert.ok(first('micAllowCallback') < first('recorderBlob'));
    assert.ok(first('getStarted') < first('getRealtimeResult'));
    assert.equal(order.filter((n) => n === 'engineBackResultDone').length, 1);
    assert.equal(order.at(-1), 'engineBackResultDone', 'nothing after the final result');
    for (const bad of ['engineBackResultError', 'micForbidCallback', 'noNetwork', 'engineFirstInitFail']) {
      assert.equal(first(bad), -1, bad);
    }
    assert.equal(events.find((e) => e.name === 'getStarted').args[0], 'started');

    // Interim and final records.
    for (const interim of events.filter((e) => e.name === 'getRealtimeResult')) {
      assert.equal(typeof interim.args[0].hypothesis, 'string');
    }
    const record = done.args[0];
    assert.equal(typeof record.hypothesis, 'string');
    assert.ok(Array.isArray(record.sentenceInfo));
    assert.match(record.audioUrl, new RegExp(`^${serviceOrigin}/eval/audio/[0-9a-f]{32}\\.wav$`));

    // Volume levels.
    const volumes = events.filter((e) => e.name === 'micVolumeCallback').map((e) => e.args[0]);
    assert.ok(volumes.length > 5);
    assert.ok(volumes.every((v) => Number.isInteger(v) && v >= 0 && v <= 100), volumes.join(','));
    assert.ok(volumes.some((v) => v > 0));

    // Chunks: Blobs of whole 16-bit samples; together about as long as the recording.
    const chunks = events.filter((e) => e.name === 'recorderBlob');
    assert.ok(chunks.length > 10);
    assert.ok(chunks.every((c) => c.isBlob && c.size > 0 && c.size % 2 === 0), JSON.stringify(chunks.slice(0, 3)));
    const pcm = Buffer.from(await page.evaluate(() => window.collectedPcm()), 'base64');
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2);
    const seconds = samples.length / 16000;
    assert.ok(seconds > 3 && seconds < 6, `recorded ${seconds} s`);

    // The service stored exactly the chunks, in the same order, with no header in between.
    const stored = Buffer.from(await (await fetch(record.audioUrl)).arrayBuffer());
    assert.equal(stored.subarray(0, 4).toString(), 'RIFF');
    assert.equal(stored.readUInt32LE(24), 16000);
    assert.ok(stored.subarray(44).equals(pcm), `stored ${stored.length - 44} bytes, chunks ${pcm.length}`);
    assert.equal(pcm.indexOf(Buffer.from('RIFF')), -1);

    // The sweep at the start rises steadily: chunks in order and really at 16 kHz.
    // (Capture starts a little into the file, so only the first second is surely sweep.)
    const window100 = 1600;
    const freqs = [];
    for (let at = 0; at + window100 <= Math.min(samples.length, 16000 * (SWEEP_SECONDS - 0.5)); at += window100) {
      const part = samples.subarray(at, at + window100);
      if (rms(part) > 1000) freqs.push(frequencyOf(part));
    }
    assert.ok(freqs.length >= 5, `sweep windows: ${freqs}`);
    for (let i = 1; i < freqs.length; i++) assert.ok(freqs[i] > freqs[i - 1], `sweep not rising: ${freqs.map(Math.round)}`);
    assert.ok(freqs.at(-1) > 1200 && freqs.at(-1) < 3200, `sweep top ${Math.round(freqs.at(-1))} Hz`);
    await page.close();
  });

  test('a second attempt on the same engine, then cancelRecord ends it without a result', async () => {
    const page = await openPage();
    await waitFor(page, 'engineFirstInitDone');
    await page.evaluate(() => window.engine.startRecord({ mode: 'freedom', refText: '' }));
    await waitFor(page, 'getStarted');
    await sleep(800);
    const before = await page.evaluate(() => {
      window.engine.cancelRecord();
      return window.events.length;
    });
    await sleep(1500);
    const later = (await names(page)).slice(before);
    assert.deepEqual(later, [], `after cancel: ${later}`);
    assert.equal(await page.evaluate(() => Recorder.IsOpen()), false, 'microphone released');

    await page.evaluate(() => window.engine.startRecord({ mode: 'freedom' }));
    await waitFor(page, 'getStarted');
    await sleep(1200);
    await page.evaluate(() => window.engine.stopRecord());
    await waitFor(page, 'engineBackResultDone');
    await page.close();
  });

  test('stopRecord while the microphone is still opening ends in engineBackResultError and frees the engine', async () => {
    const page = await openPage();
    await waitFor(page, 'engineFirstInitDone');
    await page.evaluate(() => {
      window.engine.startRecord({ mode: 'freedom' });
      window.engine.stopRecord();  // same turn: the microphone cannot have opened yet
    });
    const failed = await waitFor(page, 'engineBackResultError', 5000);
    assert.equal(failed.args[0], 10010);
    assert.ok(typeof failed.args[1] === 'string' && failed.args[1].length > 0);
    await sleep(1500);
    const seen = await names(page);
    assert.deepEqual(seen.filter((n) => n !== 'engineFirstInitDone'), ['engineBackResultError'], `events: ${seen}`);
    assert.equal(await page.evaluate(() => Recorder.IsOpen()), false, 'the microphone opened meanwhile is released');

    // The engine is free for the next attempt.
    await page.evaluate(() => window.engine.startRecord({ mode: 'freedom' }));
    await waitFor(page, 'getStarted');
    await sleep(800);
    await page.evaluate(() => window.engine.stopRecord());
    await waitFor(page, 'engineBackResultDone');
    await page.close();
  });

  test('stopRecord while the microphone is opening, and the opening then fails: still engineBackResultError, no micForbidCallback', async () => {
    const page = await openPage();
    await waitFor(page, 'engineFirstInitDone');
    await page.evaluate(() => {
      // A slow permission answer that ends in a refusal, after the learner has already stopped.
      const devices = navigator.mediaDevices;
      window.realGetUserMedia = devices.getUserMedia.bind(devices);
      devices.getUserMedia = () => new Promise((_ok, fail) => setTimeout(() => fail(new DOMException('denied', 'NotAllowedError')), 400));
      window.engine.startRecord({ mode: 'freedom' });
      window.engine.stopRecord();
    });
    const failed = await waitFor(page, 'engineBackResultError', 5000);
    assert.equal(failed.args[0], 10010);
    await sleep(1200);
    const seen = await names(page);
    assert.deepEqual(seen.filter((n) => n !== 'engineFirstInitDone'), ['engineBackResultError'], `events: ${seen}`);

    // With the device answering again, the next attempt runs to its result.
    await page.evaluate(() => (navigator.mediaDevices.getUserMedia = window.realGetUserMedia));
    await page.evaluate(() => window.engine.startRecord({ mode: 'freedom' }));
    await waitFor(page, 'getStarted');
    await sleep(800);
    await page.evaluate(() => window.engine.stopRecord());
    await waitFor(page, 'engineBackResultDone');
    await page.close();
  });

  test('destroyEngine during an attempt: no callback afterwards', async () => {
    const page = await openPage();
    await waitFor(page, 'engineFirstInitDone');
    await page.evaluate(() => window.engine.startRecord({ mode: 'freedom' }));
    await waitFor(page, 'recorderBlob');
    const count = await page.evaluate(() => {
      window.engine.destroyEngine();
      window.engine.startRecord({ mode: 'freedom' });
      return window.events.length;
    });
    await sleep(1500);
    assert.equal((await names(page)).length, count);
    assert.equal(await page.evaluate(() => Recorder.IsOpen()), false);
    await page.close();
  });

  test('refusals: missing langType or mode, wrong secret', async () => {
    const page = await openPage();
    await waitFor(page, 'engineFirstInitDone');
    const errors = await page.evaluate(async () => {
      window.engine.coreType.langType = '';
      window.engine.startRecord({ mode: 'chapter', refText: '妈(ma1)' });
      window.engine.coreType.langType = 'zh-cmn-Hans-CN';
      window.engine.startRecord({ refText: '妈(ma1)' });
      return window.events.filter((e) => e.name === 'engineBackResultError').map((e) => e.args);
    });
    assert.deepEqual(errors.map((e) => e[0]), [10004, 10005]);
    assert.ok(errors.every((e) => typeof e[1] === 'string' && e[1].length > 0));
    await page.close();

    // A tool that signs its own requests with a wrong secret is refused by the service.
    const wrong = await openPage({ tokenFrom: null, appSecret: 'ffffffffffffffff' });
    const failed = await waitFor(wrong, 'engineFirstInitFail');
    assert.equal(failed.args[0], 40102);
    assert.equal(typeof failed.args[1], 'string');
    assert.equal((await names(wrong)).includes('engineFirstInitDone'), false);
    await wrong.close();
  });

  test('the token comes from the backend for a signed-in learner only', async () => {
    const signed = await openPage();
    await waitFor(signed, 'engineFirstInitDone');
    await signed.close();
    for (const tokenFrom of [{ origin: serviceOrigin, session: '' }, { origin: serviceOrigin, session: 'forged' }]) {
      const page = await openPage({ tokenFrom });
      const failed = await waitFor(page, 'engineFirstInitFail');
      assert.equal(failed.args[0], 401);
      assert.equal(typeof failed.args[1], 'string');
      assert.equal((await names(page)).includes('engineFirstInitDone'), false);
      await page.close();
    }
    // Neither the page nor the kit bundle carries the application secret.
    const served = await (await fetch(`${pageOrigin}/sdk/soeEngine.min.js`)).text();
    assert.equal(served.includes(appSecret), false);
  });

  test('noNetwork: offline at construction, and when the network goes away while recording', async () => {
    await context.setOffline(true);
    const offline = await openPage().catch(async () => {
      // the page itself cannot load while offline: load it first, then go offline
      await context.setOffline(false);
      const page = await context.newPage();
      await page.goto(pageOrigin);
      await context.setOffline(true);
      await page.evaluate((config) => window.makeEngine(config), engineConfig());
      return page;
    });
    await waitFor(offline, 'noNetwork', 5000);
    await sleep(500);
    assert.deepEqual(await names(offline), ['noNetwork']);
    await context.setOffline(false);
    await offline.close();

    const page = await openPage();
    await waitFor(page, 'engineFirstInitDone');
    await page.evaluate(() => window.engine.startRecord({ mode: 'freedom' }));
    await waitFor(page, 'getStarted');
    await sleep(500);
    await context.setOffline(true);
    await waitFor(page, 'noNetwork', 5000);
    await sleep(800);
    const order = await names(page);
    assert.deepEqual(order.slice(order.indexOf('noNetwork') + 1), [], 'no callback after the network went away');
    assert.equal(order.includes('engineBackResultDone'), false);
    assert.equal(await page.evaluate(() => Recorder.IsOpen()), false, 'microphone closed');
    await context.setOffline(false);
    await page.close();
  });

  test('log false silences the console lines while the engine lives', async () => {
    const page = await context.newPage();
    const lines = [];
    page.on('console', (message) => lines.push(`${message.type()}:${message.text()}`));
    await page.goto(pageOrigin);
    await page.evaluate((config) => {
      window.makeEngine(config);
      console.log('page line while silent');
      console.warn('page warning while silent');
    }, engineConfig({ log: false }));
    await waitFor(page, 'engineFirstInitDone');
    await page.evaluate(() => {
      window.engine.destroyEngine();
      console.log('page line after destroy');
    });
    await sleep(200);
    assert.ok(!lines.some((l) => l.includes('page line while silent')), lines.join('\n'));
    assert.ok(!lines.some((l) => l.includes('[ZyEngine]')), lines.join('\n'));
    assert.ok(lines.includes('warning:page warning while silent'));
    assert.ok(lines.includes('log:page line after destroy'));
    await page.close();
  });
});
