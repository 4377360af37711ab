// Shared by the test pages: call the shell and report what came back to the serving test server.
async function attempt(name, args) {
  try {
    return { ok: true, value: await window.glowmere.invoke(name, args) };
  } catch (error) {
    return { ok: false, value: typeof error === 'string' ? error : 'thrown: ' + error };
  }
}

async function report(base, kind, results) {
  await fetch(base + '/report/' + kind, { method: 'POST', body: JSON.stringify(results), mode: 'cors' });
}

// What a long text answer came to in the page: its length in code points and its UTF-8 digest, so
// that a report of a few bytes shows whether megabytes arrived unchanged.
async function described(answer) {
  if (!answer.ok) return answer;
  const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(answer.value));
  const sha256 = Array.from(new Uint8Array(hash), (byte) => byte.toString(16).padStart(2, '0')).join('');
  return { ok: true, points: Array.from(answer.value).length, sha256 };
}

// A raw call that bypasses window.glowmere: the page states an origin of its choosing every way
// it can (body, an Origin header that fetch must drop, a query string).
async function forged(name, claimedOrigin) {
  const url = 'glowmere-ipc://localhost/json/' + encodeURIComponent(name) + '?origin=' + encodeURIComponent(claimedOrigin);
  try {
    const response = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain', Origin: claimedOrigin },
      body: JSON.stringify({ origin: claimedOrigin, window: 'main', webview: 'main' }),
    });
    return await response.json();
  } catch (error) {
    return { ok: false, value: 'thrown: ' + error };
  }
}

// A one-record IndexedDB store: put(value) keeps it, get() reads it back (null when absent).
function idb(mode, value) {
  return new Promise((resolve) => {
    const open = indexedDB.open('glowmere-test', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => resolve('error: ' + open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', mode === 'put' ? 'readwrite' : 'readonly');
      const store = tx.objectStore('kv');
      const request = mode === 'put' ? store.put(value, 'k') : store.get('k');
      tx.oncomplete = () => resolve(mode === 'put' ? 'stored' : (request.result === undefined ? null : request.result));
      tx.onerror = () => resolve('error: ' + tx.error);
    };
  });
}
