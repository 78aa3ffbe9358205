#!/usr/bin/env node
'use strict';
// Start-up time and memory of the real window, launched through the window test kit: each launch
// gets a fresh data folder, so every start is a first start (no stored settings or drafts).
//
//   QUARN_APP=build/bench/apps/desktop/quarn-desktop node bench/window-startup.js [--launches 10] [--runs 20]
//
// Times are taken against the kernel's start time of the application process (10 ms resolution)
// and the page's own navigation timing; memory is VmRSS summed over the application and every
// process below it (the WebKit web and network processes).

const fs = require('node:fs');
const path = require('node:path');
const { createRequire } = require('node:module');
const { execFileSync } = require('node:child_process');

const E2E = path.join(__dirname, '..', 'tests', 'e2e');
const { By } = createRequire(path.join(E2E, 'package.json'))('selenium-webdriver');
const { launchApp } = require(path.join(E2E, 'lib', 'app.js'));
const P = require(path.join(E2E, 'fixtures', 'run', 'page.js'));
const { median, p90, ms } = require('./figures.js');

const READY_WAIT_MS = 30000;
const EXPECTED_OUTPUT = 'stdout\nHello, world!\n';

function options(argv) {
  const out = { launches: 10, runs: 20 };
  for (let i = 0; i < argv.length; i += 1) {
    const m = /^--(launches|runs)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new Error(`unknown argument ${argv[i]} (known: --launches N, --runs N)`);
    const text = m[2] !== undefined ? m[2] : argv[++i];
    const n = Number(text);
    if (!Number.isInteger(n) || n < (m[1] === 'launches' ? 1 : 0)) throw new Error(`--${m[1]} needs a whole number, not ${text}`);
    out[m[1]] = n;
  }
  return out;
}

// ---- /proc ----

const TICKS_PER_S = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function statFields(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The command name may hold spaces and parentheses: the fields start after its last ')'.
  const close = text.lastIndexOf(')');
  return { comm: text.slice(text.indexOf('(') + 1, close), rest: text.slice(close + 2).trim().split(' ') };
}

// /proc/uptime counts in hundredths of a second: read it at the moment it steps, so that the
// wall-clock time of boot is known to well under a millisecond.
function bootEpochMs() {
  const read = () => Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const first = read();
  let now;
  let up;
  do {
    up = read();
    now = Date.now();
  } while (up === first);
  return now - up * 1000;
}

// The wall-clock time at which the process began (its fork, 10 ms resolution).
function processStartEpochMs(pid) {
  const ticks = Number(statFields(pid).rest[19]); // field 22, starttime
  return bootEpochMs() + (ticks * 1000) / TICKS_PER_S;
}

// The process and all of its descendants, found through the parent links of /proc/<pid>/stat.
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let fields;
    try {
      fields = statFields(entry);
    } catch {
      continue; // ended meanwhile
    }
    const ppid = Number(fields.rest[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push({ pid: Number(entry), comm: fields.comm });
  }
  const out = [{ pid: root, comm: statFields(root).comm }];
  for (let i = 0; i < out.length; i += 1) out.push(...(children.get(out[i].pid) || []));
  return out;
}

function rssKiB(pid) {
  try {
    const m = /^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0; // ended between the listing and the read
  }
}

// Resident memory by process name, plus the total, in KiB.
function memory(root) {
  const byName = {};
  let total = 0;
  for (const { pid, comm } of processTree(root)) {
    const kib = rssKiB(pid);
    byName[comm] = (byName[comm] || 0) + kib;
    total += kib;
  }
  return { total, byName };
}

// ---- the page ----

// Resolves when the status pill and the footer show the ready state with the editor in place,
// timed in the page the moment the change lands. If the page was ready before this was set up,
// the time is only an upper bound and `late` says so.
const WATCH_READY = `
  const done = arguments[arguments.length - 1];
  const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
  const ready = () => q('status').textContent === 'ready' && q('foot-status').textContent === 'Ready'
    && !!q('editor').querySelector('.monaco-editor');
  // Milliseconds from navigation start. The engine leaves the legacy response fields at zero for
  // a page of the application's own scheme, so the navigation entry gives them; the parser start
  // exists only in the legacy table.
  const report = (late) => {
    const legacy = performance.timing;
    const nav = performance.getEntriesByType('navigation')[0];
    const at = (key) => (nav ? nav[key] : legacy[key] - legacy.navigationStart);
    done({
      late,
      navigationStart: performance.timeOrigin,
      ready: performance.now(),
      responseEnd: at('responseEnd'),
      domLoading: legacy.domLoading - legacy.navigationStart,
      domInteractive: at('domInteractive'),
      domContentLoadedEventEnd: at('domContentLoadedEventEnd'),
      loadEventEnd: at('loadEventEnd'),
    });
  };
  const failed = () => q('status').textContent === 'editor failed';
  if (ready()) return report(true);
  if (failed()) return done({ failed: q('output').textContent });
  const watch = new MutationObserver(() => {
    if (ready()) { watch.disconnect(); report(false); }
    else if (failed()) { watch.disconnect(); done({ failed: q('output').textContent }); }
  });
  watch.observe(document.querySelector('[data-quarn-ide]'),
    { subtree: true, childList: true, characterData: true, attributes: true });
`;

