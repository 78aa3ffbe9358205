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
      assert.deepEqual(fs.readdirSync(root), ['.removed'], 'the run removed its own folder');
      assert.ok(await becomesEmpty(path.join(root, '.removed')), 'and the emptied folder after it');
    } finally {
      await app.quit();
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });

  test('what a killed program set aside goes at the next start, and nothing else', async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-tmp-'));
    const root = path.join(tmp, 'quarn-desktop');
    const aside = path.join(root, '.removed');
    let app = await launchApp({ env: { TMPDIR: tmp } });
    try {
      // A burst of runs, and the program killed while they are being removed.
      await app.driver.executeScript(
        'const body = JSON.stringify({ language: "bash", files: [{ name: "main.sh", content: "echo hi" }] });' +
        'for (let i = 0; i < 200; i++) window.__QUARN_NATIVE__.api("/executions", { method: "POST", body }).catch(() => {});');
      const until = Date.now() + 20000;
      while (!(fs.existsSync(aside) && fs.readdirSync(aside).length > 0) && Date.now() < until) {
        await new Promise((r) => setTimeout(r, 2));
      }
      process.kill(app.pid, 'SIGKILL');
      await app.quit();
      // What such a kill can leave, made certain: emptied folders set aside, one written into again.
      fs.mkdirSync(path.join(aside, '018f0c7e-0000-7000-8000-00000000000a'), { recursive: true });
      fs.mkdirSync(path.join(aside, '018f0c7e-0000-7000-8000-00000000000b', 'late'), { recursive: true });
      fs.writeFileSync(path.join(aside, '018f0c7e-0000-7000-8000-00000000000b', 'late', 'out.txt'), 'late');
      const running = path.join(root, '018f0c7e-0000-7000-8000-00000000000c');
      fs.mkdirSync(running);
      fs.writeFileSync(path.join(running, 'main.sh'), 'echo hi');
      fs.mkdirSync(path.join(root, '.kept'));

      app = await launchApp({ env: { TMPDIR: tmp } });
      assert.ok(await becomesEmpty(aside), `left after the start: ${fs.readdirSync(aside)}`);
      assert.equal(fs.readFileSync(path.join(running, 'main.sh'), 'utf8'), 'echo hi', 'a job folder is not set aside');
      assert.ok(fs.existsSync(path.join(root, '.kept')));
    } finally {
      await app.quit();
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });
});

// Waits (at most 10 s) for `dir` to hold nothing.
async function becomesEmpty(dir) {
  const until = Date.now() + 10000;
  while (fs.readdirSync(dir).length > 0) {
    if (Date.now() >= until) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}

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
