'use strict';
// The controls around the editor in the real window: the rail and its explorer toggle, the two
// popovers, Escape and Ctrl+S, the side-pane tabs, the gutter, opening files from the computer,
// copy and reset, and what survives a restart.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, Key, Origin } = require('selenium-webdriver');
const { APP_ORIGIN } = require('./lib/app');
const {
  role, withApp, waitReady, pyWorkspace, startWith, openWorkspace, storedWs, tabNames, activeName, clearToast,
  toastText, waitToast,
} = require('./fixtures/files/page');

const SHOTS = path.join(__dirname, 'artifacts', 'controls');
const GREETING = path.join(__dirname, 'fixtures', 'files', 'greeting.txt');

const js = (d, body, ...args) => d.executeScript(body, ...args);
const click = (d, css) => d.findElement(By.css(css)).click();
const rail = (name) => `[data-ide-action="${name}"]`;
const fifteen = () => Array.from({ length: 14 }, (_, i) => `f${String(i).padStart(2, '0')}.py`);

const explorerState = (d) => js(d, `return {
  open: document.querySelector('[data-quarn-ide]').classList.contains('has-explorer'),
  pressed: document.querySelector('[data-ide-action="explorer"]').getAttribute('aria-pressed'),
  width: Math.round(document.querySelector('[data-role="explorer"]').getBoundingClientRect().width),
  stored: localStorage.getItem('quarn.explorer') };`);

const sideWidth = (d) => js(d, `return document.querySelector('.ide-side').getBoundingClientRect().width;`);

// Temporary files to choose: [name, text or byte count].
function pickDir(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-pick-'));
  return files.map(([name, body]) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, typeof body === 'number' ? Buffer.alloc(body, 0x61) : body);
    return p;
  });
}

async function choose(d, paths) {
  await js(d, `window.__picked = 0; document.querySelector('input[type="file"]').addEventListener('change', () => { window.__picked++; });`);
  await d.findElement(By.css('input[type="file"]')).sendKeys(paths.join('\n'));
  await d.wait(() => js(d, 'return window.__picked > 0;'), 5000, 'no files arrived');
  // Reading is asynchronous: wait until the workspace stops changing.
  let last = null;
  await d.wait(async () => {
    const now = JSON.stringify(await storedWs(d));
    const same = now === last;
    last = now;
    if (!same) await d.sleep(150);
    return same;
  }, 5000);
}

test('explorer toggle: rail button, address and restart', async () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-controls-data-'));
  await withApp(SHOTS, { dataHome }, async (app) => {
    const d = app.driver;
    await waitReady(d);
    assert.deepEqual(await explorerState(d), { open: false, pressed: 'false', width: 0, stored: null });
    await click(d, rail('explorer'));
    assert.deepEqual(await explorerState(d), { open: true, pressed: 'true', width: 200, stored: '1' });
    await click(d, rail('explorer'));
    assert.deepEqual(await explorerState(d), { open: false, pressed: 'false', width: 0, stored: '0' });

    // The address: "1" and "0" are stored and applied, anything else is ignored.
    const cases = [['1', '0', true, '1'], ['0', '1', false, '0'], ['yes', '1', true, '1'], ['', '0', false, '0']];
    for (const [param, before, open, stored] of cases) {
      await js(d, 'localStorage.setItem("quarn.explorer", arguments[0]);', before);
      await d.get(APP_ORIGIN + '/index.html?explorer=' + param);
      await app.waitForPage();
      const s = await explorerState(d);
      assert.deepEqual([s.open, s.pressed, s.stored], [open, open ? 'true' : 'false', stored], 'explorer=' + param);
    }

    // Open explorer and a dragged side width both come back after a restart.
    await d.get(APP_ORIGIN + '/index.html');
    await app.waitForPage();
    await waitReady(d);
    await click(d, rail('explorer'));
    const gutter = await d.findElement(role('gutter'));
    await d.actions().move({ origin: gutter }).press().move({ origin: Origin.POINTER, x: -120, y: 0 }).release().perform();
    const stored = await js(d, 'return localStorage.getItem("quarn.sidew");');
    assert.match(stored, /^\d+$/);
    const width = await sideWidth(d);
    assert.ok(Math.abs(width - Number(stored)) <= 1, `side ${width} against stored ${stored}`);
    await app.restart();
    await waitReady(app.driver);
    const after = await explorerState(app.driver);
    assert.deepEqual([after.open, after.pressed], [true, 'true']);
    assert.equal(await js(app.driver, `return document.querySelector('[data-role="split"]').style.getPropertyValue('--side-w');`), stored + 'px');
    assert.ok(Math.abs((await sideWidth(app.driver)) - Number(stored)) <= 1);
  });
});

