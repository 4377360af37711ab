"use strict";
// The availability benchmark's service worker: keeps the signage page and its script in a cache
// when it is installed and serves them from there first, so that the page loads while the player
// address is down or answers errors. The cache is refreshed from answers that succeed.
const CACHE = "availability";
const KEPT = ["/", "/availability-sw-page.js"];

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(KEPT))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin || !KEPT.includes(url.pathname)) return;
  event.respondWith(
    caches.open(CACHE).then((cache) =>
      cache.match(url.pathname).then((kept) => {
        const fresh = fetch(event.request)
          .then((answer) => {
            if (answer.ok) cache.put(url.pathname, answer.clone());
            return answer;
          })
          .catch((error) => {
            if (!kept) throw error;
            return kept;
          });
        return kept || fresh;
      }),
    ),
  );
});
