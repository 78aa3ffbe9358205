'use strict';
// The editor in the real window: its checked loading, the welcome view, themes, settings, drafts
// and stored workspaces, with the editor package served by the kit's loopback server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { By, Key, Select } = require('selenium-webdriver');
const { launchApp } = require('./lib/app');
const { distText } = require('./lib/dist');

const SHOTS = path.join(__dirname, 'artifacts', 'editor');
const LOAD_MS = 20000;
const DESKTOP_WHO = 'Code runs on this computer with the languages you have installed. Drafts stay here, per language.';
const LOAD_FAILURE = 'Could not load the editor. Check your connection and reload.';

const role = (r) => By.css(`[data-role="${r}"]`);

// The core section of the shipped script, run on its own in a fresh context: it only declares
// constants and functions, so it needs nothing of the page until a function is called.
// The text of one function declaration of the script, braces matched.
function functionText(source, name) {
  const at = source.indexOf('\n  function ' + name + '(');
  assert.ok(at >= 0, 'function ' + name);
  let depth = 0;
  for (let i = source.indexOf('{', at); i < source.length; i++) {
    if (source[i] === '{') depth++;
    else if (source[i] === '}' && --depth === 0) return source.slice(at, i + 1) + '\n';
  }
  throw new Error('unbalanced ' + name);
}

function loadCore(globals = {}) {
  const source = distText('/static/js/ide.js');
  const from = source.indexOf('  // ---- core:');
  const to = source.indexOf('  // ---- editor:');
  assert.ok(from >= 0 && to > from, 'core section markers');
  // Stored workspaces go through the filter of project answers, which lives with the projects.
  const textOf = /\n  const textOf = [^\n]*\n/.exec(source);
  assert.ok(textOf, 'textOf');
  const ctx = vm.createContext({ ...globals });
  vm.runInContext(source.slice(from, to) + textOf[0] + functionText(source, 'allowedFiles') + functionText(source, 'projectFiles') + `
    globalThis.core = { validName, fmtBytes, esc, dirOf, baseOf, joinPath, loadWorkspace, saveWorkspace,
      storeJson, storeSet, scoped, setStorageScope, api, setNative: (n) => { native = n; } };`, ctx);
  return ctx.core;
}

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => { map.set(k, String(v)); },
    removeItem: (k) => { map.delete(k); },
  };
}

test('core: the file-name rule', () => {
  const { validName } = loadCore();
  const cases = [
    ['main.py', true], ['src/util.py', true], ['_init.py', true], ['a/b/c/d/e/f/g/h', true],
    ['x'.repeat(64), true], ['a'.repeat(64) + '/' + 'b'.repeat(63), true], ['a'.repeat(64) + '/' + 'b'.repeat(64), false], ['Makefile', true], ['a-b_c.D', true],
    ['.env', false], ['-x', false], ['a//b', false], ['a/', false], ['/a', false], ['', false],
    ['a'.repeat(129), false], ['a/b/c/d/e/f/g/h/i', false], ['x'.repeat(65), false], ['a b.py', false],
    ['src/.hidden', false], ['src/-x', false], ['ü.py', false], ['a\\b', false], ['a\nb', false], [null, false],
  ];
  for (const [name, ok] of cases) assert.equal(validName(name), ok, JSON.stringify(name));
  assert.equal(validName(('a'.repeat(15) + '/').repeat(8).slice(0, -1)), true, '8 segments, 127 characters');
  assert.equal(validName(('a'.repeat(15) + '/').repeat(7) + 'a'.repeat(17)), false, '8 segments, 129 characters');
});

