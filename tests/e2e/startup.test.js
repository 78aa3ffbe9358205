'use strict';
// Start-up and logging, read from the real program's output.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launchApp } = require('./lib/app.js');

const ESC = '\u001b';
const stripColours = (text) => text.replace(/\u001b\[[0-9;]*m/g, '');
const TIME = '\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z';
const RUN_FINISHED = new RegExp(`^${TIME}  INFO quarn_desktop: run finished execution_id=[0-9a-f-]{36} language=python verdict=\\S+ ms=\\d+$`, 'm');
const PHASE_FINISHED = new RegExp(`^${TIME} DEBUG quarn_sandbox::phases: phase finished execution_id=[0-9a-f-]{36} phase=Run `, 'm');

async function runPython(app) {
  const body = JSON.stringify({ language: 'python', files: [{ name: 'main.py', content: 'print(6 * 7)' }] });
  const record = await app.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
    'window.__QUARN_NATIVE__.api("/executions", { method: "POST", body: arguments[0] })' +
    '.then(done, (e) => done({ failed: e.message }));', body);
  assert.equal(record.stdout, '42\n', JSON.stringify(record));
  // The line is written before the answer leaves the task; give the stream a moment anyway.
  await app.driver.sleep(100);
}

// Each case: the environment, then what the output of a start and one run must show.
const cases = [
  {
    name: 'filter unset: INFO of quarn_desktop, not DEBUG of the phases, in colour',
    env: { QUARN_LOG: null, NO_COLOR: null },
    check(out) {
      assert.match(stripColours(out), RUN_FINISHED);
      assert.doesNotMatch(out, /phase finished/);
      assert.ok(out.includes(ESC), 'colour codes');
    },
  },
  {
    name: 'a target directive: only what it enables',
    env: { QUARN_LOG: 'quarn_sandbox::phases=debug', NO_COLOR: '1' },
    check(out) {
      assert.match(out, PHASE_FINISHED);
      assert.doesNotMatch(out, /run finished/);
      for (const line of out.split('\n').filter(Boolean)) assert.match(line, / quarn_sandbox::phases: /, line);
    },
  },
  {
    name: 'a filter that does not parse: "info", and not a word about it',
    env: { QUARN_LOG: 'quarn_desktop=loud,[', NO_COLOR: '1' },
    check(out) {
      assert.match(out, RUN_FINISHED);
      assert.doesNotMatch(out, /phase finished/);
      assert.doesNotMatch(out, /loud|filter|QUARN_LOG/i);
    },
  },
  {
    name: 'an empty filter: no line at all',
    env: { QUARN_LOG: '', NO_COLOR: null },
    check(out) {
      assert.equal(out, '');
    },
  },
  {
    name: 'NO_COLOR set: no escape code anywhere',
    env: { QUARN_LOG: 'info', NO_COLOR: '1' },
    check(out) {
      assert.match(out, RUN_FINISHED);
      assert.ok(!out.includes(ESC), out);
    },
  },
  {
    name: 'NO_COLOR empty: colours stay on',
    env: { QUARN_LOG: 'info', NO_COLOR: '' },
    check(out) {
      assert.match(stripColours(out), RUN_FINISHED);
      assert.ok(out.includes(ESC));
    },
  },
  {
    name: 'GLib\'s own messages under their log domain',
    env: { QUARN_LOG: 'GLib-GIO=debug', NO_COLOR: '1' },
    check(out) {
      assert.match(out, new RegExp(`^${TIME} DEBUG GLib-GIO: `, 'm'));
      for (const line of out.split('\n').filter(Boolean)) assert.match(line, / GLib-GIO: /, line);
    },
  },
];

describe('log output of the program', () => {
  for (const c of cases) {
    test(c.name, async () => {
      const app = await launchApp({ env: c.env });
      try {
        await runPython(app);
        c.check(app.logs());
      } finally {
        await app.quit();
      }
    });
  }
});

describe('the job root', () => {
  test('comes from TMPDIR and is left to the first run to create', async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-tmp-'));
    const root = path.join(tmp, 'quarn-desktop');
    const app = await launchApp({ env: { TMPDIR: tmp } });
    try {
      assert.equal(fs.existsSync(root), false, 'start-up created the job root');
      await runPython(app);
      assert.equal(fs.statSync(root).isDirectory(), true);
      assert.deepEqual(fs.readdirSync(root), [], 'the run removed its own folder');
    } finally {
      await app.quit();
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });
});

describe('without a display', () => {
  test('ends with 101 and names the failure, before any window', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = spawnSync(process.env.QUARN_APP, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(result.status, 101, result.stderr);
    assert.match(result.stderr, /^error while running Quarn Desktop: /);
  });
});
