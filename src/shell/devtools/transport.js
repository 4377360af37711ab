// DevTools transport of the page bridge. A call leaves through a binding that the shell adds to
// the main world of every frame; the browser reports to the shell which execution context made
// it, and the shell takes the caller's origin from the browser's record of that context, never
// from anything in the message. The answer comes back as a call of the settle function below in
// that same context.
//   binding message: {"id": n, "name": ..., "kind": "json" | "bytes", "body": text | Base64}
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__glowmere_ipc')) return;
  const BINDING = '__glowmere_binding';
  const early = window[BINDING];  // present when the binding was installed before this script
  const pending = new Map();
  let next = 0;

  function toBase64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function ipc(name, kind, body) {
    return new Promise((resolve) => {
      const id = ++next;
      pending.set(id, resolve);
      try {
        const send = typeof early === 'function' ? early : window[BINDING];
        send(JSON.stringify({ id: id, name: name, kind: kind, body: kind === 'bytes' ? toBase64(body) : body }));
      } catch (error) {
        pending.delete(id);
        resolve({ ok: false, value: 'the shell cannot be reached: ' + error });
      }
    });
  }

  // Taken now: a page that replaces JSON.parse later must not be able to keep its calls waiting.
  const parse = JSON.parse;

  // Settles call `id` with the answer's JSON text; false when no such call waits. An answer the page
  // cannot read still settles its call, as a failure that says why.
  function settle(id, ok, json) {
    const resolve = pending.get(id);
    if (resolve === undefined) return false;
    pending.delete(id);
    let answer;
    try {
      answer = { ok: ok, value: parse(json) };
    } catch (error) {
      answer = { ok: false, value: 'the answer cannot be read: ' + error };
    }
    resolve(answer);
    return true;
  }

  for (const [name, value] of [['__glowmere_ipc', ipc], ['__glowmere_settle', settle]]) {
    Object.defineProperty(window, name, { value: value, enumerable: false, configurable: false, writable: false });
  }
})();
