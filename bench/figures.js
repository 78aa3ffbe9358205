'use strict';
// Summary figures shared by the window benchmarks. A sample that never came (a frame that did not
// follow within the benchmark's limit) is Infinity: it sorts last and prints as "none".

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

// Nearest rank: the smallest value with at least 90 % of the values at or below it.
function p90(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.max(0, Math.ceil(0.9 * s.length) - 1)];
}

const ms = (v) => (Number.isFinite(v) ? `${Math.round(v)} ms` : 'none');

module.exports = { median, p90, ms };