test('gutter: limits while dragging, the stored width and its absence', async () => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    const split = await js(d, `const r = document.querySelector('[data-role="split"]').getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width };`);
    const gutter = await d.findElement(role('gutter'));
    const dragTo = async (x) => {
      const g = await gutter.getRect();
      await d.actions().move({ origin: gutter }).press()
        .move({ origin: Origin.POINTER, x: Math.round(x - (g.x + g.width / 2)), y: 0 })
        .perform();
      const during = await js(d, `return document.querySelector('[data-role="gutter"]').classList.contains('drag');`);
      await d.actions().release().perform();
      const after = await js(d, `return document.querySelector('[data-role="gutter"]').classList.contains('drag');`);
      return { during, after, stored: await js(d, 'return localStorage.getItem("quarn.sidew");') };
    };
    const cases = [
      ['far right: the side pane keeps 300 px', split.right - 20, String(300)],
      ['far left: the rest keeps 280 px', split.left + 20, String(Math.trunc(split.width - 280))],
      ['in between', split.right - 555, String(555)],
    ];
    for (const [label, x, want] of cases) {
      const r = await dragTo(x);
      assert.deepEqual(r, { during: true, after: false, stored: want }, label);
    }
    assert.ok(Math.abs((await sideWidth(d)) - 555) <= 1);

    // Only a whole number of pixels is taken, held within the gutter's limits; else the default.
    // (At the widest the grid leaves the editor column its 280 px beside the 6 px gutter.)
    const widest = Math.trunc(split.width - 280);
    const loads = [['500', 500, '500px'], ['abc', 420, ''], ['-200', 420, ''], ['512.5', 420, ''], ['5e2', 420, ''],
      [' 500', 420, ''], ['100', 300, '300px'], ['0', 300, '300px'], ['99999', split.width - 280 - 6, widest + 'px'],
      ['', 420, ''], [null, 420, '']];
    for (const [value, px, prop] of loads) {
      await js(d, 'if (arguments[0] === null) localStorage.removeItem("quarn.sidew"); else localStorage.setItem("quarn.sidew", arguments[0]);', value);
      await d.navigate().refresh();
      await app.waitForPage();
      const layout = await js(d, `const box = (s) => document.querySelector(s).getBoundingClientRect();
        const side = box('.ide-side'), col = box('.ide-col'), gutter = box('[data-role="gutter"]');
        return { side: side.width, beside: side.top === col.top && gutter.width > 0 && side.left >= col.right,
          prop: document.querySelector('[data-role="split"]').style.getPropertyValue('--side-w') };`);
      assert.equal(layout.prop, prop, `stored ${JSON.stringify(value)}`);
      assert.ok(Math.abs(layout.side - px) <= 1, `stored ${JSON.stringify(value)}: side ${layout.side}, want ${px}`);
      assert.equal(layout.beside, true, `stored ${JSON.stringify(value)}: the side pane stays beside the editor`);
    }
    // A press and release without a move stores what is set: here nothing.
    await d.actions().move({ origin: await d.findElement(role('gutter')) }).press().release().perform();
    assert.equal(await js(d, 'return localStorage.getItem("quarn.sidew");'), '');
  });
});

