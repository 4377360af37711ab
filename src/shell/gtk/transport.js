// WebKitGTK transport of the page bridge: a POST to the shell's IPC scheme, whose handler learns
// the calling frame's origin from the request's Origin header, which the page cannot set.
//   glowmere-ipc://localhost/<json|bytes>/<percent-encoded name>   body: the arguments
// The answer is {"ok": bool, "value": the value or the failure text}.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__glowmere_ipc')) return;
  const send = window.fetch.bind(window);  // the page may replace fetch later

  function ipc(name, kind, body) {
    const url = 'glowmere-ipc://localhost/' + kind + '/' + encodeURIComponent(name);
    return send(url, { method: 'POST', body: body, cache: 'no-store', headers: { 'Content-Type': 'text/plain' } })
      .then((response) => response.json());
  }

  Object.defineProperty(window, '__glowmere_ipc', {
    value: ipc,
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