test('core: text helpers', () => {
  const c = loadCore();
  const bytes = [[268435456, '256 MB'], [536870912, '512 MB'], [805306368, '768 MB'], [1073741824, '1 GB'],
    [1610612736, '2 GB'], [1073741823, '1024 MB'], [1572864, '2 MB'], [0, '0 MB']];
  for (const [n, text] of bytes) assert.equal(c.fmtBytes(n), text, String(n));
  assert.equal(c.esc(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;\'&amp;\'&lt;/a&gt;');
  assert.equal(c.esc(42), '42');
  const paths = [['a/b/c.py', 'a/b', 'c.py'], ['c.py', '', 'c.py'], ['a/b/', 'a/b', '']];
  for (const [p, dir, base] of paths) assert.deepEqual([c.dirOf(p), c.baseOf(p)], [dir, base], p);
  assert.deepEqual([c.joinPath('', 'x.py'), c.joinPath('src/lib', 'x.py')], ['x.py', 'src/lib/x.py']);
});

test('core: a stored workspace keeps every usable file, and says what it changed', () => {
  const python = { id: 'python', name: 'Python', entry_file: 'main.py', sample: 'print(1)\n' };
  const sample = { files: [{ name: 'main.py', content: 'print(1)\n' }], active: 'main.py', stdin: '', folders: [], collapsed: [] };
  const main = { name: 'main.py', content: 'x = 1\n' };
  const ws = (files, more = {}) => ({ files, active: 'main.py', stdin: '', folders: [], collapsed: [], ...more });
  const told = (...parts) => 'Stored Python workspace: ' + parts.join('; ');
  const many = Array.from({ length: 20 }, (_, i) => ({ name: `f${String(i).padStart(2, '0')}.py`, content: String(i) }));
  // [case, stored text, workspace, what the user is told (null: nothing)]
  const cases = [
    ['nothing stored', undefined, sample, null],
    ['not JSON', '{', sample, null],
    ['null', 'null', sample, null],
    ['a list', '[]', sample, null],
    ['files missing', '{}', sample, null],
    ['files not a list', JSON.stringify({ files: { 0: main } }), sample, null],
    ['no usable file', JSON.stringify({ files: [null, 'main.py', { name: '.env', content: '' }] }), sample, null],
    // The entry file is always there: the other files are kept beside an empty one.
    ['no entry file', JSON.stringify({ files: [{ name: 'other.py', content: 'o\n' }], active: 'other.py' }),
      ws([{ name: 'main.py', content: '' }, { name: 'other.py', content: 'o\n' }], { active: 'other.py' }),
      told('main.py was missing and starts empty')],
    ['entry file in a folder only', JSON.stringify({ files: [{ name: 'src/main.py', content: '' }] }),
      ws([{ name: 'main.py', content: '' }, { name: 'src/main.py', content: '' }]), told('main.py was missing and starts empty')],
    // A content that is no text empties that file only.
    ['one content not text', JSON.stringify({ files: [main, { name: 'lib/u.py', content: 12 }, { name: 'b.py', content: 'b\n' }] }),
      ws([main, { name: 'lib/u.py', content: '' }, { name: 'b.py', content: 'b\n' }]), told('lib/u.py was emptied: not text')],
    ['the entry without content', JSON.stringify({ files: [{ name: 'main.py' }, { name: 'b.py', content: null }] }),
      ws([{ name: 'main.py', content: '' }, { name: 'b.py', content: '' }]), told('main.py, b.py were emptied: not text')],
    // Names under the file-name rule, each once: the first file of a name is the one kept.
    ['bad and repeated names', JSON.stringify({ files: [main, { name: 'main.py', content: 'second\n' }, { name: 'a b.py', content: '' },
      { name: 1, content: '' }, null, { name: '', content: '' }, { name: 'ok.py', content: '' }, { name: 'ok.py', content: 'again' }], active: 'a b.py' }),
    ws([main, { name: 'ok.py', content: '' }]), told('6 stored files left out (bad or repeated names, or more than 16)')],
    ['more than 16 files, the entry last', JSON.stringify({ files: [...many, main], active: 'f19.py' }),
      ws([...many.slice(0, 15), main]), told('5 stored files left out (bad or repeated names, or more than 16)')],
    // One field of the wrong type is that field's default; the files stay.
    ['folders not a list', JSON.stringify({ files: [main], folders: 'src', stdin: 'Ada' }), ws([main], { stdin: 'Ada' }), null],
    ['folders null', JSON.stringify({ files: [main], folders: null, collapsed: ['lib'] }), ws([main], { collapsed: ['lib'] }), null],
    // Folder paths under the file-name rule, each once, none on or below a file.
    ['folders to drop', JSON.stringify({ files: [main, { name: 'lib/u.py', content: '' }],
      folders: ['', 'lib', 1, 'a//b', '/x', 'main.py', 'main.py/sub', 'lib/u.py', 'lib', 'ok/deep'], collapsed: ['', 'lib', '..', 'lib'] }),
    ws([main, { name: 'lib/u.py', content: '' }], { folders: ['lib', 'ok/deep'], collapsed: ['lib'] }), null],
    ['collapsed not a list', JSON.stringify({ files: [main], folders: ['lib'], collapsed: {} }), ws([main], { folders: ['lib'] }), null],
    ['stdin not text', JSON.stringify({ files: [main], stdin: 7 }), ws([main]), null],
    ['active not text', JSON.stringify({ files: [main, { name: 'b.py', content: '' }], active: ['b.py'], stdin: 'x' }),
      ws([main, { name: 'b.py', content: '' }], { stdin: 'x' }), null],
    ['an active name that is no file', JSON.stringify({ files: [{ name: 'a.py', content: '' }, main], active: 'ghost.py' }),
      ws([{ name: 'a.py', content: '' }, main]), null],
    ['an active folder', JSON.stringify({ files: [{ name: 'src/a.py', content: '' }, main], active: 'src' }),
      ws([{ name: 'src/a.py', content: '' }, main]), null],
    ['everything, with extras', JSON.stringify({ files: [{ ...main, extra: 1 }, { name: 'lib/u.py', content: 'U = 2\n' }],
      active: 'lib/u.py', stdin: 'Ada', folders: ['lib', 'empty'], collapsed: ['lib'], note: 'kept out' }),
    { files: [main, { name: 'lib/u.py', content: 'U = 2\n' }], active: 'lib/u.py', stdin: 'Ada', folders: ['lib', 'empty'], collapsed: ['lib'] }, null],
  ];
  for (const [name, text, expected, note] of cases) {
    const localStorage = memoryStorage(text === undefined ? {} : { 'quarn.ws.python': text });
    const c = loadCore({ localStorage });
    const notes = [];
    assert.deepEqual(plain(c.loadWorkspace(python, (t) => notes.push(t))), expected, name);
    assert.deepEqual(notes, note === null ? [] : [note], name);
    assert.deepEqual(plain(c.loadWorkspace(python)), expected, name + ', without a listener');
  }
});

test('core: storage failures are swallowed and keys carry the account scope', () => {
  const refusing = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('full'); }, removeItem() { throw new Error('denied'); } };
  const c = loadCore({ localStorage: refusing });
  assert.equal(c.storeJson('quarn.settings', 'fallback'), 'fallback');
  assert.doesNotThrow(() => c.saveWorkspace({ id: 'python' }, { files: [] }));
  assert.deepEqual(plain(c.loadWorkspace({ id: 'c', entry_file: 'main.c', sample: '' })).files, [{ name: 'main.c', content: '' }]);

  const localStorage = memoryStorage();
  const s = loadCore({ localStorage });
  assert.equal(s.scoped('ws.go'), 'quarn.ws.go');
  s.setStorageScope({ id: 42, name: 'Ada' });
  s.saveWorkspace({ id: 'go' }, { files: [] });
  s.setStorageScope(null);
  s.saveWorkspace({ id: 'go' }, { files: [1] });
  assert.deepEqual([...localStorage.map.keys()].sort(), ['quarn.u.42.ws.go', 'quarn.ws.go']);
});

