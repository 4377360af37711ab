// Link clicks that would open a new browsing context (target "_blank", or Ctrl / Shift held) on a
// web, mail or phone link are handed to the opener plugin instead of the web view. Clicks the page
// has handled itself, other buttons and Meta / Alt clicks are left alone.
(function () {
  'use strict';
  if (!window.glowmere) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (const node of path) {
      if (node && (node.localName === 'a' || node.localName === 'area') && node.href) return node;
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.glowmere.invoke('plugin:opener|open_url', { url: url.href }).catch(function (reason) {
      console.warn(reason);
    });
  });
})();
