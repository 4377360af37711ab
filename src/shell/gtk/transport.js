// WebKitGTK transport of the page bridge: a POST to the shell's IPC scheme, whose handler learns
// the calling frame's origin from the request's Origin header, which the page cannot set.
//   glowmere-ipc://localhost/<json|bytes>/<percent-encoded name>   body: the arguments
// The answer is {"ok": bool, "value": the value or the failure text}. A large value (a
// screenshot) would come through the scheme in thousands of small pieces; the shell then answers
// {"ok": bool, "token": one-time token} and keeps the value's JSON text for this frame to collect
// by that token with a script message, whose reply carries it in one piece.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__glowmere_ipc')) return;
  const send = window.fetch.bind(window);  // the page may replace fetch later
  const parse = JSON.parse;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const collector = handlers && handlers.glowmere_answer;
  const collect = collector ? collector.postMessage.bind(collector) : null;

  function collected(answer) {
    if (collect === null) return { ok: false, value: 'the answer cannot be collected in this frame' };
    return collect(answer.token).then(
      (text) => ({ ok: answer.ok, value: parse(text) }),
      (error) => ({ ok: false, value: error instanceof Error ? error.message : String(error) }));
  }

  function ipc(name, kind, body) {
    const url = 'glowmere-ipc://localhost/' + kind + '/' + encodeURIComponent(name);
    return send(url, { method: 'POST', body: body, cache: 'no-store', headers: { 'Content-Type': 'text/plain' } })
      .then((response) => response.json())
      .then((answer) => (typeof answer.token === 'string' ? collected(answer) : answer));
  }

  Object.defineProperty(window, '__glowmere_ipc', {
    value: ipc,
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