test('core: the API transport, over HTTP and through the bridge', async () => {
  const calls = [];
  const answers = [];
  const fetch = async (url, init) => {
    calls.push({ url, init: plain(init) });
    const a = answers.shift();
    return {
      ok: a.status >= 200 && a.status < 300, status: a.status, statusText: a.statusText || '',
      text: async () => a.body,
      headers: { get: (k) => (a.headers && k in a.headers ? a.headers[k] : null) },
    };
  };
  const c = loadCore({ fetch });

  answers.push({ status: 200, body: '{"id":"x"}' });
  const body = JSON.stringify({ language: 'python' });
  assert.deepEqual(plain(await c.api('/executions', { method: 'POST', body, headers: { 'x-edit-key': 'k' } })), { id: 'x' });
  assert.deepEqual(calls[0], {
    url: '/api/v1/executions',
    init: { method: 'POST', body, headers: { 'content-type': 'application/json', 'x-edit-key': 'k' } },
  });
  answers.push({ status: 200, body: '' });
  assert.equal(await c.api('/languages'), null, 'an empty body gives null');
  assert.deepEqual(calls[1].init, { headers: { 'content-type': 'application/json' } });

  const failures = [
    [{ status: 429, statusText: 'Too Many Requests', body: '{"error":{"message":"slow down"}}', headers: { 'retry-after': '30' } },
      { message: 'slow down', status: 429, retryAfter: '30' }],
    [{ status: 503, statusText: 'Service Unavailable', body: '<html>' }, { message: 'Service Unavailable', status: 503, retryAfter: null }],
    [{ status: 404, statusText: 'Not Found', body: '{"error":"gone"}' }, { message: 'Not Found', status: 404, retryAfter: null }],
  ];
  for (const [answer, expected] of failures) {
    answers.push(answer);
    const err = await c.api('/executions/1').then(() => null, (e) => e);
    assert.ok(err, 'rejected');
    assert.deepEqual({ message: err.message, status: err.status, retryAfter: err.retryAfter }, expected);
  }

  const bridged = [];
  c.setNative({ api: async (p, o) => { bridged.push([p, o]); return { ok: true }; } });
  assert.deepEqual(plain(await c.api('/executions', { method: 'POST', body })), { ok: true });
  assert.deepEqual(plain(bridged), [['/executions', { method: 'POST', body }]]);
  assert.equal(calls.length, 5, 'no HTTP call while the bridge exists');
});

function probe(driver) {
  return driver.executeScript(`
    const q = (r) => document.querySelector('[data-role="' + r + '"]');
    const pill = q('status');
    return {
      pill: pill.textContent, pillClass: pill.className, footStatus: q('foot-status').textContent,
      runDisabled: q('run').disabled, welcome: !q('welcome').hidden,
      theme: document.documentElement.getAttribute('data-theme'),
      output: q('output').textContent, editor: !!q('editor').querySelector('.monaco-editor'),
    };`);
}

async function waitProbe(driver, pred, what) {
  let last;
  try {
    await driver.wait(async () => pred(last = await probe(driver)), LOAD_MS);
  } catch (err) {
    throw new Error(`${what}: last seen ${JSON.stringify(last)}`);
  }
  return last;
}

const waitReady = (driver) => waitProbe(driver, (p) => p.pill === 'ready' && p.editor, 'editor not ready');

async function reload(app) {
  await app.driver.navigate().refresh();
  await app.waitForPage();
}

function storage(driver, pairs) {
  return driver.executeScript(`
    for (const [k, v] of arguments[0]) { if (v === null) localStorage.removeItem(k); else localStorage.setItem(k, v); }`,
  Object.entries(pairs));
}

const stored = (driver, key) => driver.executeScript('return localStorage.getItem(arguments[0]);', key);

const sampleOf = (driver, id) => driver.executeScript(
  `return JSON.parse(document.getElementById('quarn-languages').textContent).find((l) => l.id === arguments[0]).sample;`, id);

const editorValue = (driver) => driver.executeScript('return monaco.editor.getEditors()[0].getValue();');

// Key events reach the page one at a time: wait until the text stops changing.
async function settledValue(driver, pred) {
  let prev = null;
  let value = null;
  await driver.wait(async () => {
    value = await editorValue(driver);
    const done = value === prev && pred(value);
    prev = value;
    if (!done) await driver.sleep(150);
    return done;
  }, LOAD_MS);
  return value;
}

async function dismissWelcome(driver) {
  await driver.findElement(By.css('[data-role="welcome"] .cols [data-welcome="sample"]')).click();
  await waitProbe(driver, (p) => !p.welcome, 'welcome still shown');
}

async function openSettings(driver) {
  const pop = await driver.findElement(By.css('[data-pop="settings"]'));
  if (!(await pop.isDisplayed())) await driver.findElement(By.css('[data-ide-action="settings"]')).click();
  await driver.wait(() => pop.isDisplayed(), 5000, 'settings popover did not open');
}

