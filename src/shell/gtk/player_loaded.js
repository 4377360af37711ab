// Tells the shell that a document has been parsed in a frame, so that it knows when the player is
// on screen. The shell reads the document's origin from the Origin header that WebKit writes and
// uses the report for nothing else; it is not a page call and `invoke` does not see it.
(function () {
  'use strict';
  if (window === window.top) return;
  const send = window.fetch.bind(window);  // taken before any script of the page runs

  function loaded() {
    send('glowmere-ipc://localhost/loaded', { method: 'POST', body: '', cache: 'no-store' }).catch(() => {});
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', loaded, { once: true });
  } else {
    loaded();
  }
})();
