'use strict';
// The default build's editor: the package built into the program and served from its own origin.
// The window starts with no editor server anywhere; all of its network goes to a stand-in that
// takes every connection and never answers, as a network that drops everything does, so a page
// that waited for the font service (or for anything else outside) would hang here.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const { launchApp, APP_ORIGIN } = require('./lib/app');
const P = require('./fixtures/run/page.js');

const SHOTS = path.join(__dirname, 'artifacts', 'builtin-editor');
const DIGESTS = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'config', 'editor-file-digests.json'), 'utf8'));
const BASE = APP_ORIGIN + '/npm/monaco-editor@0.52.2/min/vs/';
const LOAD_FAILURE = 'Could not load the editor. Check your connection and reload.';

function program(name) {
  const file = process.env[name];
  if (!file) throw new Error(`${name} is not set: it names the test build that carries the editor package`);
  return file;
}

// The window's secure network goes to a proxy that takes every connection and never answers
// (the font service is the only secure address the page asks for): it waits there for ever.
async function silentNetwork() {
  const sockets = new Set();
  let taken = 0;
  const server = net.createServer((socket) => {
    taken += 1;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    proxy: { proxyType: 'manual', sslProxy: `127.0.0.1:${server.address().port}` },
    taken: () => taken,
    waiting: () => sockets.size,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}

async function withFailureShot(app, name, fn) {
  try {
    await fn();
  } catch (err) {
    await app.screenshot(path.join(SHOTS, `failure-${name}.png`)).catch(() => {});
    err.message += '\napplication output:\n' + app.logs().slice(-4000);
    throw err;
  }
}

describe('the built-in editor, with no network', () => {
  let net0;
  let app;
  before(async () => {
    net0 = await silentNetwork();
    app = await launchApp({ app: program('QUARN_APP_BUILTIN'), proxy: net0.proxy, pageLoad: 'none' });
  });
  after(async () => {
    if (app) await app.quit();
    if (net0) await net0.close();
  });

  test('loads, takes a typed program and runs it', async () => {
    const d = app.driver;
    await withFailureShot(app, 'run', async () => {
      await P.waitReady(d);
      await P.dismissWelcome(d);
      // The loader's own stylesheet link names where the package came from.
      const css = await d.executeScript(
        'return Array.from(document.querySelectorAll("link[rel=stylesheet]"), (l) => l.href).filter((h) => h.includes("/npm/"));');
      assert.deepEqual(css, [BASE + 'editor/editor.main.css']);

      await d.executeScript('monaco.editor.getEditors()[0].focus();');
      await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
      await d.actions().sendKeys('n = 6 * 7', Key.ENTER, 'print(f"built in {n}")').perform();
      const typed = 'n = 6 * 7\nprint(f"built in {n}")';
      await d.wait(async () => (await d.executeScript('return monaco.editor.getEditors()[0].getValue();')) === typed,
        20000, 'the typed program did not reach the editor');

      await app.pointerClick('[data-quarn-ide] [data-role="run"]');
      await d.wait(async () => (await P.snapshot(d)).log.length > 0, 60000, 'the run did not start');
      const end = await P.waitRunEnd(d, 60000);
      assert.equal(end.label, 'completed');
      assert.match(end.output, /built in 42/);
      // All of that while the font service had not answered.
      assert.ok(net0.taken() > 0 && net0.waiting() > 0, 'the page asked the font service, which still has not answered');
    });
  });

  test('looks right in both palettes with the fallback fonts', async () => {
    const d = app.driver;
    await withFailureShot(app, 'palettes', async () => {
      const faces = await d.executeScript('return [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family);');
      assert.deepEqual(faces.filter((f) => /Plex/.test(f)), [], 'no web font arrived');
      const pageTheme = () => d.executeScript('return document.documentElement.getAttribute("data-theme");');
      for (const theme of ['light', 'dark']) {
        // With no stored choice the first press picks the palette opposite the system's.
        for (let presses = 0; presses < 2 && (await pageTheme()) !== theme; presses += 1) {
          const was = await pageTheme();
          await app.pointerClick('[data-quarn-ide] [data-role="theme"]');
          await d.wait(async () => (await pageTheme()) !== was, 20000, 'the theme button did nothing');
        }
        assert.equal(await pageTheme(), theme);
        const editorBg = await d.executeScript(
          'return getComputedStyle(document.querySelector(\'[data-role="editor"] .monaco-editor-background\')).backgroundColor;');
        assert.equal(editorBg, theme === 'light' ? 'rgb(255, 255, 255)' : 'rgb(26, 25, 23)');
        await app.screenshot(path.join(SHOTS, `${theme}.png`));
      }
    });
  });

  test('answers package addresses from its own table, and nothing else under /npm/', async () => {
    const d = app.driver;
    const answers = await d.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');
      Promise.all(arguments[0].map((u) => fetch(u).then(async (r) => {
        const bytes = await r.arrayBuffer();
        const digest = hex(await crypto.subtle.digest('SHA-256', bytes));
        return [u, r.status, r.headers.get('content-type'), digest, bytes.byteLength];
      }, (e) => [u, 'failed', String(e)]))).then(done);`, [
      BASE + 'loader.js',
      BASE + 'loader.js?v=1',
      BASE + 'editor/editor.main.css',
      BASE + 'base/browser/ui/codicons/codicon/codicon.ttf',
      BASE + 'basic-languages/python/python.js',
      BASE + 'nothing.js',
      BASE + 'Loader.js',
      APP_ORIGIN + '/npm/monaco-editor@0.52.1/min/vs/loader.js',
      APP_ORIGIN + '/npm/monaco-editor@0.52.2/min/loader.js',
      APP_ORIGIN + '/npm/yjs@13.6.27/+esm',
      APP_ORIGIN + '/npm/',
      APP_ORIGIN + '/static/js/ide.js',
    ]);
    const byUrl = Object.fromEntries(answers.map((a) => [a[0], a.slice(1)]));
    const ok = (u, type) => {
      const [status, got] = byUrl[u];
      assert.deepEqual([status, got], [200, type], u);
    };
    ok(BASE + 'loader.js', 'text/javascript');
    ok(BASE + 'loader.js?v=1', 'text/javascript');
    ok(BASE + 'editor/editor.main.css', 'text/css');
    ok(BASE + 'base/browser/ui/codicons/codicon/codicon.ttf', 'font/ttf');
    ok(BASE + 'basic-languages/python/python.js', 'text/javascript');
    assert.equal(byUrl[BASE + 'loader.js'][2], DIGESTS['loader.js']);
    assert.equal(byUrl[BASE + 'basic-languages/python/python.js'][2], DIGESTS['basic-languages/python/python.js']);
    const css = fs.readFileSync(require.resolve('monaco-editor/min/vs/editor/editor.main.css'));
    assert.equal(byUrl[BASE + 'editor/editor.main.css'][2], crypto.createHash('sha256').update(css).digest('hex'));
    for (const u of [BASE + 'nothing.js', BASE + 'Loader.js', APP_ORIGIN + '/npm/monaco-editor@0.52.1/min/vs/loader.js',
      APP_ORIGIN + '/npm/monaco-editor@0.52.2/min/loader.js', APP_ORIGIN + '/npm/yjs@13.6.27/+esm', APP_ORIGIN + '/npm/']) {
      assert.equal(byUrl[u][0], 404, u);
    }
    ok(APP_ORIGIN + '/static/js/ide.js', 'text/javascript');
  });
});

test('a build whose built-in editor file has one byte changed refuses it', async () => {
  const net0 = await silentNetwork();
  const app = await launchApp({ app: program('QUARN_APP_BUILTIN_CHANGED'), proxy: net0.proxy, pageLoad: 'none' });
  try {
    await withFailureShot(app, 'changed', async () => {
      const d = app.driver;
      let s;
      await d.wait(async () => {
        s = await P.snapshot(d);
        return s.label !== 'loading editor';
      }, 30000, 'the editor kept loading');
      assert.equal(s.label, 'editor failed');
      assert.equal(s.output, LOAD_FAILURE);
      assert.equal(s.runDisabled, true);
      assert.equal(await d.executeScript('return typeof window.monaco;'), 'undefined');
      // It was fetched from the program and refused by its digest, not missing.
      const fetched = await d.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => crypto.subtle.digest('SHA-256', b))
          .then((h) => done(Array.from(new Uint8Array(h), (x) => x.toString(16).padStart(2, '0')).join('')), (e) => done(String(e)));`,
      BASE + 'editor/editor.main.js');
      assert.match(fetched, /^[0-9a-f]{64}$/);
      assert.notEqual(fetched, DIGESTS['editor/editor.main.js']);
      await app.screenshot(path.join(SHOTS, 'changed.png'));
    });
  } finally {
    await app.quit();
    await net0.close();
  }
});