async function chooseSetting(driver, key, value) {
  await openSettings(driver);
  const select = new Select(await driver.findElement(By.css(`select[data-setting="${key}"]`)));
  await select.selectByValue(value);
}

const lineHeight = (driver) => driver.executeScript(
  `const line = document.querySelector('[data-role="editor"] .view-line'); return line ? line.offsetHeight : null;`);

const editorBackground = (driver) => driver.executeScript(
  `return getComputedStyle(document.querySelector('[data-role="editor"] .monaco-editor-background')).backgroundColor;`);

const LIGHT_BG = 'rgb(255, 255, 255)';
const DARK_BG = 'rgb(26, 25, 23)';

async function withApp(opts, fn) {
  const app = await launchApp(opts);
  try {
    await fn(app);
  } catch (err) {
    await app.screenshot(path.join(SHOTS, 'failure-' + Date.now() + '.png')).catch(() => {});
    err.message += '\napplication output:\n' + app.logs().slice(-4000);
    throw err;
  } finally {
    await app.quit();
  }
}

test('boot: loading editor, then ready, under the welcome view with the desktop texts', async () => {
  await withApp({}, async (app) => {
    const d = app.driver;
    // The page is complete well before the editor (about 0.1 s against 0.7 s here).
    const first = await probe(d);
    assert.deepEqual([first.pill, first.pillClass, first.footStatus, first.runDisabled],
      ['loading editor', 'pill pill-queued', 'Loading editor', true]);
    const ready = await waitReady(d);
    assert.equal(ready.pillClass, 'pill pill-idle');
    assert.equal(ready.footStatus, 'Ready');
    assert.equal(ready.welcome, true);
    assert.equal(ready.runDisabled, true, 'Execute stays off while the welcome shows');

    const view = await d.executeScript(`
      const w = document.querySelector('[data-role="welcome"]');
      const shown = (el) => el.getClientRects().length > 0;
      const top = [...document.querySelectorAll('.ide-top button')].filter(shown);
      return {
        who: w.querySelector('[data-role="welcome-who"]').textContent,
        start: [...w.querySelectorAll('.cols > section:nth-child(1) button')].filter(shown).map((b) => b.textContent.trim()),
        recentShown: shown(w.querySelector('.cols > section:nth-child(2)')),
        topBar: top.map((b) => b.dataset.role),
        topText: top.map((b) => b.textContent.trim()),
      };`);
    assert.equal(view.who, DESKTOP_WHO);
    assert.deepEqual(view.start, ['Start with the sample', 'New file', 'Choose a language', 'Open a file from your computer']);
    assert.equal(view.recentShown, false);
    assert.deepEqual(view.topBar, ['run', 'theme']);
    assert.deepEqual(view.topText, ['Execute', '']);
    await app.screenshot(path.join(SHOTS, 'welcome.png'));

    await dismissWelcome(d);
    const after = await probe(d);
    assert.equal(after.runDisabled, false, 'Execute is on once the welcome is dismissed');
    const model = await d.executeScript(`
      const m = monaco.editor.getEditors()[0].getModel();
      return { uri: m.uri.toString(), mode: m.getLanguageId(), focused: document.activeElement.closest('[data-role="editor"]') !== null };`);
    assert.deepEqual(model, { uri: 'inmemory://quarn/python/main.py', mode: 'python', focused: true });
    assert.equal(await editorValue(d), await sampleOf(d, 'python'));
    await app.screenshot(path.join(SHOTS, 'sample.png'));
  });
});

test('a changed editor file never runs: the load fails closed', async (t) => {
  const cases = ['editor/editor.main.js', 'loader.js', 'base/worker/workerMain.js'];
  for (const tamper of cases) {
    await t.test(tamper, async () => {
      await withApp({ tamper }, async (app) => {
        const d = app.driver;
        const p = await waitProbe(d, (x) => x.pill !== 'loading editor', 'still loading');
        assert.equal(p.pill, 'editor failed');
        assert.equal(p.pillClass, 'pill pill-failed');
        assert.equal(p.output, LOAD_FAILURE);
        assert.equal(p.editor, false);
        assert.equal(p.runDisabled, true);
        const page = await d.executeScript(`
          const out = document.querySelector('[data-role="output"]');
          return { spans: [...out.children].map((c) => c.className), monaco: typeof window.monaco, dot: document.querySelector('[data-role="dot"]').className };`);
        assert.deepEqual(page, { spans: ['stderr'], monaco: 'undefined', dot: 'dot bad' });
        assert.ok(app.editorRequests().some((r) => r.endsWith('/min/vs/' + tamper)), 'the changed file was fetched');
        if (tamper === 'editor/editor.main.js') {
          await app.screenshot(path.join(SHOTS, 'tampered.png'));
          await dismissWelcome(d);
          assert.equal((await probe(d)).runDisabled, true, 'no editor: Execute stays off');
        }
      });
    });
  }
});

