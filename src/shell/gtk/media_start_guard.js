// Where the shell has WebKitGTK paint directly (no GPU), the engine's media pipeline now and then
// stays paused when a media element starts: the element has fired "playing" and is not paused,
// yet shows no frame and its time stands still, for as long as nobody touches it. Pausing and
// playing the element again starts it. So a media element whose time has not moved a few seconds
// after "playing", while nothing holds it (paused, ended, seeking, a rate of zero), is paused and
// played once more, through the element's own methods, as a page's own stall check would do.
(function () {
  'use strict';
  const GRACE_MS = 3000;

  function restartIfStuck(media, startedAt) {
    if (media.paused || media.ended || media.seeking || media.playbackRate === 0) return;
    if (media.currentTime !== startedAt) return;
    media.pause();
    const played = media.play();
    if (played && typeof played.catch === 'function') played.catch(() => {});
  }

  // Media events do not bubble; a listener in the capture phase still sees every one in the document.
  document.addEventListener('playing', (event) => {
    const media = event.target;
    if (!(media instanceof HTMLMediaElement)) return;
    const startedAt = media.currentTime;
    setTimeout(() => restartIfStuck(media, startedAt), GRACE_MS);
  }, true);
})();
