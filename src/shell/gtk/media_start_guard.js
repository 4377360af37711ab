// Where the shell has WebKitGTK paint directly (no GPU), the engine's media pipeline now and then
// stays paused when a media element starts: the element has fired "playing" and is not paused,
// yet after its first frame shows none and its time stands still, for as long as nobody touches
// it. Pausing and playing the element again starts it. So a media element whose time has moved
// less than half a second in the few seconds after "playing", while nothing holds it (paused,
// ended, seeking, a rate of zero), is paused and played once more through its own methods, as a
// page's own stall check would do, and looked at again a few seconds later; a few times at most.
(function () {
  'use strict';
  const GRACE_MS = 3000;
  const LEAST_PROGRESS_S = 0.5;
  const TRIES = 5;
  // One watch per element: a "playing" that a restart brings must not start a second one, whose
  // restarts would come before the first one's had time to work.
  const watched = new WeakSet();

  function watch(media) {
    if (watched.has(media)) return;
    watched.add(media);
    let tries = 0;
    let from = media.currentTime;
    const look = () => {
      const held = media.paused || media.ended || media.seeking || media.playbackRate === 0;
      if (held || Math.abs(media.currentTime - from) >= LEAST_PROGRESS_S || ++tries > TRIES) {
        watched.delete(media);
        return;
      }
      media.pause();
      const played = media.play();
      if (played && typeof played.catch === 'function') played.catch(() => {});
      from = media.currentTime;
      setTimeout(look, GRACE_MS);
    };
    setTimeout(look, GRACE_MS);
  }

  // Media events do not bubble; a listener in the capture phase still sees every one in the document.
  document.addEventListener('playing', (event) => {
    if (event.target instanceof HTMLMediaElement) watch(event.target);
  }, true);
})();