// Files the loader brings in later, and worker code, go through the same check.
test('lazily loaded language and worker files run only when they match', async (t) => {
  const cases = [
    { tamper: null, pythonToken: 'keyword.python', jsMarkers: true },
    { tamper: 'basic-languages/python/python.js', pythonToken: '', jsMarkers: true },
    { tamper: 'language/typescript/tsWorker.js', pythonToken: 'keyword.python', jsMarkers: false },
  ];
  for (const c of cases) {
    await t.test(String(c.tamper), async () => {
      await withApp({ tamper: c.tamper, ownEditorServer: true }, async (app) => {
        const d = app.driver;
        await waitReady(d);
        await d.executeScript(`monaco.editor.createModel('let x = (;\\n', 'javascript', monaco.Uri.parse('inmemory://check/broken.js'));`);
        let markers = [];
        const end = Date.now() + (c.jsMarkers ? LOAD_MS : 4000);
        while (Date.now() < end && markers.length === 0) {
          await d.sleep(200);
          markers = await d.executeScript(`return monaco.editor.getModelMarkers({ resource: monaco.Uri.parse('inmemory://check/broken.js') }).map((m) => m.message);`);
        }
        assert.equal(markers.length > 0, c.jsMarkers, JSON.stringify(markers));
        const token = await d.executeScript(`return monaco.editor.tokenize('def f(): pass', 'python')[0][0].type;`);
        assert.equal(token, c.pythonToken);
        if (c.tamper === null) {
          // The language service ran in a worker: the page itself never fetched its file.
          const pageFetched = await d.executeScript(
            `return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.endsWith('/tsWorker.js'));`);
          assert.deepEqual(pageFetched, []);
          assert.ok(app.editorRequests().some((r) => r.endsWith('/language/typescript/tsWorker.js')));
        }
      });
    });
  }
});

test('page theme: stored choice on first paint, the theme button, the Theme setting', async () => {
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    assert.equal((await probe(d)).theme, null);
    assert.equal(await editorBackground(d), LIGHT_BG, 'no display theme preference: light');

    const firstPaint = [['dark', 'dark', DARK_BG], ['light', 'light', LIGHT_BG], ['Dark', null, LIGHT_BG], ['auto', null, LIGHT_BG]];
    for (const [value, attr, bg] of firstPaint) {
      await storage(d, { 'quarn.theme': value });
      await reload(app);
      const early = await probe(d);
      assert.equal(early.theme, attr, 'stored ' + value);
      await waitReady(d);
      assert.equal(await editorBackground(d), bg, 'stored ' + value);
      const select = await d.findElement(By.css('select[data-setting="theme"]')).getAttribute('value');
      assert.equal(select, attr || 'auto', 'the Theme select follows the page theme');
    }
    await app.screenshot(path.join(SHOTS, 'light.png'));

    // The theme button switches the page theme and leaves the setting alone.
    await storage(d, { 'quarn.theme': null, 'quarn.settings': null });
    await reload(app);
    await waitReady(d);
    await d.findElement(role('theme')).click();
    assert.equal((await probe(d)).theme, 'dark');
    assert.equal(await stored(d, 'quarn.theme'), 'dark');
    assert.equal(await editorBackground(d), DARK_BG);
    assert.equal(await d.findElement(By.css('select[data-setting="theme"]')).getAttribute('value'), 'auto');
    const settingsJson = await stored(d, 'quarn.settings');
    assert.ok(settingsJson === null || JSON.parse(settingsJson).theme === 'auto', settingsJson);
    await dismissWelcome(d);
    await app.screenshot(path.join(SHOTS, 'dark.png'));
    await d.findElement(role('theme')).click();
    assert.equal((await probe(d)).theme, 'light');
    assert.equal(await stored(d, 'quarn.theme'), 'light');

    // The Theme setting: a choice stores both keys; "auto" removes the page theme again.
    await chooseSetting(d, 'theme', 'dark');
    assert.equal((await probe(d)).theme, 'dark');
    assert.equal(await stored(d, 'quarn.theme'), 'dark');
    assert.equal(JSON.parse(await stored(d, 'quarn.settings')).theme, 'dark');
    assert.equal(await editorBackground(d), DARK_BG);
    await chooseSetting(d, 'theme', 'auto');
    assert.equal((await probe(d)).theme, null);
    assert.equal(await stored(d, 'quarn.theme'), null);
    assert.equal(JSON.parse(await stored(d, 'quarn.settings')).theme, 'auto');
    assert.equal(await editorBackground(d), LIGHT_BG);
  });
});

test('on a dark desktop "auto" follows it, and a page theme set by the user wins', async () => {
  await withApp({ env: { GTK_THEME: 'Adwaita:dark' } }, async (app) => {
    const d = app.driver;
    await waitReady(d);
    assert.equal((await probe(d)).theme, null);
    assert.equal(await editorBackground(d), DARK_BG);
    await d.findElement(role('theme')).click();
    assert.equal((await probe(d)).theme, 'light');
    assert.equal(await editorBackground(d), LIGHT_BG);
    await reload(app);
    assert.equal((await probe(d)).theme, 'light', 'stored light on first paint');
    await waitReady(d);
    assert.equal(await editorBackground(d), LIGHT_BG);
    assert.equal(await d.findElement(By.css('select[data-setting="theme"]')).getAttribute('value'), 'light');
    await chooseSetting(d, 'theme', 'auto');
    assert.equal((await probe(d)).theme, null);
    assert.equal(await stored(d, 'quarn.theme'), null);
    assert.equal(await editorBackground(d), DARK_BG, 'back to the desktop\'s choice');
  });
});

test('font size sets the line height', async () => {
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    await dismissWelcome(d);
    assert.equal(await lineHeight(d), 21, 'default 13.5');
    for (const [size, height] of [['12', 19], ['15', 23], ['17', 26], ['13.5', 21]]) {
      await chooseSetting(d, 'fontSize', size);
      await d.wait(async () => (await lineHeight(d)) === height, 5000).catch(() => {});
      assert.equal(await lineHeight(d), height, 'font size ' + size);
      assert.equal(JSON.parse(await stored(d, 'quarn.settings')).fontSize, size);
    }
  });
});

