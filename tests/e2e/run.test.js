'use strict';
// The run flow through the real window: the language of the active file, the footer and Execute,
// the status pill, runs with the toolchains of this machine, refusals, the picker and the log.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launchApp } = require('./lib/app.js');
const P = require('./fixtures/run/page.js');

const SHOTS = process.env.QUARN_SHOTS || path.join(os.tmpdir(), 'quarn-shots');
const shot = (app, name) => app.screenshot(path.join(SHOTS, 'run-' + name + '.png'));

const languages = JSON.parse(
  /<script id="quarn-languages" type="application\/json">([\s\S]*?)<\/script>/
    .exec(fs.readFileSync(path.join(__dirname, '..', '..', 'dist', 'index.html'), 'utf8'))[1]);
const lang = (id) => languages.find((l) => l.id === id);
const PY_SAMPLE = lang('python').sample;

// PATH without any folder that holds one of these programs, so that the toolchain checks fail
// the same way on every machine.
function pathWithout(...programs) {
  return (process.env.PATH || '').split(':')
    .filter((dir) => dir && !programs.some((p) => fs.existsSync(path.join(dir, p))))
    .join(':');
}

const ABSENT = ['ghc', 'mysqld'];

// The About panel: heading, the list's terms and values, and its paragraphs.
const ABOUT = `
  const a = document.querySelector('[data-quarn-ide] [data-role="about"]');
  return [a.querySelector('h3').textContent, Array.from(a.querySelectorAll('dt, dd'), (e) => e.textContent),
    Array.from(a.querySelectorAll('p'), (e) => e.textContent)];
`;
// Runs here are not isolated: the About panel says so on the desktop.
const DESKTOP_RUNS = 'Every run is compiled and executed on this computer with your user\'s rights: your program can reach ' +
  'your files and the network, and only the time limit and the output cap hold it back. The editor never runs code.';
const ABOUT_FILES = 'The entry file is what gets compiled or interpreted. Other files you add sit next to it in the working ' +
  'directory, so your program can import or include them. Standard input is sent in full when the program starts.';

