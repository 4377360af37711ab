"use strict";
// A signage page that leaks, as the availability benchmark's memory fault serves it: from
// leakPlan.from until leakPlan.until (milliseconds since the epoch) it keeps leakPlan.rate bytes a
// second more, every byte written so that the memory is really the process's, and it keeps
// touching what it already holds (one byte per page of one earlier block per step), as a page that
// reads its leaked data again does. After leakPlan.until it lets everything go. The benchmark
// writes leakPlan into the page before this script (bench/availability.py).
(() => {
  const plan = window.leakPlan;
  const step = 100;
  const kept = [];
  let touched = 0;
  const timer = setInterval(() => {
    const now = Date.now();
    if (now >= plan.until) {
      kept.length = 0;
      clearInterval(timer);
      return;
    }
    if (now < plan.from) return;
    const block = new Uint8Array(Math.round((plan.rate * step) / 1000));
    block.fill((kept.length % 251) + 1);
    kept.push(block);
    const earlier = kept[touched++ % kept.length];
    for (let i = 0; i < earlier.length; i += 4096) earlier[i] ^= 1;
  }, step);
})();