test('tab size holds on every model, indented files too', async () => {
  const ws = {
    files: [
      { name: 'main.py', content: 'def f():\n  if True:\n    return 1\n' },
      { name: 'tabs.py', content: 'def g():\n\tif True:\n\t\treturn 2\n' },
      { name: 'wide.py', content: 'def h():\n        return 3\n' },
      { name: 'late.py', content: 'def k():\n  return 4\n\n' },
    ],
    active: 'main.py', stdin: '', folders: [], collapsed: [],
  };
  // Each model's indentation, and whether Tab inserts spaces (a file indented with tabs keeps them).
  const options = (d) => d.executeScript(`
    return Object.fromEntries(monaco.editor.getModels().map((m) => {
      const o = m.getOptions();
      return [m.uri.path.split('/').pop(), [o.tabSize, o.indentSize, o.insertSpaces]];
    }));`);
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    await storage(d, { 'quarn.ws.python': JSON.stringify(ws) });
    await reload(app);
    await waitReady(d);
    for (const name of ['tabs.py', 'wide.py', 'main.py']) {
      await d.executeScript('document.querySelector(`[data-role="filetabs"] .ftab[title^="${arguments[0]}"]`).click();', name);
    }
    assert.deepEqual(await options(d), { 'main.py': [4, 4, true], 'tabs.py': [4, 4, false], 'wide.py': [4, 4, true] }, 'stored default 4');
    for (const size of ['8', '2']) {
      await chooseSetting(d, 'tabSize', size);
      const n = Number(size);
      assert.deepEqual(await options(d), { 'main.py': [n, n, true], 'tabs.py': [n, n, false], 'wide.py': [n, n, true] }, 'tab size ' + size);
    }
    // A model made after the change takes it as well, and Tab indents by it.
    await chooseSetting(d, 'tabSize', '8');
    assert.equal((await options(d))['late.py'], undefined, 'not opened yet');
    await d.executeScript('document.querySelector(`[data-role="filetabs"] .ftab[title="late.py"]`).click();');
    assert.deepEqual((await options(d))['late.py'], [8, 8, true]);
    await d.executeScript('const e = monaco.editor.getEditors()[0]; e.focus(); e.setPosition({ lineNumber: 3, column: 1 });');
    await d.actions().sendKeys(Key.TAB).perform();
    const line = await d.wait(async () => {
      const v = await d.executeScript('return monaco.editor.getEditors()[0].getModel().getLineContent(3);');
      return v.length ? v : null;
    }, 5000);
    assert.equal(line, ' '.repeat(8));
  });
});

test('a stored setting is taken only when its control offers it', async (t) => {
  const DEFAULTS = { theme: 'auto', fontSize: '13.5', tabSize: '4', wordWrap: 'false', minimap: 'false', suggest: 'true', autosave: 'true' };
  const cases = [
    ['a font size that is no number', { fontSize: 'abc' }, {}],
    ['switches given as text', { wordWrap: 'false', minimap: 'true', suggest: 0 }, {}],
    ['numbers outside the choices', { fontSize: 99, tabSize: 0 }, {}],
    ['choices as numbers, not as their text', { fontSize: 15, tabSize: 8 }, {}],
    ['a theme that is no choice', { theme: 'purple', autosave: null }, {}],
    ['good ones kept beside bad ones', { fontSize: '17', tabSize: 'x', wordWrap: true, minimap: 'yes', suggest: false },
      { fontSize: '17', wordWrap: 'true', suggest: 'false' }],
    ['not an object', [1, 2], {}],
  ];
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    for (const [name, value, kept] of cases) {
      await t.test(name, async () => {
        await storage(d, { 'quarn.settings': JSON.stringify(value) });
        await reload(app);
        await waitReady(d);
        const want = { ...DEFAULTS, ...kept };
        const seen = await d.executeScript(`
          const out = {};
          for (const el of document.querySelectorAll('[data-setting]')) {
            out[el.dataset.setting] = el.tagName === 'SELECT' ? el.value : el.getAttribute('aria-checked');
          }
          const e = monaco.editor.getEditors()[0];
          const O = monaco.editor.EditorOption;
          return { controls: out, editor: { fontSize: e.getOption(O.fontSize), lineHeight: e.getOption(O.lineHeight),
            wordWrap: e.getOption(O.wordWrap), minimap: e.getOption(O.minimap).enabled, tabSize: e.getModel().getOptions().tabSize } };`);
        assert.deepEqual(seen.controls, want);
        const size = Number(want.fontSize);
        assert.deepEqual(seen.editor, {
          fontSize: size, lineHeight: Math.round(size * 1.55), wordWrap: want.wordWrap === 'true' ? 'on' : 'off',
          minimap: want.minimap === 'true', tabSize: Number(want.tabSize),
        });
        assert.equal(await lineHeight(d), Math.round(size * 1.55), 'lines keep their own height');
      });
    }
  });
});

