// Records every callback of the engines made by the test, in order.
(function () {
  const NAMES = [
    'micAllowCallback', 'micForbidCallback', 'engineFirstInitDone', 'engineFirstInitFail', 'getStarted',
    'getRealtimeResult', 'engineBackResultDone', 'engineBackResultWarning', 'engineBackResultError',
    'playAudioComplete', 'playAudioError', 'noNetwork', 'micVolumeCallback', 'recorderBlob',
  ];
  window.events = [];
  window.blobs = [];
  window.makeEngine = function (config, overrides) {
    const callbacks = {};
    for (const name of NAMES) {
      callbacks[name] = function (...args) {
        if (name === 'recorderBlob') {
          const chunk = args[0];
          window.blobs.push(chunk);
          window.events.push({ name, isBlob: chunk instanceof Blob, size: chunk.size, type: chunk.type });
          return;
        }
        window.events.push({ name, args: JSON.parse(JSON.stringify(args)) });
      };
    }
    const { tokenFrom, ...engineConfig } = config;
    if (tokenFrom) engineConfig.tokenProvider = backendTokenProvider(tokenFrom.origin, tokenFrom.session);
    window.engine = new ZyEngine({ ...engineConfig, params: { mode: '', refText: '' }, ...callbacks, ...(overrides || {}) });
    return true;
  };
  // What the app does: ask its own backend, with the learner's session, for an access token.
  function backendTokenProvider(origin, session) {
    return async function () {
      const headers = { 'Content-Type': 'application/json' };
      if (session) headers.Authorization = `Bearer ${session}`;
      const response = await fetch(`${origin}/pcapi/speech/eval_token`, { method: 'POST', headers, body: '{}' });
      const body = await response.json();
      if (body.code !== 1) throw Object.assign(new Error(body.msg || 'no token'), { code: body.code });
      return body.data;
    };
  }
  window.names = () => window.events.map((e) => e.name);
  window.waitFor = function (name, timeoutMs) {
    return new Promise((resolve, reject) => {
      const started = Date.now();
      (function poll() {
        const found = window.events.find((e) => e.name === name);
        if (found) return resolve(found);
        if (Date.now() - started > timeoutMs) return reject(new Error(`no ${name} within ${timeoutMs} ms; got ${window.names().join(',')}`));
        setTimeout(poll, 50);
      })();
    });
  };
  // The concatenated chunks, Base64.
  window.collectedPcm = async function () {
    const bytes = new Uint8Array(await new Blob(window.blobs).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
})();
