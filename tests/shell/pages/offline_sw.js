// The service worker of the offline player page: keeps the page and its script, and serves them
// from its cache when the player address cannot be reached (network first, so that a fresh page
// always wins while the server is up).
const SHELL = 'offline-shell';
const SHELL_FILES = ['/', '/offline_store.js'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(SHELL).then((cache) => cache.addAll(SHELL_FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  event.respondWith(fetch(event.request).catch(async () => {
    const kept = await caches.match(event.request, {cacheName: SHELL, ignoreSearch: true});
    return kept || Response.error();
  }));
});