test('settings survive a restart; with autosave off nothing is stored', async () => {
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    await chooseSetting(d, 'fontSize', '17');
    await chooseSetting(d, 'tabSize', '2');
    for (const key of ['wordWrap', 'minimap', 'suggest', 'autosave']) {
      await d.findElement(By.css(`[data-setting="${key}"]`)).click();
    }
    const expected = { theme: 'auto', fontSize: '17', tabSize: '2', wordWrap: true, minimap: true, suggest: false, autosave: false };
    assert.deepEqual(JSON.parse(await stored(d, 'quarn.settings')), expected);

    await dismissWelcome(d);
    await d.findElement(By.css('[data-role="editor"] .view-lines')).click();
    await d.actions().sendKeys('# not kept').perform();
    await settledValue(d, (v) => v.includes('# not kept'));
    assert.equal(await stored(d, 'quarn.ws.python'), null, 'autosave off: the draft is not written');

    await app.restart();
    await waitReady(app.driver);
    const controls = await app.driver.executeScript(`
      const out = {};
      for (const el of document.querySelectorAll('[data-setting]')) {
        out[el.dataset.setting] = el.tagName === 'SELECT' ? el.value : el.getAttribute('aria-checked');
      }
      return out;`);
    assert.deepEqual(controls, {
      theme: 'auto', fontSize: '17', tabSize: '2', wordWrap: 'true', minimap: 'true', suggest: 'false', autosave: 'false',
    });
    assert.equal(await lineHeight(app.driver), 26);
    assert.equal(await editorValue(app.driver), await sampleOf(app.driver, 'python'));
    const minimap = await app.driver.executeScript(
      `const m = document.querySelector('[data-role="editor"] .minimap'); return m ? m.offsetWidth : 0;`);
    assert.ok(minimap > 0, 'minimap shown');
  });
});

test('a draft and its input survive a restart', async () => {
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    await dismissWelcome(d);
    await d.executeScript('monaco.editor.getEditors()[0].setPosition({ lineNumber: 1, column: 1 });');
    await d.actions().sendKeys('# draft', Key.ENTER).perform();
    const sample = await sampleOf(d, 'python');
    const value = await settledValue(d, (v) => v.startsWith('# draft\n'));
    assert.equal(value, '# draft\n' + sample);
    assert.equal(await d.findElement(role('cursor')).getText(), 'Ln 2, Col 1');
    await d.findElement(role('stdin')).sendKeys('Ada');

    await app.restart();
    const p = await waitReady(app.driver);
    assert.equal(p.welcome, false, 'a changed workspace opens without the welcome');
    assert.equal(p.runDisabled, false);
    assert.equal(await editorValue(app.driver), '# draft\n' + sample);
    assert.equal(await app.driver.findElement(role('stdin')).getAttribute('value'), 'Ada');
    const ws = JSON.parse(await stored(app.driver, 'quarn.ws.python'));
    assert.deepEqual({ files: ws.files, active: ws.active, stdin: ws.stdin },
      { files: [{ name: 'main.py', content: '# draft\n' + sample }], active: 'main.py', stdin: 'Ada' });
  });
});

test('a stored workspace opens with every usable file, and the next keystroke keeps them', async (t) => {
  const lib = { files: [{ name: 'main.py', content: 'import lib.util\n' }, { name: 'lib/util.py', content: 'X = 2\n' }] };
  const run = (name) => 'Run ' + name + ' with Python (Ctrl+Enter)';
  const told = (text) => 'Stored Python workspace: ' + text;
  // [case, stored text, what opens (null: the sample), the toast]
  const cases = [
    ['not JSON', '{"files": [', null, ''],
    ['files not a list', JSON.stringify({ files: { name: 'main.py', content: '' } }), null, ''],
    ['a list, not an object', JSON.stringify([{ name: 'main.py', content: '' }]), null, ''],
    ['a file that is no object', JSON.stringify({ files: ['main.py'] }), null, ''],
    ['one content not text', JSON.stringify({ files: [...lib.files, { name: 'data.py', content: 12 }], active: 'data.py' }),
      { value: '', uri: 'inmemory://quarn/python/data.py', files: ['main.py', 'lib/util.py', 'data.py'], run: run('data.py') },
      told('data.py was emptied: not text')],
    ['no entry file', JSON.stringify({ files: [{ name: 'other.py', content: 'x = 1\n' }], active: 'other.py' }),
      { value: 'x = 1\n', uri: 'inmemory://quarn/python/other.py', files: ['main.py', 'other.py'], run: run('other.py') },
      told('main.py was missing and starts empty')],
    ['two entry files and bad names', JSON.stringify({ files: [{ name: 'main.py', content: 'print(1)\n' }, { name: 'main.py', content: 'print(2)\n' },
      { name: 'my notes.py', content: '' }, { name: '.env', content: '' }, { name: 'ok.py', content: '' }], active: 'main.py' }),
    { value: 'print(1)\n', uri: 'inmemory://quarn/python/main.py', files: ['main.py', 'ok.py'], run: run('main.py') },
    told('3 stored files left out (bad or repeated names, or more than 16)')],
    ['folders and input of the wrong type', JSON.stringify({ ...lib, active: 'lib/util.py', folders: null, stdin: 7 }),
      { value: 'X = 2\n', uri: 'inmemory://quarn/python/lib/util.py', files: ['main.py', 'lib/util.py'], run: run('lib/util.py') }, ''],
    ['extra keys, no folders, collapsed or stdin', JSON.stringify({ ...lib, active: 'lib/util.py', extra: true }),
      { value: 'X = 2\n', uri: 'inmemory://quarn/python/lib/util.py', files: ['main.py', 'lib/util.py'], run: run('lib/util.py') }, ''],
    ['an active name that is no file', JSON.stringify({ ...lib, active: 'ghost.py' }),
      { value: 'import lib.util\n', uri: 'inmemory://quarn/python/main.py', files: ['main.py', 'lib/util.py'], run: run('main.py') }, ''],
  ];
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    const sample = await sampleOf(d, 'python');
    for (const [name, text, opens, toast] of cases) {
      await t.test(name, async () => {
        await storage(d, { 'quarn.ws.python': text });
        await reload(app);
        const p = await waitReady(d);
        const seen = await d.executeScript(`
          const m = monaco.editor.getEditors()[0].getModel();
          return { value: m.getValue(), uri: m.uri.toString(),
            files: [...document.querySelectorAll('[data-role="filetabs"] .ftab')].map((t) => t.title.replace(/ \\(entry file\\)$/, '')),
            run: document.querySelector('[data-role="run"]').title };`);
        assert.equal(await d.executeScript(`return document.querySelector('[data-role="toast"]').textContent;`), toast);
        if (opens) {
          assert.deepEqual(seen, opens);
          assert.equal(p.welcome, false);
          assert.equal(await d.executeScript(`return document.querySelectorAll('[data-role="filetabs"] .ftab.entry').length;`), 1, 'one entry tab');
          // The next write keeps the files it opened.
          await d.findElement(role('stdin')).sendKeys('z');
          await d.wait(async () => JSON.parse(await stored(d, 'quarn.ws.python')).stdin === 'z', 5000, 'the input was not stored');
          assert.deepEqual(JSON.parse(await stored(d, 'quarn.ws.python')).files.map((f) => f.name), opens.files);
        } else {
          assert.deepEqual(seen, { value: sample, uri: 'inmemory://quarn/python/main.py', files: ['main.py'], run: run('main.py') });
          assert.equal(p.welcome, true, 'the sample workspace is pristine');
        }
      });
    }
  });
});