test('popovers, Escape and the side tabs', async () => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    await openWorkspace(app, pyWorkspace({ files: ['a.py'] }));
    const state = () => js(d, `const q = (s) => document.querySelector(s);
      return [q('[data-pop="settings"]').hidden ? '-' : 'S', q('[data-pop="shortcuts"]').hidden ? '-' : 'K',
        q('[data-ide-action="settings"]').getAttribute('aria-pressed'), q('[data-ide-action="shortcuts"]').getAttribute('aria-pressed')].join(' ');`);
    const steps = [
      ['settings opens', () => click(d, rail('settings')), 'S - true false'],
      ['settings again closes', () => click(d, rail('settings')), '- - false false'],
      ['settings', () => click(d, rail('settings')), 'S - true false'],
      ['shortcuts replaces settings', () => click(d, rail('shortcuts')), '- K false true'],
      ['a press inside keeps it', () => click(d, '[data-pop="shortcuts"] .pop-head'), '- K false true'],
      ['its close mark closes', () => click(d, '[data-pop="shortcuts"] [data-pop-close]'), '- - false false'],
      ['settings', () => click(d, rail('settings')), 'S - true false'],
      ['a settings control keeps it', () => click(d, '[data-pop="settings"] [data-setting="minimap"]'), 'S - true false'],
      ['a press elsewhere closes', () => click(d, '[data-role="output"]'), '- - false false'],
      ['shortcuts', () => click(d, rail('shortcuts')), '- K false true'],
      ['another rail button closes first', () => click(d, rail('explorer')), '- - false false'],
      ['settings', () => click(d, rail('settings')), 'S - true false'],
      ['Escape closes', () => d.actions().sendKeys(Key.ESCAPE).perform(), '- - false false'],
    ];
    for (const [label, act, want] of steps) {
      await act();
      assert.equal(await state(), want, label);
    }
    await click(d, rail('settings'));
    await app.screenshot(path.join(SHOTS, 'settings-popover.png'));

    await d.actions().sendKeys(Key.ESCAPE).perform();

    // Escape also hides every dialog at once (a dialog covers the rail, so they open last).
    await click(d, rail('shortcuts'));
    await js(d, `for (const r of ['langmodal', 'projmodal', 'collabmodal', 'ghmodal']) document.querySelector('[data-role="' + r + '"]').hidden = false;`);
    await d.actions().sendKeys(Key.ESCAPE).perform();
    assert.deepEqual(await js(d, `return ['langmodal', 'projmodal', 'collabmodal', 'ghmodal'].map((r) => document.querySelector('[data-role="' + r + '"]').hidden);`),
      [true, true, true, true]);
    assert.equal(await state(), '- - false false');

    // Side tabs: the clicked one and its panel; the disabled one changes nothing.
    const tabs = () => js(d, `return Array.from(document.querySelectorAll('.ide-side [role="tab"]')).map((t) => t.dataset.tab + '=' + t.getAttribute('aria-selected'))
      .concat(Array.from(document.querySelectorAll('.ide-side [data-panel]')).map((p) => p.dataset.panel + ':' + p.dataset.active)).join(' ');`);
    const tabSteps = [
      ['log', 'io=false ai=false log=true about=false io:false log:true about:false'],
      ['ai', 'io=false ai=false log=true about=false io:false log:true about:false'],
      ['about', 'io=false ai=false log=false about=true io:false log:false about:true'],
      ['io', 'io=true ai=false log=false about=false io:true log:false about:false'],
    ];
    for (const [tab, want] of tabSteps) {
      await js(d, `document.querySelector('.ide-side [data-tab="' + arguments[0] + '"]').click();`, tab);
      assert.equal(await tabs(), want, tab);
    }
  });
});

