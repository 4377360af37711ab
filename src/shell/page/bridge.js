// The page's entry point to the shell's native commands, added to every frame before the page's
// own scripts:
//
//   window.glowmere.invoke(name, args) -> Promise
//
// `name` is a command name ("get_device_id", "connect_to_wifi", ...) or a plugin operation
// ("plugin:autostart|is_enabled"). `args` is an object of named arguments (default {}), or an
// ArrayBuffer / typed array sent as a raw bytes payload. The promise resolves with the command's
// JSON value and rejects with its failure text (a string). The engine's transport primitive
// `window.__glowmere_ipc` carries the call; the shell decides who is calling from what the
// engine observed, never from anything sent here.
(function () {
  'use strict';
  const ipc = window.__glowmere_ipc;
  if (typeof ipc !== 'function' || Object.prototype.hasOwnProperty.call(window, 'glowmere')) return;

  function encode(args) {
    if (args instanceof ArrayBuffer) return ['bytes', new Uint8Array(args)];
    if (ArrayBuffer.isView(args)) return ['bytes', new Uint8Array(args.buffer, args.byteOffset, args.byteLength)];
    const text = JSON.stringify(args === undefined ? {} : args);
    return ['json', text === undefined ? '{}' : text];
  }

  function invoke(name, args) {
    if (typeof name !== 'string') return Promise.reject('the command name must be a string');
    let kind, body;
    try {
      [kind, body] = encode(args);
    } catch (error) {
      return Promise.reject('the arguments cannot be sent: ' + error);
    }
    return ipc(name, kind, body).then((answer) => (answer.ok ? answer.value : Promise.reject(answer.value)));
  }

  Object.defineProperty(window, 'glowmere', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
