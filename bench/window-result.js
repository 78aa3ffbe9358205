#!/usr/bin/env node
'use strict';
// How long the real window takes to show a result at the output cap: a Python run that prints
// until the 1 MiB cap stops it (about 24,000 lines), started with the Execute button, timed in the
// page from the moment the finished record arrives (the answer of the page's GET of the run) to
// the next painted frame.
//
//   QUARN_APP=build/bench/apps/desktop/quarn-desktop node bench/window-result.js [--launches 3] [--runs 5]
//
// Per run it takes, from the record's arrival: the end of the rendering update of the next frame
// (a task posted from that frame's animation-frame callback runs once its layout and paint are
// done) and the start of the frame after it (a second animation-frame callback). It also takes the
// time from the Execute click to the record's arrival, and checks that the output pane holds the
// whole standard output.

const path = require('node:path');
const { createRequire } = require('node:module');

const E2E = path.join(__dirname, '..', 'tests', 'e2e');
const { By } = createRequire(path.join(E2E, 'package.json'))('selenium-webdriver');
const { launchApp } = require(path.join(E2E, 'lib', 'app.js'));
const P = require(path.join(E2E, 'fixtures', 'run', 'page.js'));
const { median, p90, ms } = require('./figures.js');

// 44 bytes a line: the cap of 1048576 bytes ends it after about 23,800 lines.
const PROGRAM = 'for i in range(10 ** 6):\n    print(f"line {i:06d} " + "x" * 31)\n';
const WAIT_MS = 60000;

function options(argv) {
  const out = { launches: 3, runs: 5 };
  for (let i = 0; i < argv.length; i += 1) {
    const m = /^--(launches|runs)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new Error(`unknown argument ${argv[i]} (known: --launches N, --runs N)`);
    const text = m[2] !== undefined ? m[2] : argv[++i];
    const n = Number(text);
    if (!Number.isInteger(n) || n < 1) throw new Error(`--${m[1]} needs a whole number above 0, not ${text}`);
    out[m[1]] = n;
  }
  return out;
}

// Wraps the bridge's api so that each final record of a GET on one run is stamped as it reaches
// the page, before the page's own code goes on with it.
const HOOK = `
  const nat = window.__QUARN_NATIVE__;
  if (!nat) return 'no bridge object';
  const real = nat.api;
  window.__resultTimes = [];
  nat.api = function (path, init) {
    const answer = real.call(nat, path, init);
    const get = !init || !init.method || init.method === 'GET';
    if (!get || !/^\\/executions\\/[^/]+$/.test(path)) return answer;
    return answer.then((ex) => {
      if (ex && ex.status !== 'queued' && ex.status !== 'running') {
        const t = { arrived: performance.now(), sent: window.__clickedAt, stdout: ex.stdout || '', truncated: ex.output_truncated };
        window.__resultTimes.push(t);
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => { t.painted = performance.now(); };
          ch.port2.postMessage(0);
          requestAnimationFrame(() => { t.nextFrame = performance.now(); });
        });
      }
      return ex;
    });
  };
  document.querySelector('[data-quarn-ide] [data-role="run"]').addEventListener('click', () => {
    window.__clickedAt = performance.now();
  }, true);
  return 'ok';
`;

const LAST = `
  const t = window.__resultTimes[window.__resultTimes.length - 1];
  if (!t || t.nextFrame === undefined) return null;
  const out = document.querySelector('[data-quarn-ide] [data-role="output"]');
  const text = out.textContent;
  return { arrived: t.arrived, painted: t.painted - t.arrived, nextFrame: t.nextFrame - t.arrived,
    request: t.arrived - t.sent, bytes: t.stdout.length, lines: t.stdout.split('\\n').length - 1,
    truncated: t.truncated, whole: text.includes(t.stdout) };
`;

async function launchOnce(runs) {
  const app = await launchApp();
  const d = app.driver;
  try {
    await P.waitReady(d);
    await P.seedWorkspace(d, 'python', { files: [{ name: 'main.py', content: PROGRAM }], active: 'main.py' });
    const hooked = await d.executeScript(HOOK);
    if (hooked !== 'ok') throw new Error(hooked);
    const samples = [];
    for (let i = 0; i < runs; i += 1) {
      const before = await d.executeScript('return window.__resultTimes.length;');
      await d.findElement(By.css('[data-quarn-ide] [data-role="run"]')).click();
      let s = null;
      await d.wait(async () => {
        const n = await d.executeScript('return window.__resultTimes.length;');
        if (n <= before) return false;
        s = await d.executeScript(LAST);
        return s !== null;
      }, WAIT_MS, 'no result arrived');
      if (!s.truncated || !s.whole || s.bytes < 1000000) {
        throw new Error(`run ${i + 1}: ${s.bytes} bytes, truncated ${s.truncated}, whole output shown ${s.whole}`);
      }
      samples.push(s);
      await P.waitRunEnd(d);
    }
    return samples;
  } catch (err) {
    err.message += '\napplication output:\n' + app.logs().slice(-4000);
    throw err;
  } finally {
    await app.quit();
  }
}

const row = (label, values) => `  ${label.padEnd(52)}${ms(median(values)).padStart(10)}${ms(p90(values)).padStart(10)}${ms(Math.max(...values)).padStart(10)}`;

async function main() {
  const { launches, runs } = options(process.argv.slice(2));
  const all = [];
  for (let i = 0; i < launches; i += 1) {
    const samples = await launchOnce(runs);
    all.push(...samples);
    console.log(`launch ${i + 1}/${launches}: ` + samples.map((s) => ms(s.painted)).join(', ') +
      ` (${samples[0].bytes} bytes, ${samples[0].lines} lines)`);
  }
  console.log([
    '',
    `${all.length} capped Python runs (${launches} launches x ${runs}), through the Execute button`,
    `  ${''.padEnd(52)}${'median'.padStart(10)}${'p90'.padStart(10)}${'max'.padStart(10)}`,
    row('record arrived -> next frame laid out and painted', all.map((s) => s.painted)),
    row('record arrived -> the frame after it begins', all.map((s) => s.nextFrame)),
    row('Execute click -> record arrived', all.map((s) => s.request)),
  ].join('\n'));
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exitCode = 1;
});