async function runPython(driver, runs) {
  await P.dismissWelcome(driver);
  await driver.wait(async () => !(await P.snapshot(driver)).runDisabled, P.WAIT_MS, 'Execute stayed off');
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const before = Date.now();
    await driver.findElement(By.css('[data-quarn-ide] [data-role="run"]')).click();
    const s = await P.waitRunEnd(driver);
    times.push(Date.now() - before);
    if (s.label !== 'completed' || s.output !== EXPECTED_OUTPUT) {
      throw new Error(`run ${i + 1} ended as ${JSON.stringify(s.label)} with ${JSON.stringify(s.output)}`);
    }
  }
  return times;
}

async function launchOnce(runs) {
  const app = await launchApp();
  try {
    if (!app.pid) throw new Error('the kit did not learn the application process id');
    const started = processStartEpochMs(app.pid);
    await app.driver.manage().setTimeouts({ script: READY_WAIT_MS });
    const page = await app.driver.executeAsyncScript(WATCH_READY);
    if (page.failed !== undefined) throw new Error(`the editor did not load: ${page.failed}`);
    const fromStart = (sinceNavigation) => page.navigationStart + sinceNavigation - started;
    const sample = {
      late: page.late,
      fromStart: {
        navigation: fromStart(0),
        firstScript: fromStart(page.domLoading),
        domContentLoaded: fromStart(page.domContentLoadedEventEnd),
        load: fromStart(page.loadEventEnd),
        ready: fromStart(page.ready),
      },
      fromNavigation: {
        responseEnd: page.responseEnd,
        firstScript: page.domLoading,
        domInteractive: page.domInteractive,
        domContentLoaded: page.domContentLoadedEventEnd,
        load: page.loadEventEnd,
        ready: page.ready,
      },
      rssReady: memory(app.pid),
    };
    sample.runMs = runs > 0 ? await runPython(app.driver, runs) : [];
    sample.rssAfterRuns = memory(app.pid);
    return sample;
  } catch (err) {
    err.message += '\napplication output:\n' + app.logs().slice(-4000);
    throw err;
  } finally {
    await app.quit();
  }
}

// ---- figures ----

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

function row(label, values, unit) {
  return `  ${label.padEnd(44)}${unit(median(values)).padStart(12)}${unit(p90(values)).padStart(12)}`;
}

function memoryRows(label, samples) {
  const names = [...new Set(samples.flatMap((s) => Object.keys(s.byName)))].sort();
  return [
    row(label, samples.map((s) => s.total), mib),
    ...names.map((n) => row('  ' + n, samples.map((s) => s.byName[n] || 0), mib)),
  ];
}

async function main() {
  const { launches, runs } = options(process.argv.slice(2));
  const samples = [];
  for (let i = 0; i < launches; i += 1) {
    const s = await launchOnce(runs);
    samples.push(s);
    console.log(`launch ${i + 1}/${launches}: ready ${ms(s.fromStart.ready)} after process start` +
      `${s.late ? ' (ready before it was watched: upper bound)' : ''}, RSS ${mib(s.rssReady.total)} ready, ` +
      `${mib(s.rssAfterRuns.total)} after ${runs} runs`);
  }

  const all = (pick) => samples.map(pick);
  const lines = [
    '',
    `${launches} launches, fresh data folder each; ${runs} Python runs through Execute per launch`,
    `  ${''.padEnd(44)}${'median'.padStart(12)}${'p90'.padStart(12)}`,
    'from process start',
    row('navigation start', all((s) => s.fromStart.navigation), ms),
    row('first page script (parser start)', all((s) => s.fromStart.firstScript), ms),
    row('DOMContentLoaded end', all((s) => s.fromStart.domContentLoaded), ms),
    row('load end', all((s) => s.fromStart.load), ms),
    row('IDE ready (checked editor load done)', all((s) => s.fromStart.ready), ms),
    'from navigation start',
    row('response end', all((s) => s.fromNavigation.responseEnd), ms),
    row('first page script (parser start)', all((s) => s.fromNavigation.firstScript), ms),
    row('DOM interactive', all((s) => s.fromNavigation.domInteractive), ms),
    row('DOMContentLoaded end', all((s) => s.fromNavigation.domContentLoaded), ms),
    row('load end', all((s) => s.fromNavigation.load), ms),
    row('IDE ready', all((s) => s.fromNavigation.ready), ms),
  ];
  if (runs > 0) {
    lines.push('runs', row('Execute click to result shown (polled)', samples.flatMap((s) => s.runMs), ms));
  }
  lines.push('resident memory (VmRSS, application and its child processes)',
    ...memoryRows('once ready', all((s) => s.rssReady)));
  if (runs > 0) lines.push(...memoryRows(`after ${runs} runs`, all((s) => s.rssAfterRuns)));
  const late = samples.filter((s) => s.late).length;
  if (late) lines.push(`note: ${late} launch(es) were ready before the page was watched; their ready times are upper bounds`);
  console.log(lines.join('\n'));
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exitCode = 1;
});