// Values stored by another version, by hand or by a fault: the page still starts and every
// control is wired. The rail is wired last, so its popover shows that start-up went through.
test('start-up never stops at a stored value', async (t) => {
  const ws = (more) => JSON.stringify({ files: [{ name: 'main.py', content: 'print(3)\n' }], active: 'main.py', ...more });
  const cases = [
    ['a folder named ""', { 'quarn.ws.python': ws({ folders: [''], collapsed: [''] }), 'quarn.explorer': '1' }, ['main.py']],
    ['folders of every shape', { 'quarn.ws.python': ws({ folders: ['', 'lib', '/', '.', 'a//b', 'main.py', { x: 1 }, null, 7], collapsed: 'lib' }), 'quarn.explorer': '1' }, ['lib', 'main.py']],
    ['settings, theme, width and explorer of the wrong kind', { 'quarn.settings': '[1]', 'quarn.theme': '{}', 'quarn.sidew': '-40', 'quarn.explorer': 'yes' }, null],
    ['settings that are JSON null', { 'quarn.settings': 'null', 'quarn.sidew': '1e9' }, null],
    ['settings with values of other kinds', { 'quarn.settings': JSON.stringify({ fontSize: {}, tabSize: null, wordWrap: 'on', autosave: [] }) }, null],
  ];
  await withApp({}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    for (const [name, pairs, rows] of cases) {
      await t.test(name, async () => {
        await d.executeScript('localStorage.clear();');
        await storage(d, pairs);
        await reload(app);
        await waitReady(d);
        await app.pointerClick('[data-ide-action="shortcuts"]');
        await d.wait(() => d.executeScript(`return !document.querySelector('[data-pop="shortcuts"]').hidden;`), 5000,
          'the rail is not wired');
        await app.input('key', 'Escape');
        if (rows) {
          assert.deepEqual(await d.executeScript(`return Array.from(document.querySelectorAll('[data-role="explorer"] .f'),
            (r) => r.dataset.folder || r.dataset.file);`), rows);
        }
      });
    }
  });
});

test('each file gets its own model, mode and address in its language workspace', async () => {
  await withApp({}, async (app) => {
    const d = app.driver;
    const files = [
      { name: 'main.c', content: 'int main(void) { return 0; }\n' },
      { name: 'notes.md', content: '# notes\n' },
      { name: 'util.h', content: 'int f(void);\n' },
      { name: 'style.CSS', content: 'a { color: red; }\n' },
    ];
    await storage(d, { 'quarn.ws.c': JSON.stringify({ files, active: 'main.c' }) });
    await waitReady(d);
    await d.findElement(role('foot-lang')).click();
    const cards = await d.findElements(By.css('[data-role="langgrid"] [role="option"]'));
    let clicked = false;
    for (const card of cards) {
      const text = await card.getText();
      if (text.split('\n')[0].trim() === 'C') { await card.click(); clicked = true; break; }
    }
    assert.ok(clicked, 'a card for C');
    await waitProbe(d, (p) => !p.welcome && p.editor, 'C workspace not open');
    for (const f of files) {
      await d.findElement(By.css(`[data-role="filetabs"] .ftab[title^="${f.name}"]`)).click();
    }
    const models = await d.executeScript(`
      return monaco.editor.getModels().map((m) => [m.uri.toString(), m.getLanguageId(), m.getValue()])
        .filter(([u]) => u.startsWith('inmemory://quarn/')).sort();`);
    assert.deepEqual(models, [
      ['inmemory://quarn/c/main.c', 'c', files[0].content],
      ['inmemory://quarn/c/notes.md', 'markdown', files[1].content],
      ['inmemory://quarn/c/style.CSS', 'css', files[3].content],
      ['inmemory://quarn/c/util.h', 'c', files[2].content],
    ]);
  });
});