describe('runs with the toolchains on the PATH', () => {
  let app;
  let d;

  before(async () => {
    app = await launchApp({ env: { PATH: pathWithout(...ABSENT) } });
    d = app.driver;
    await P.waitReady(d);
  });

  after(async () => {
    if (app) await app.quit();
  });

  it('runs the Python sample with stdin and logs the run', async () => {
    let s = await P.snapshot(d);
    assert.equal(s.welcome, true);
    assert.equal(s.runDisabled, true, 'the welcome view keeps Execute off');
    assert.equal(s.pill, 'pill pill-idle');
    assert.equal(s.footStatus, 'Ready');
    assert.equal(s.footLang, 'Python');
    assert.equal(s.limits, '10s · 3.13');
    assert.equal(s.runTitle, 'Run main.py with Python (Ctrl+Enter)');
    assert.deepEqual(s.logHint, ['Every run is recorded here with its file, language, verdict and timing.']);

    const about = await d.executeScript(ABOUT);
    assert.deepEqual(about, ['Python 3.13',
      // Nothing holds a desktop run to a memory figure, so none is shown as a limit.
      ['Entry file', 'main.py', 'Time limit', '10 s wall clock', 'Files per run', 'up to 16'],
      [DESKTOP_RUNS, ABOUT_FILES]]);

    await P.dismissWelcome(d);
    assert.equal((await P.snapshot(d)).runDisabled, false);

    await P.fakeRuns(d); // records the calls; nothing is faked while no run is queued
    await P.setStdin(d, 'Ada');
    s = await P.execute(d);
    assert.equal(s.pill, 'pill pill-completed');
    assert.equal(s.label, 'completed');
    assert.match(s.meta, /^exit 0 · \d+ ms$/);
    assert.equal(s.output, 'stdout\nHello, Ada!\n');
    assert.deepEqual(s.parts, [['span', 'lbl', 'stdout']]);
    assert.equal(s.dot, 'dot');
    assert.equal(s.footStatus, 'Ready');
    assert.equal(s.runDisabled, false);
    assert.equal(s.tab, 'io');
    assert.deepEqual(s.logHint, []);
    assert.equal(s.log.length, 1);
    assert.match(s.log[0][0], /^\d\d:\d\d:\d\d$/);
    assert.deepEqual(s.log[0].slice(1, 3), ['main.py · Python', 'completed']);
    assert.match(s.log[0][3], /^\d+ ms$/);
    assert.deepEqual(s.logPills, ['pill pill-completed']);

    const calls = await P.fakeCalls(d);
    assert.deepEqual(calls.map((c) => c.method + ' ' + c.path.replace(/[0-9a-f-]{36}$/, 'ID')),
      ['POST /executions', 'GET /executions/ID'], 'one POST and one GET');
    assert.deepEqual(Object.keys(calls[0].body), ['language', 'files', 'stdin', 'entry']);
    assert.deepEqual(calls[0].body, {
      language: 'python', files: [{ name: 'main.py', content: PY_SAMPLE }], stdin: 'Ada', entry: 'main.py',
    });
    await shot(app, 'completed');

    // A second run, then the older row shows its own record again.
    await P.setStdin(d, 'Grace');
    s = await P.execute(d);
    assert.equal(s.output, 'stdout\nHello, Grace!\n');
    assert.equal(s.log.length, 2);
    await d.findElement(By.css('[data-quarn-ide] [role="tab"][data-tab="log"]')).click();
    const rows = await d.findElements(By.css('[data-quarn-ide] [data-role="runlog"] .logrow'));
    assert.equal(await rows[1].getAttribute('title'), 'Show this output');
    await rows[1].click();
    s = await P.snapshot(d);
    assert.equal(s.output, 'stdout\nHello, Ada!\n');
    assert.equal(s.tab, 'io');
    assert.equal(s.pill, 'pill pill-completed');
    assert.equal(s.log.length, 2, 'showing a row again logs nothing');
  });

  it('runs with Ctrl+Enter from the editor without touching the text', async () => {
    const before = (await P.snapshot(d)).log.length;
    await P.setStdin(d, 'Linus');
    await d.findElement(By.css('[data-quarn-ide] [data-role="editor"] .view-lines')).click();
    await d.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await P.snapshot(d)).log.length === before + 1, P.WAIT_MS, 'Ctrl+Enter ran nothing');
    const s = await P.waitRunEnd(d);
    assert.equal(s.output, 'stdout\nHello, Linus!\n');
    const calls = await P.fakeCalls(d);
    const post = calls.filter((c) => c.method === 'POST').pop();
    assert.equal(post.body.files[0].content, PY_SAMPLE, 'the key press left the file as it was');
  });

  it('shows a run as running from Execute to its result, never as queued', async () => {
    await P.seedWorkspace(d, 'python', {
      files: [{ name: 'main.py', content: 'import time\ntime.sleep(1.5)\nprint("woke")\n' }], active: 'main.py',
    });
    // Every state the pill, the footer and the pane pass through, as the page draws them.
    await d.executeScript(`
      const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
      const seen = window.__seen = [];
      const note = () => {
        const s = [q('status').className, q('status').textContent, q('foot-status').textContent, q('output').textContent, q('run').disabled];
        const last = seen[seen.length - 1];
        if (!last || last.join('|') !== s.join('|')) seen.push(s);
      };
      note();
      new MutationObserver(note).observe(document.querySelector('[data-quarn-ide]'),
        { subtree: true, childList: true, characterData: true, attributes: true });`);
    await app.pointerClick('[data-quarn-ide] [data-role="run"]');
    await d.wait(async () => (await P.snapshot(d)).label === 'running', P.WAIT_MS, 'the run did not show as running');
    const s = await P.waitRunEnd(d);
    assert.equal(s.output, 'stdout\nwoke\n');
    const seen = await d.executeScript('return window.__seen;');
    const during = seen.slice(1, -1);
    assert.ok(during.length >= 1, JSON.stringify(seen));
    for (const state of during) {
      assert.deepEqual(state, ['pill pill-running', 'running', 'Running', 'Running…', true], JSON.stringify(seen));
    }
    assert.deepEqual(seen[seen.length - 1].slice(0, 3), ['pill pill-completed', 'completed', 'Ready']);
    await shot(app, 'running');
  });

  // After a real click on Execute the pointer rests there and the window shows Execute's tooltip,
  // which can lie over the next control the user goes for (the About tab): that click must act
  // all the same, as must one on a control clear of the tooltip.
  it('acts on the next real click after a real click on Execute', async () => {
    await P.seedWorkspace(d, 'python', { files: [{ name: 'main.py', content: 'print("hi")\n' }], active: 'main.py' });
    const tab = (name) => `[data-quarn-ide] .ide-side .tabs [data-tab="${name}"]`;
    const shortcutsShown = () => d.executeScript('return !document.querySelector(\'[data-pop="shortcuts"]\').hidden;');
    const cases = [
      { css: tab('about'), underTooltip: true, acted: async () => (await P.snapshot(d)).tab === 'about' },
      { css: tab('log'), acted: async () => (await P.snapshot(d)).tab === 'log' },
      { css: '[data-ide-action="shortcuts"]', acted: shortcutsShown },
    ];
    const main = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__QUARN_SHELL__.window.innerPosition().then((p) => done([p.x, p.y, innerWidth, innerHeight]));`);
    const isMain = (w) => [w.x, w.y, w.width, w.height].join() === main.join();
    const covers = (w, [x, y]) => x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height;
    const run = '[data-quarn-ide] [data-role="run"]';
    for (const c of cases) {
      // The real click reaches the page on its own time: this run has ended once a row that was
      // not there before heads the log.
      await d.executeScript('for (const r of document.querySelectorAll(".logrow")) r.dataset.seen = "1";');
      await app.pointerClick(run);
      await d.wait(() => d.executeScript('const r = document.querySelector(".logrow"); return !!r && !r.dataset.seen;'),
        P.WAIT_MS, 'the real click on Execute ran nothing');
      const s = await P.waitRunEnd(d);
      assert.equal(s.output, 'stdout\nhi\n', c.css);
      assert.equal(s.tab, 'io', c.css);
      // The hand rests on Execute and the pointer stirs a pixel, which brings up its tooltip.
      const [x, y] = await app.screenPoint(run);
      app.input('move', x + 1, y);
      let tips = [];
      await d.wait(async () => (tips = app.shownWindows().filter((w) => !isMain(w))).length > 0, P.WAIT_MS,
        'Execute showed no tooltip under the pointer');
      const at = await app.screenPoint(c.css);
      if (c.underTooltip) assert.ok(tips.some((w) => covers(w, at)), `the tooltip ${JSON.stringify(tips)} lies over ${c.css} at ${at}`);
      await app.pointerClick(c.css);
      await d.wait(c.acted, 5000, `the first real click on ${c.css} after Execute did nothing`);
      if (await shortcutsShown()) app.input('key', 'Escape');
      await d.wait(async () => !(await shortcutsShown()), 5000, 'Escape closed the shortcuts');
    }
    await shot(app, 'click-after-run');
  });

  it('shows a compile error of C with the compiler section', async () => {
    await P.seedWorkspace(d, 'python', {
      files: [{ name: 'main.py', content: PY_SAMPLE }, { name: 'broken.c', content: 'int main(void) { return }\n' }],
      active: 'broken.c',
    });
    let s = await P.snapshot(d);
    assert.equal(s.footLang, 'C');
    assert.equal(s.limits, '10s · GCC 15 (C17)');
    assert.equal(s.runTitle, 'Run broken.c with C (Ctrl+Enter)');
    s = await P.execute(d);
    assert.equal(s.pill, 'pill pill-compile_error');
    assert.equal(s.label, 'compile error');
    assert.equal(s.dot, 'dot', 'a compile error leaves the footer dot plain');
    assert.deepEqual(s.parts[0], ['span', 'lbl', 'Compiler']);
    assert.equal(s.parts[1][1], 'compile');
    assert.match(s.parts[1][2], /broken\.c.*error/s);
    assert.deepEqual(s.log.map((r) => r.slice(1, 3)), [['broken.c · C', 'compile error']]);
    await shot(app, 'compile-error');
  });

  it('shows a runtime error with stdout, stderr and the exit code', async () => {
    await P.seedWorkspace(d, 'python', {
      files: [{ name: 'main.py', content: 'import sys\nprint("partial")\nsys.stderr.write("boom\\n")\nsys.exit(3)\n' }],
      active: 'main.py',
    });
    const s = await P.execute(d);
    assert.equal(s.pill, 'pill pill-runtime_error');
    assert.equal(s.label, 'runtime error');
    assert.match(s.meta, /^exit 3 · \d+ ms$/);
    assert.deepEqual(s.parts.map((p) => p.slice(0, 2)), [['span', 'lbl'], ['span', 'lbl'], ['span', 'stderr']]);
    assert.equal(s.output, 'stdout\npartial\n\nstderr\nboom\n');
    assert.equal(s.dot, 'dot');
  });

  it('stops a program at the time limit', async () => {
    await P.seedWorkspace(d, 'python', {
      files: [{ name: 'main.py', content: 'import time\nprint("started", flush=True)\ntime.sleep(60)\n' }],
      active: 'main.py',
    });
    const started = Date.now();
    const s = await P.execute(d, 40000);
    assert.ok(Date.now() - started >= 9000, 'the run ended before its 10 s limit');
    assert.equal(s.pill, 'pill pill-timed_out');
    assert.equal(s.label, 'time limit');
    assert.match(s.output, /^stdout\nstarted\n/);
    const warn = s.parts.filter((p) => p[1] === 'warn').map((p) => p[2]);
    assert.deepEqual(warn, ['Execution exceeded the time limit and was stopped.']);
    assert.deepEqual(s.log.map((r) => r[2]), ['time limit']);
    await shot(app, 'timed-out');
  });

  it('names the missing toolchain in one sentence', async () => {
    await P.seedWorkspace(d, 'python', {
      files: [{ name: 'main.py', content: PY_SAMPLE }, { name: 'main.hs', content: 'main = putStrLn "hi"\n' }],
      active: 'main.hs',
    });
    const s = await P.execute(d);
    assert.equal(s.pill, 'pill pill-system_error');
    assert.equal(s.label, 'system error');
    assert.equal(s.dot, 'dot bad');
    assert.equal(s.meta, '0 ms');
    assert.equal(s.output, 'System\nThe sandbox could not run this program: Haskell needs `ghc` on this computer, ' +
      'and it was not found on PATH. Install it, then run again.');
    await shot(app, 'system-error');
  });

  it('shows a refused request in the stderr style without a log row', async () => {
    await P.seedWorkspace(d, 'python', { files: [{ name: 'main.py', content: PY_SAMPLE }], active: 'main.py', stdin: 'x' });
    await P.execute(d);
    const rowsBefore = (await P.snapshot(d)).log.length;
    await P.setStdin(d, 'x'.repeat(65537));
    const s = await P.execute(d);
    assert.deepEqual(s.parts, [['span', 'stderr', 'stdin too large (max 65536 bytes)']]);
    assert.equal(s.output, 'stdin too large (max 65536 bytes)');
    assert.equal(s.pill, 'pill pill-failed');
    assert.equal(s.label, 'request failed');
    assert.equal(s.meta, '');
    assert.equal(s.dot, 'dot bad');
    assert.equal(s.runDisabled, false, 'Execute is on again');
    assert.equal(s.log.length, rowsBefore);
    await shot(app, 'refused');
  });

  it('keeps each workspace when switching to Java and back', async () => {
    await P.seedWorkspace(d, 'python', {
      files: [{ name: 'main.py', content: 'print("py-" + input())\n' }], active: 'main.py', stdin: 'one',
    });
    await P.switchLanguage(d, 'Java');
    let s = await P.snapshot(d);
    assert.equal(s.modal, false);
    assert.equal(await d.executeScript('return document.querySelector(\'[data-role="toast"]\').textContent;'), 'Java workspace');
    assert.equal(s.footLang, 'Java');
    assert.equal(s.limits, '20s · 21');
    const about = await d.executeScript(ABOUT);
    assert.deepEqual([about[0], about[2]], ['Java 21', [DESKTOP_RUNS, ABOUT_FILES]], 'the desktop\'s own words after a switch too');
    assert.equal(await d.findElement(P.role('stdin')).getAttribute('value'), '');
    await P.dismissWelcome(d);
    await P.setStdin(d, 'Lovelace');
    s = await P.execute(d, 40000);
    assert.equal(s.label, 'completed', s.output);
    assert.equal(s.output, 'stdout\nHello, Lovelace!\n');
    assert.equal(s.log[0][1], 'Main.java · Java');

    await P.switchLanguage(d, 'Python');
    assert.equal(await d.findElement(P.role('stdin')).getAttribute('value'), 'one');
    s = await P.execute(d);
    assert.equal(s.output, 'stdout\npy-one\n');
    assert.equal(s.log[0][1], 'main.py · Python');

    await P.switchLanguage(d, 'Java');
    assert.equal(await d.findElement(P.role('stdin')).getAttribute('value'), 'Lovelace');
    assert.equal((await P.snapshot(d)).footLang, 'Java');
  });
});

describe('the language of the active file', () => {
  let app;
  let d;

  before(async () => {
    app = await launchApp({ env: { PATH: pathWithout(...ABSENT) } });
    d = app.driver;
    await P.waitReady(d);
  });

  after(async () => {
    if (app) await app.quit();
  });

  // [workspace language, its picker card, active file, footer, Execute title, limits, editor mode]
  const CASES = [
    ['python', 'Python', 'notes.txt', 'No toolchain for this file', 'No toolchain for .txt files', '10s · 3.13', 'plaintext'],
    ['python', 'Python', 'Makefile', 'No toolchain for this file', 'No toolchain for .Makefile files', '10s · 3.13', 'python'],
    ['python', 'Python', 'notes.', 'No toolchain for this file', 'No toolchain for .? files', '10s · 3.13', 'python'],
    ['python', 'Python', 'MAIN.PY', 'No toolchain for this file', 'No toolchain for .PY files', '10s · 3.13', 'python'],
    ['python', 'Python', 'lib/util.c', 'C', 'Run lib/util.c with C (Ctrl+Enter)', '10s · GCC 15 (C17)', 'c'],
    ['python', 'Python', 'query.sql', 'SQL (PostgreSQL)', 'Run query.sql with SQL (PostgreSQL) (Ctrl+Enter)', '40s · 18', 'pgsql'],
    ['python', 'Python', 'app.js', 'JavaScript (Node.js)', 'Run app.js with JavaScript (Node.js) (Ctrl+Enter)', '10s · 24', 'javascript'],
    ['mysql', 'SQL (MySQL)', 'main.sql', 'SQL (MySQL)', 'Run main.sql with SQL (MySQL) (Ctrl+Enter)', '40s · 8.4', 'mysql'],
    ['mysql', 'SQL (MySQL)', 'extra.sql', 'SQL (MySQL)', 'Run extra.sql with SQL (MySQL) (Ctrl+Enter)', '40s · 8.4', 'mysql'],
    ['mongodb', 'MongoDB (mongosh)', 'main.js', 'MongoDB (mongosh)', 'Run main.js with MongoDB (mongosh) (Ctrl+Enter)', '40s · 8.0', 'javascript'],
    ['postgresql', 'SQL (PostgreSQL)', 'main.sql', 'SQL (PostgreSQL)', 'Run main.sql with SQL (PostgreSQL) (Ctrl+Enter)', '40s · 18', 'pgsql'],
  ];

  for (const [ws, card, file, foot, title, limits, mode] of CASES) {
    it(`${file} in the ${ws} workspace`, async () => {
      const l = lang(ws);
      const files = [{ name: l.entry_file, content: l.sample + '\n# edited\n' }];
      if (file !== l.entry_file) files.push({ name: file, content: '' });
      // The reload opens the Python workspace, so a switch to another one reads what was stored.
      await P.seedWorkspace(d, ws, { files, active: file });
      if (ws !== 'python') await P.switchLanguage(d, card);
      const s = await P.snapshot(d);
      assert.equal(s.footLang, foot);
      assert.equal(s.runTitle, title);
      assert.equal(s.limits, limits);
      assert.equal(s.runDisabled, foot === 'No toolchain for this file');
      const models = await d.executeScript(
        'return window.monaco.editor.getModels().map((m) => [m.uri.toString(), m.getLanguageId()]);');
      const uri = 'inmemory://quarn/' + ws + '/' + file;
      assert.deepEqual(models.filter((m) => m[0] === uri), [[uri, mode]]);
    });
  }

  it('sends the workspace language for a shared extension', async () => {
    const l = lang('mysql');
    await P.seedWorkspace(d, 'mysql', { files: [{ name: 'main.sql', content: l.sample }], active: 'main.sql' });
    await P.switchLanguage(d, 'SQL (MySQL)');
    await P.dismissWelcome(d);
    const s = await P.execute(d);
    // Only a MySQL request names mysqld.
    assert.equal(s.output, 'System\nThe sandbox could not run this program: SQL (MySQL) needs `mysqld` on this ' +
      'computer, and it was not found on PATH. Install it, then run again.');
    assert.equal(s.log[0][1], 'main.sql · SQL (MySQL)');
  });
});

describe('the language picker', () => {
  let app;
  let d;

  before(async () => {
    app = await launchApp();
    d = app.driver;
    await P.waitReady(d);
  });

  after(async () => {
    if (app) await app.quit();
  });

  const search = () => d.findElement(P.role('langsearch'));
  const typeQuery = (text) => P.typeSearch(d, text);
  const focused = () => d.executeScript(`
    const a = document.activeElement;
    const cards = Array.from(document.querySelectorAll('[data-quarn-ide] [data-role="langgrid"] .langcard'));
    return a && a.getAttribute('data-role') === 'langsearch' ? 'search' : cards.indexOf(a);
  `);

  it('opens with every language and marks the workspace language', async () => {
    await P.openPicker(d);
    const head = await d.executeScript(`
      const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
      const cards = Array.from(q('langgrid').querySelectorAll('.langcard'));
      return [q('langtitle').textContent, q('langsub').textContent, cards.length,
        cards.filter((c) => c.getAttribute('aria-selected') === 'true').map((c) => [c.className, c.textContent]),
        cards.every((c) => c.getAttribute('role') === 'option')];
    `);
    assert.deepEqual(head, ['New', 'Pick a language. Each language keeps its own files in this browser.', 29,
      [['langcard on', 'Python3.13 · main.py']], true]);
    await d.wait(async () => (await focused()) === 'search', P.WAIT_MS, 'the search box did not get the focus');
    await shot(app, 'picker');
  });

  // [typed text, card names, or the no-match line]
  const SEARCHES = [
    ['SQL', ['SQL (PostgreSQL)', 'SQL (MySQL)']],
    ['  java ', ['JavaScript (Node.js)', 'Java']],
    ['hs', ['Haskell']],
    ['kt', ['Kotlin']],
    ['zz', 'No language matches \u201Czz\u201D.'],
    [' Zz ', 'No language matches \u201C Zz \u201D.'],
  ];

  for (const [text, want] of SEARCHES) {
    it(`filters on ${JSON.stringify(text)}`, async () => {
      await typeQuery(text);
      if (Array.isArray(want)) {
        assert.deepEqual(await P.cardNames(d), want);
      } else {
        assert.deepEqual(await P.cardNames(d), []);
        assert.equal(await d.executeScript(
          'return document.querySelector(\'[data-quarn-ide] [data-role="langgrid"]\').textContent;'), want);
      }
    });
  }

  it('moves between cards with the arrow keys and closes on Escape', async () => {
    await typeQuery('');
    await (await search()).sendKeys(Key.ARROW_DOWN);
    assert.equal(await focused(), 0);
    const perRow = await d.executeScript(
      'return Math.max(1, Math.floor(document.querySelector(\'[data-quarn-ide] [data-role="langgrid"]\').clientWidth / 168));');
    const key = (k) => d.switchTo().activeElement().then((e) => e.sendKeys(k));
    await key(Key.ARROW_LEFT);
    assert.equal(await focused(), 0, 'a move before the first card does nothing');
    await key(Key.ARROW_RIGHT);
    assert.equal(await focused(), 1);
    await key(Key.ARROW_DOWN);
    assert.equal(await focused(), 1 + perRow);
    await key(Key.ARROW_UP);
    assert.equal(await focused(), 1);
    await key(Key.ARROW_UP);
    assert.equal(await focused(), 1, 'a move above the first row does nothing');
    await key(Key.ESCAPE);
    assert.equal((await P.snapshot(d)).modal, false);
  });

  it('takes the first card on Enter and switches the workspace', async () => {
    await P.openPicker(d);
    await (await search()).sendKeys('ruby', Key.ENTER);
    const s = await P.snapshot(d);
    assert.equal(s.modal, false);
    assert.equal(s.footLang, 'Ruby');
    assert.equal(await d.executeScript('return document.querySelector(\'[data-role="toast"]\').textContent;'), 'Ruby workspace');
  });

  it('closes on a press on the backdrop but not on the panel', async () => {
    await P.openPicker(d);
    const modal = await d.findElement(P.role('langmodal'));
    const panel = await d.findElement(By.css('[data-quarn-ide] [data-role="langmodal"] > *'));
    await d.actions().move({ origin: panel }).press().release().perform();
    assert.equal((await P.snapshot(d)).modal, true, 'a press on the panel keeps it open');
    const rect = await modal.getRect();
    await d.actions().move({ x: Math.round(rect.x + 10), y: Math.round(rect.y + rect.height - 10) }).press().release().perform();
    assert.equal((await P.snapshot(d)).modal, false);
    await P.openPicker(d);
    await d.findElement(P.role('langclose')).click();
    assert.equal((await P.snapshot(d)).modal, false);
  });

  it('opens in the new-file mode from the welcome view', async () => {
    await d.executeScript('localStorage.clear();');
    await d.navigate().refresh();
    await P.waitReady(d);
    await d.findElement(By.css('[data-quarn-ide] [data-role="welcome"] [data-welcome="newFile"]')).click();
    const head = await d.executeScript(`
      const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
      return [q('langmodal').hidden, q('langtitle').textContent, q('langsub').textContent];
    `);
    assert.deepEqual(head, [false, 'New file', 'Pick a language. The file starts empty.']);
    await P.typeSearch(d, 'go');
    assert.deepEqual(await P.cardNames(d), ['Go', 'MongoDB (mongosh)']);
    await d.findElement(By.css('[data-quarn-ide] [data-role="langgrid"] .langcard')).click();
    const s = await P.snapshot(d);
    assert.equal(s.modal, false);
    assert.equal(s.footLang, 'Go');
    assert.equal(s.welcome, false);
  });
});

describe('the run flow with scripted answers', () => {
  let app;
  let d;

  before(async () => {
    app = await launchApp();
    d = app.driver;
    await P.waitReady(d);
    await P.dismissWelcome(d);
    await P.fakeRuns(d);
  });

  after(async () => {
    if (app) await app.quit();
  });

  const running = P.record({ status: 'running', verdict: null, exit_code: null, duration_ms: null });
  const gets = async () => (await P.fakeCalls(d)).filter((c) => c.method === 'GET');

  it('polls while the record is not final, 400 ms apart', async () => {
    const queued = P.record({ status: 'queued', verdict: null, exit_code: null, duration_ms: null });
    const s = await P.fakeRun(d, [queued, running, P.record({ stdout: 'done\n' })]);
    assert.equal(s.output, 'stdout\ndone\n');
    const at = (await gets()).map((c) => c.at);
    assert.equal(at.length, 3);
    for (const gap of [at[1] - at[0], at[2] - at[1]]) assert.ok(gap >= 390 && gap < 900, 'gap ' + gap);
  });

  it('shows the busy state of a running record', async () => {
    const n = (await gets()).length;
    await d.executeScript('window.__quarnFake.runs.push(arguments[0]);',
      [...Array(8).fill(running), P.record({ stdout: 'late\n' })]);
    await d.findElement(P.role('run')).click();
    await d.wait(async () => (await P.snapshot(d)).label === 'running', P.WAIT_MS);
    let s = await P.snapshot(d);
    assert.equal(s.pill, 'pill pill-running');
    assert.equal(s.footStatus, 'Running');
    assert.equal(s.dot, 'dot busy');
    assert.equal(s.runDisabled, true);
    // Leaving the language keeps Execute off and lets the run land in the pane and the log.
    await P.switchLanguage(d, 'Ruby');
    s = await P.snapshot(d);
    assert.equal(s.footLang, 'Ruby');
    assert.equal(s.runDisabled, true, 'Execute stays off while the run is in flight');
    s = await P.waitRunEnd(d);
    assert.equal(s.output, 'stdout\nlate\n');
    assert.equal(s.log[0][1], 'main.py · Python');
    assert.equal(s.runDisabled, false);
    assert.ok((await gets()).length - n >= 4);
    await P.switchLanguage(d, 'Python');
  });

  it('slows down to 1000 ms after 10 s', async () => {
    const n = (await gets()).length;
    const s = await P.fakeRun(d, [{ skewClock: 11000, record: running }, P.record({ stdout: 'slow\n' })]);
    await d.executeScript('window.__quarnFake.restoreClock();');
    assert.equal(s.output, 'stdout\nslow\n');
    const at = (await gets()).slice(n).map((c) => c.at);
    assert.equal(at.length, 2);
    assert.ok(at[1] - at[0] >= 980 && at[1] - at[0] < 1600, 'gap ' + (at[1] - at[0]));
  });

  // [refusal of the POST, text in the pane, pill label]
  const REFUSALS = [
    [{ status: 400, message: 'entry file `x.py` is missing; this language runs that file' },
      'entry file `x.py` is missing; this language runs that file', 'request failed'],
    [{ status: 429, message: 'Slow down.', retryAfter: '30' }, 'Slow down. Try again in 30s.', 'rate limited'],
    [{ status: 429, message: 'Slow down.', retryAfter: null }, 'Slow down.', 'rate limited'],
    [{ status: 503, message: 'Runs need Quarn Desktop <b>now</b>' }, 'Runs need Quarn Desktop <b>now</b>', 'unavailable'],
    [{ status: 500, message: '' }, 'Error', 'request failed'],
  ];

  for (const [reject, text, label] of REFUSALS) {
    it(`shows a refusal with status ${reject.status} as ${label}`, async () => {
      const rows = (await P.snapshot(d)).log.length;
      const s = await P.fakeRun(d, { reject });
      assert.deepEqual(s.parts, [['span', 'stderr', text]], 'one stderr line, markup as text');
      assert.equal(s.pill, 'pill pill-failed');
      assert.equal(s.label, label);
      assert.equal(s.log.length, rows);
      assert.equal(s.runDisabled, false);
    });
  }

  it('keeps the 50 newest runs in the log', async () => {
    await d.executeScript(`
      const log = document.querySelector('[data-quarn-ide] [data-role="runlog"]');
      for (const r of log.querySelectorAll('.logrow')) r.remove();
    `);
    for (let i = 1; i <= 51; i++) {
      await P.fakeRun(d, [P.record({ id: 'rec-' + i, duration_ms: i, stdout: 'run ' + i + '\n' })]);
    }
    const s = await P.snapshot(d);
    assert.equal(s.log.length, 50);
    assert.equal(s.log[0][3], '51 ms');
    assert.equal(s.log[49][3], '2 ms');
    await d.findElement(By.css('[data-quarn-ide] [role="tab"][data-tab="log"]')).click();
    const rows = await d.findElements(By.css('[data-quarn-ide] [data-role="runlog"] .logrow'));
    await rows[49].click();
    assert.equal((await P.snapshot(d)).output, 'stdout\nrun 2\n');
  });

  it('refuses to send a file without a toolchain once Execute is on', async () => {
    await P.seedWorkspace(d, 'python', {
      files: [{ name: 'main.py', content: PY_SAMPLE + '#\n' }, { name: 'notes.txt', content: 'x' }], active: 'main.py',
    });
    await P.fakeRuns(d);
    // Make notes.txt active while a run is in flight: its end turns Execute on for any file.
    await d.executeScript('window.__quarnFake.runs.push(arguments[0]);', [running, running, running, P.record({ stdout: 'ok\n' })]);
    await d.findElement(P.role('run')).click();
    const tab = await d.findElement(By.xpath('//*[@data-role="filetabs"]//*[text()[normalize-space(.)="notes.txt"]]'));
    await tab.click();
    let s = await P.waitRunEnd(d);
    assert.equal(s.footLang, 'No toolchain for this file');
    assert.equal(s.runDisabled, false);
    const posts = (await P.fakeCalls(d)).filter((c) => c.method === 'POST').length;
    s = await P.execute(d);
    assert.deepEqual(s.parts, [['span', 'stderr', 'No toolchain for notes.txt']]);
    assert.equal(s.label, 'request failed');
    assert.equal((await P.fakeCalls(d)).filter((c) => c.method === 'POST').length, posts, 'no request was sent');
  });
});

describe('without the editor', () => {
  let app;
  let d;

  before(async () => {
    app = await launchApp({ tamper: 'editor/editor.main.js' });
    d = app.driver;
    await d.wait(async () => (await P.snapshot(d)).label === 'editor failed', P.WAIT_MS, 'the editor did not fail');
  });

  after(async () => {
    if (app) await app.quit();
  });

  it('names the workspace language with the short limits, and Execute stays off', async () => {
    let s = await P.snapshot(d);
    assert.deepEqual([s.pill, s.dot, s.footStatus], ['pill pill-failed', 'dot bad', 'Ready']);
    assert.deepEqual([s.footLang, s.limits, s.runDisabled], ['Python', '10s', true]);
    await P.switchLanguage(d, 'Java');
    s = await P.snapshot(d);
    // A switch ends with the active file's values, the version included.
    assert.deepEqual([s.footLang, s.limits, s.runDisabled], ['Java', '20s · 21', true]);
    await d.executeScript('document.querySelector(\'[data-quarn-ide] [data-role="run"]\').click();');
    assert.equal((await P.snapshot(d)).label, 'editor failed', 'a click on the disabled button starts nothing');
  });
});