test('Ctrl+S reaches the save path; Ctrl+Shift+S does nothing', async () => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    await openWorkspace(app, pyWorkspace({ files: ['a.py'] }));
    // The host the native side names for web features is the one the page names too.
    const host = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      __QUARN_NATIVE__.api('/projects').then(() => done(null), (e) => done(/open (\\S+) for it$/.exec(e.message)[1]));`);
    assert.ok(host);
    await js(d, `window.__keys = []; window.addEventListener('keydown', (e) => {
      if (e.key.toLowerCase() === 's') window.__keys.push(e.key + ':' + e.defaultPrevented); });
      window.__calls = 0; const api = __QUARN_NATIVE__.api; __QUARN_NATIVE__.api = function () { window.__calls++; return api.apply(this, arguments); };`);
    // (The driver's key chords drop the modifiers, so they are held down by hand.)
    const cases = [
      ['in the page', '[data-role="output"]', [Key.CONTROL], 'Saving projects is a web feature: open ' + host, ['s:true']],
      ['with Shift', '[data-role="output"]', [Key.CONTROL, Key.SHIFT], '', ['S:false']],
      ['in the editor', null, [Key.CONTROL], 'Saving projects is a web feature: open ' + host, null],
    ];
    for (const [label, target, mods, msg, seen] of cases) {
      await js(d, 'window.__keys = [];');
      await clearToast(d);
      if (target) await click(d, target);
      else await js(d, 'monaco.editor.getEditors()[0].focus();');
      let keys = d.actions();
      for (const m of mods) keys = keys.keyDown(m);
      keys = keys.sendKeys('s');
      for (const m of mods.slice().reverse()) keys = keys.keyUp(m);
      await keys.perform();
      await d.sleep(200);
      assert.equal((await toastText(d)).text, msg, label);
      if (seen) assert.deepEqual(await js(d, 'return window.__keys;'), seen, label);
    }
    assert.equal(await js(d, 'return window.__calls;'), 0, 'no native call');
  });
});

test('opening files from the computer', async (t) => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    const editorText = () => js(d, 'return monaco.editor.getEditors()[0].getValue();');

    await t.test('a UTF-8 file is added and made active; choosing it again replaces the text', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py'] }));
      await choose(d, [GREETING]);
      assert.deepEqual(await tabNames(d), ['main.py', 'a.py', 'greeting.txt']);
      assert.equal(await activeName(d), 'greeting.txt');
      assert.equal(await editorText(d), 'Grüße, 世界\nzweite Zeile\n');
      await js(d, `monaco.editor.getEditors()[0].getModel().setValue('changed');`);
      await choose(d, [GREETING]);
      assert.deepEqual(await tabNames(d), ['main.py', 'a.py', 'greeting.txt']);
      assert.equal((await storedWs(d)).files[2].content, 'Grüße, 世界\nzweite Zeile\n');
      assert.equal(await editorText(d), 'Grüße, 世界\nzweite Zeile\n');
      assert.equal(await js(d, `return document.querySelector('input[type="file"]').value;`), '', 'cleared after the choice');
    });

    await t.test('a file named like the entry file replaces its text', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py'], active: 'a.py' }));
      await choose(d, pickDir([['main.py', 'print("from disk")\n']]));
      assert.deepEqual(await tabNames(d), ['main.py', 'a.py']);
      assert.equal(await activeName(d), 'main.py');
      assert.equal(await editorText(d), 'print("from disk")\n');
    });

    await t.test('names and sizes: skipped with a toast, the last toast stays', async () => {
      const cases = [
        [[['.env', 'X=1\n']], 'Skipped .env: unsupported name', []],
        [[['a b.txt', 'x']], 'Skipped a b.txt: unsupported name', []],
        [[['big.txt', 262145]], 'Skipped big.txt: larger than 256 KB', []],
        [[['edge.txt', 262144]], '', ['edge.txt']],
        // A file may not take a folder's path: the run could not write it.
        [[['src', 'x']], 'A folder named src exists', []],
        [[['empty', 'x'], ['fine.txt', 'f']], 'A folder named empty exists', ['fine.txt']],
        [[['-x.txt', 'x'], ['ok.txt', 'ok'], ['.hidden', 'h']], 'Skipped .hidden: unsupported name', ['ok.txt']],
      ];
      for (const [files, msg, added] of cases) {
        await openWorkspace(app, pyWorkspace({ files: ['src/x.py'], folders: ['empty'] }));
        await clearToast(d);
        await choose(d, pickDir(files));
        assert.equal((await toastText(d)).text, msg, files.map((f) => f[0]).join());
        assert.deepEqual((await tabNames(d)).slice(2), added, files.map((f) => f[0]).join());
      }
      assert.equal((await storedWs(d)).files.find((f) => f.name === 'ok.txt').content, 'ok');
    });

    await t.test('the count: 20 files into 15 adds one, a full workspace takes none', async () => {
      await openWorkspace(app, pyWorkspace({ files: fifteen() }));
      await clearToast(d);
      await choose(d, pickDir(Array.from({ length: 20 }, (_, i) => [`p${String(i).padStart(2, '0')}.txt`, String(i)])));
      const names = await tabNames(d);
      assert.equal(names.length, 16);
      assert.deepEqual(names.filter((n) => n.startsWith('p')), ['p00.txt']);
      assert.deepEqual(await toastText(d), { text: 'Maximum of 16 files', action: null });

      await clearToast(d);
      await choose(d, pickDir([['main.py', 'replaced?\n']]));
      assert.deepEqual(await toastText(d), { text: 'Maximum of 16 files', action: null });
      assert.equal((await storedWs(d)).files[0].content, 'print(1)\n');
    });

    await t.test('the rail, the welcome and the explorer menu open the picker', async () => {
      await startWith(app, { 'quarn.explorer': '1' });
      await js(d, `window.__opened = []; const input = document.querySelector('input[type="file"]');
        input.click = () => window.__opened.push('picker');`);
      await click(d, rail('openFile'));
      await click(d, '[data-role="welcome"] [data-welcome="openFile"]');
      assert.equal(await js(d, `return document.querySelector('[data-role="welcome"]').hidden;`), false, 'the welcome stays');
      await js(d, `document.querySelector('[data-role="explorer"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 100, clientY: 300 }));`);
      await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="Open a file from your computer"]')).click();
      assert.deepEqual(await js(d, 'return window.__opened;'), ['picker', 'picker', 'picker']);
    });
  });
});

