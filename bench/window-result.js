#!/usr/bin/env node
'use strict';
// How long the real window takes to show a large result: Python runs that print output of one
// shape each (many short lines, few long lines, one JSON line, one word without spaces of 64 KiB,
// 128 KiB or 1 MiB), started with the Execute button, timed in the page from the moment the
// finished record arrives (the answer of the page's GET of the run) to the next painted frame.
//
//   QUARN_APP=build/bench/apps/desktop/quarn-desktop node bench/window-result.js \
//     [--launches 3] [--runs 5] [--shapes short,long,json,word64,word128,word1m] [--limit 60]
//
// Per run it takes, from the record's arrival: the end of the rendering update of the next frame
// (a task posted from that frame's animation-frame callback runs once its layout and paint are
// done) and the start of the frame after it (a second animation-frame callback). It also takes the
// time from the Execute click to the record's arrival, and checks that the output pane holds the
// whole standard output. A run whose frame has not come --limit seconds after the click counts as
// none and ends its launch (the page may never recover).

const path = require('node:path');
const { createRequire } = require('node:module');

const E2E = path.join(__dirname, '..', 'tests', 'e2e');
const { By } = createRequire(path.join(E2E, 'package.json'))('selenium-webdriver');
const { launchApp } = require(path.join(E2E, 'lib', 'app.js'));
const P = require(path.join(E2E, 'fixtures', 'run', 'page.js'));
const { median, p90, ms } = require('./figures.js');

const CAP = 1048576;
// [name, what it prints, Python program, whether the cap cuts it]
const SHAPES = [
  // 44 bytes a line: the cap ends it after about 23,800 lines.
  ['short', 'many short lines (44 B each) to the cap',
    'for i in range(10 ** 6):\n    print(f"line {i:06d} " + "x" * 31)\n', true],
  // 1,200 bytes a line: the cap ends it after 873 lines.
  ['long', 'few long lines (1.2 KB each, 900 of them) to the cap',
    'words = "lorem ipsum dolor sit amet, " * 43\nfor i in range(900):\n    print(f"row {i:03d} " + words[:1191])\n', true],
  ['json', 'one JSON line to the cap',
    'import json\nprint(json.dumps([{"id": i, "name": f"item {i}", "tags": ["a", "b"], "score": i * 1.5} for i in range(20000)]))\n', true],
  ['word64', 'one word of 64 KiB', 'print("x" * 65536)\n', false],
  ['word128', 'one word of 128 KiB', 'print("x" * 131072)\n', false],
  ['word1m', 'one word of 1 MiB to the cap', 'print("x" * 1048576)\n', true],
];

function options(argv) {
  const out = { launches: 3, runs: 5, limit: 60, shapes: SHAPES.map((s) => s[0]) };
  for (let i = 0; i < argv.length; i += 1) {
    const m = /^--(launches|runs|limit|shapes)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new Error(`unknown argument ${argv[i]} (known: --launches N, --runs N, --limit S, --shapes a,b)`);
    const text = m[2] !== undefined ? m[2] : argv[++i];
    if (m[1] === 'shapes') {
      out.shapes = String(text).split(',').filter(Boolean);
      const bad = out.shapes.filter((n) => !SHAPES.some((s) => s[0] === n));
      if (bad.length || !out.shapes.length) throw new Error(`--shapes takes names from ${SHAPES.map((s) => s[0]).join(',')}, not ${text}`);
      continue;
    }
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
  if (!t) return null;
  if (t.nextFrame === undefined) return { waiting: performance.now() - t.arrived };
  const out = document.querySelector('[data-quarn-ide] [data-role="output"]');
  const text = out.textContent;
  return { arrived: t.arrived, painted: t.painted - t.arrived, nextFrame: t.nextFrame - t.arrived,
    request: t.arrived - t.sent, bytes: t.stdout.length, lines: t.stdout.split('\\n').length - 1,
    truncated: t.truncated, whole: text.includes(t.stdout) };
`;

// Asks the page until the run's frames have come. A page that is busy laying out answers no
// script until it is done, and the driver answers nothing else meanwhile, so the limit is kept by
// the clock here, from the click: null when it passed.
async function waitShown(d, before, clickedAt, limitMs) {
  const ask = (script) => {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, Math.max(0, clickedAt + limitMs - Date.now()), undefined); });
    return Promise.race([d.executeScript(script), late]).finally(() => clearTimeout(timer));
  };
  for (;;) {
    const n = await ask('return window.__resultTimes.length;');
    const s = n !== undefined && n > before ? await ask(LAST) : null;
    if (s && s.waiting === undefined) return s;
    if (n === undefined || s === undefined || Date.now() - clickedAt > limitMs) return null;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// One launch, one shape: runs until done or until a frame does not come within the limit.
async function launchOnce(shape, runs, limitMs) {
  const [, , program, capped] = shape;
  const app = await launchApp();
  const d = app.driver;
  const samples = [];
  try {
    await P.waitReady(d);
    await P.seedWorkspace(d, 'python', { files: [{ name: 'main.py', content: program }], active: 'main.py' });
    const hooked = await d.executeScript(HOOK);
    if (hooked !== 'ok') throw new Error(hooked);
    for (let i = 0; i < runs; i += 1) {
      const before = await d.executeScript('return window.__resultTimes.length;');
      await d.findElement(By.css('[data-quarn-ide] [data-role="run"]')).click();
      const s = await waitShown(d, before, Date.now(), limitMs);
      if (!s) {
        samples.push({ painted: Infinity, nextFrame: Infinity, request: NaN });
        // The session answers nothing while the page is stuck: end the window first.
        if (app.pid) process.kill(app.pid, 'SIGKILL');
        break;
      }
      if (s.truncated !== capped || !s.whole || (capped && s.bytes < CAP - 4)) {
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
  const { launches, runs, limit, shapes } = options(process.argv.slice(2));
  const lines = [];
  for (const name of shapes) {
    const shape = SHAPES.find((s) => s[0] === name);
    const all = [];
    for (let i = 0; i < launches; i += 1) {
      const samples = await launchOnce(shape, runs, limit * 1000);
      all.push(...samples);
      const done = samples.filter((s) => Number.isFinite(s.painted));
      console.log(`${name} launch ${i + 1}/${launches}: ` + samples.map((s) => ms(s.painted)).join(', ') +
        (done.length ? ` (${done[0].bytes} characters, ${done[0].lines} line breaks)` : ''));
    }
    const requests = all.map((s) => s.request).filter(Number.isFinite);
    lines.push('',
      `${shape[1]}: ${all.length} runs (${launches} launches x up to ${runs}), through the Execute button`,
      `  ${''.padEnd(52)}${'median'.padStart(10)}${'p90'.padStart(10)}${'max'.padStart(10)}`,
      row('record arrived -> next frame laid out and painted', all.map((s) => s.painted)),
      row('record arrived -> the frame after it begins', all.map((s) => s.nextFrame)));
    if (requests.length) lines.push(row('Execute click -> record arrived', requests));
  }
  if (lines.some((l) => l.includes(ms(Infinity)))) lines.push('', `${ms(Infinity)}: no frame within ${limit} s of the Execute click`);
  console.log(lines.join('\n'));
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exitCode = 1;
});
