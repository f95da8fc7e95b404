// Where the kit finds the service. `domain` is the service's base address:
// either a full origin with an optional path ("http://127.0.0.1:8787/eval",
// "https://eval.example.com") or host[:port][/path] without a scheme, which
// means https. The token is asked for at <base>/token, the WebSocket lives at
// <base>/ws with http→ws and https→wss.
export function resolveEndpoint(domain) {
  const text = String(domain || '').trim();
  if (!text) throw new Error('domain is empty');
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`;
  const url = new URL(withScheme);
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new Error(`domain must be an http or https address: ${text}`);
  }
  const path = url.pathname.replace(/\/+$/, '');
  const httpBase = `${url.protocol}//${url.host}${path}`;
  const wsBase = `${url.protocol === 'https:' ? 'wss:' : 'ws:'}//${url.host}${path}`;
  return { tokenUrl: `${httpBase}/token`, socketUrl: `${wsBase}/ws` };
}