test('rail: new file, copy and reset', async (t) => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;

    await t.test('new file: the language dialog under the welcome, else the form', async () => {
      await startWith(app, {});
      await click(d, rail('newFile'));
      assert.deepEqual(await js(d, `const q = (r) => document.querySelector('[data-role="' + r + '"]');
        return [q('langmodal').hidden, q('langtitle').textContent, !!document.querySelector('.ftab-new')];`), [false, 'New file', false]);
      await d.actions().sendKeys(Key.ESCAPE).perform();
      await openWorkspace(app, pyWorkspace({ files: ['a.py'] }));
      await click(d, rail('newFile'));
      assert.equal(await js(d, `return document.activeElement === document.querySelector('.ftab-new input');`), true);
    });

    await t.test('copy writes the active file as edited', async () => {
      const cases = [['resolve', 'Copied lib/a.py'], ['reject', 'Clipboard blocked by the browser']];
      for (const [how, msg] of cases) {
        await openWorkspace(app, pyWorkspace({ files: ['lib/a.py'], active: 'lib/a.py' }));
        await js(d, `window.__copied = [];
          navigator.clipboard.writeText = (t) => { window.__copied.push(t); return Promise.${how}(); };
          monaco.editor.getEditors()[0].getModel().setValue('x = 42\\n');`);
        await clearToast(d);
        await click(d, rail('copy'));
        assert.deepEqual(await waitToast(d, how), { text: msg, action: null });
        assert.deepEqual(await js(d, 'return window.__copied;'), ['x = 42\n']);
      }
    });

    await t.test('reset: the sample alone, no folders, no input; the welcome comes back', async () => {
      await openWorkspace(app, pyWorkspace({
        files: ['lib/a.py', { name: 'main.py', content: 'edited\n' }], folders: ['lib', 'empty'], collapsed: ['lib'],
        active: 'lib/a.py', stdin: 'input text',
      }));
      assert.equal(await js(d, `return document.querySelector('[data-role="stdin"]').value;`), 'input text');
      await clearToast(d);
      await click(d, rail('reset'));
      const sample = await js(d, `return JSON.parse(document.getElementById('quarn-languages').textContent)[0].sample;`);
      assert.deepEqual(await storedWs(d), {
        files: [{ name: 'main.py', content: sample }], active: 'main.py', stdin: '', folders: [], collapsed: [],
      });
      assert.deepEqual(await toastText(d), { text: 'Reset to the Python sample', action: 'Undo' });
      assert.deepEqual(await tabNames(d), ['main.py']);
      assert.deepEqual(await js(d, `const e = monaco.editor.getEditors()[0]; return [e.getValue() === arguments[0],
        document.querySelector('[data-role="stdin"]').value, document.querySelector('[data-role="welcome"]').hidden,
        document.querySelector('[data-role="foot-lang"]').textContent];`, sample), [true, '', false, 'Python']);
    });

    await t.test('reset undone: files, folders, the active file and the input come back', async () => {
      const before = pyWorkspace({
        files: ['lib/a.py', 'b.py', { name: 'main.py', content: 'edited\n' }], folders: ['lib', 'empty'], collapsed: ['empty'],
        active: 'lib/a.py', stdin: 'input text',
      });
      await openWorkspace(app, before);
      // A keystroke in the editor just before the reset is part of what comes back.
      await app.pointerClick('[data-role="editor"] .view-lines');
      await d.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('# typed').perform();
      await d.wait(() => js(d, `return monaco.editor.getEditors()[0].getValue().endsWith('# typed');`), 5000, 'the keys did not land');
      const typed = await js(d, `return monaco.editor.getEditors()[0].getValue();`);
      const expected = { ...before, files: before.files.map((f) => (f.name === 'lib/a.py' ? { ...f, content: typed } : f)) };
      await app.pointerClick(rail('reset'));
      await d.wait(async () => (await tabNames(d)).length === 1, 5000, 'no reset');
      await app.pointerClick('[data-role="toast"] button');
      await d.wait(async () => (await tabNames(d)).length === 3, 5000, 'the undo brought nothing back');
      assert.deepEqual(await storedWs(d), expected);
      assert.deepEqual(await tabNames(d), ['lib/a.py', 'b.py', 'main.py']);
      assert.equal(await activeName(d), 'lib/a.py');
      assert.deepEqual(await js(d, `return [monaco.editor.getEditors()[0].getValue(), document.querySelector('[data-role="stdin"]').value,
        document.querySelector('[data-role="welcome"]').hidden, document.querySelector('[data-role="run"]').disabled,
        Array.from(document.querySelectorAll('[data-role="explorer"] .f'), (r) => r.dataset.folder || r.dataset.file)];`),
      [typed, 'input text', true, false, ['empty', 'lib', 'lib/a.py', 'b.py', 'main.py']]);

      // The reset brings the welcome back; a new file of another language from there leaves the
      // toast up, and its Undo then leaves both workspaces alone.
      await app.pointerClick(rail('reset'));
      await d.wait(async () => (await tabNames(d)).length === 1, 5000, 'no second reset');
      await app.pointerClick('[data-role="welcome"] [data-welcome="newFile"]');
      await d.wait(() => js(d, `return document.activeElement === document.querySelector('[data-role="langsearch"]');`), 5000, 'no language dialog');
      await d.findElement(role('langsearch')).sendKeys('Ruby', Key.ENTER);
      await d.wait(async () => (await tabNames(d))[0] === 'main.rb', 5000, 'no Ruby workspace');
      assert.deepEqual(await toastText(d), { text: 'Reset to the Python sample', action: 'Undo' });
      await app.pointerClick('[data-role="toast"] button');
      await d.wait(() => js(d, `return !document.querySelector('[data-role="toast"]').classList.contains('show');`), 5000);
      assert.equal((await storedWs(d)).files.length, 1, 'the Python workspace stays reset');
      assert.deepEqual(await tabNames(d), ['main.rb']);
    });
  });
});
