"use strict";
// The signage page's script in the availability benchmark's service worker variant: registers the
// worker that serves the page and this script from its cache, and tells the benchmark, by one
// request it answers, whether a worker is active (or why none can be).
function tell(what) {
  fetch(what, { cache: "no-store" }).catch(() => {});
}

if (!("serviceWorker" in navigator)) {
  const why = window.isSecureContext ? "no navigator.serviceWorker" : "not a secure context";
  tell("/service-worker-missing?" + encodeURIComponent(why));
} else {
  navigator.serviceWorker.register("/availability-sw.js").catch((error) => {
    tell("/service-worker-failed?" + encodeURIComponent(String(error)));
  });
  navigator.serviceWorker.ready.then(() => tell("/service-worker-ready"));
}
