// The player page of the storage cases: keeps content in Cache Storage in large entries, reads back
// what an earlier run kept, and reports both to the test's report origin (reachable when the player
// address is not). What to do comes from that origin too: GET <report>/config gives
// { store_bytes, entry_bytes } (store_bytes 0: only read; a huge one: store until refused).
const CONTENT = 'offline-content';

async function offlineStore(report) {
  const post = (kind, body) => fetch(report + '/report/' + kind, {method: 'POST', body: JSON.stringify(body)});
  const estimate = async () => {
    if (!navigator.storage || !navigator.storage.estimate) return null;
    const {quota, usage} = await navigator.storage.estimate();
    return {quota, usage};
  };
  try {
    await post('loaded', {controlled: !!navigator.serviceWorker.controller});
    await navigator.serviceWorker.register('/offline_sw.js', {scope: '/'});
    await navigator.serviceWorker.ready;
    const config = await (await fetch(report + '/config', {cache: 'no-store'})).json();
    const cache = await caches.open(CONTENT);

    // What an earlier run kept: every entry whole, its bytes as written.
    const started = performance.now();
    const keys = await cache.keys();
    let readable = 0;
    for (const request of keys) {
      const index = Number(new URL(request.url).pathname.split('/').pop());
      const response = await cache.match(request);
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (bytes.length === config.entry_bytes && bytes[0] === (index & 255) && bytes[bytes.length - 1] === (index & 255)) {
        ++readable;
      }
    }
    await post('read', {entries: keys.length, readable, ms: performance.now() - started,
                        controlled: !!navigator.serviceWorker.controller, estimate: await estimate()});
    if (!config.store_bytes || keys.length) return;

    const persisted = navigator.storage && navigator.storage.persist ? await navigator.storage.persist() : 'absent';
    const writing = performance.now();
    let stored = 0;
    let failure = null;
    for (let index = 0; stored + config.entry_bytes <= config.store_bytes; ++index) {
      const body = new Uint8Array(config.entry_bytes).fill(index & 255);
      try {
        await cache.put('/content/' + index, new Response(body, {headers: {'Content-Type': 'application/octet-stream'}}));
      } catch (error) {
        failure = {name: error.name, message: String(error.message)};
        break;
      }
      stored += config.entry_bytes;
    }
    await post('stored', {bytes: stored, entries: stored / config.entry_bytes, failure, persisted,
                          ms: performance.now() - writing, estimate: await estimate()});
  } catch (error) {
    await post('failed', {name: error.name, message: String(error.message)});
  }
}
