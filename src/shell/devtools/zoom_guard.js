// Zoom stays where the kiosk put it: the browser's zoom shortcuts (Ctrl with plus, minus or 0,
// and Ctrl with the mouse wheel, which is also how a touchpad pinch reaches a page) are held back
// in every frame. The browser acts on such a key or wheel event only when the page lets it pass,
// so cancelling it here, before any script of the page's own can see it, leaves the zoom alone;
// the page still receives the event. Touch pinch is switched off on the browser's command line.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__glowmere_zoom_guard')) return;
  Object.defineProperty(window, '__glowmere_zoom_guard', { value: true, enumerable: false });

  const ZOOM_KEYS = new Set(['+', '-', '=', '_', '0']);
  const ZOOM_CODES = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);

  window.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && (ZOOM_KEYS.has(event.key) || ZOOM_CODES.has(event.code))) {
      event.preventDefault();
    }
  }, { capture: true });

  // Wheel listeners on the window are passive unless asked otherwise, and a passive one cannot
  // cancel.
  window.addEventListener('wheel', (event) => {
    if (event.ctrlKey) event.preventDefault();
  }, { capture: true, passive: false });
})();
