'use strict';
// Files and folders in the real window: the explorer tree and its order, the new-file form,
// removing with undo, renaming and moving (inline and by dragging), folders, context menus,
// the tab strip, the entry file's protections, downloads and tag closing while typing.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key, until } = require('selenium-webdriver');
const {
  role, withApp, pyWorkspace, openWorkspace, storedWs, explorerRows, tabNames, activeName, clearToast, toastText,
  waitToast, drag, fileRow, folderRow, ROOT_HEAD, DROP_ZONE, waitReady,
} = require('./fixtures/files/page');

const SHOTS = path.join(__dirname, 'artifacts', 'files');
// File names sort by the locale's rules; the POSIX locale would sort by character codes.
const OPTS = { env: { LANG: 'en_US.UTF-8', LANGUAGE: null, LC_ALL: null, LC_MESSAGES: null, LC_COLLATE: null } };
const DEFAULT_HINT = 'Execute runs the active file; its extension picks the language. Unsaved workspace: every run carries all files. Drag files between folders; drop here for the root.';

const js = (d, body, ...args) => d.executeScript(body, ...args);
const click = (d, css) => d.findElement(By.css(css)).click();
const sixteen = () => Array.from({ length: 15 }, (_, i) => `f${String(i).padStart(2, '0')}.py`);

// A right click through the page: the driver's own right click ends with a left button release,
// which clicks the row as well. One real right click stays, where that click does no harm.
const ctx = (d, css) => d.executeScript(`
  const el = document.querySelector(arguments[0]);
  const r = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
    clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`, css);

// Row actions and tab close marks show on hover only: what they do is pressed from the page.
const press = (d, css) => d.executeScript('document.querySelector(arguments[0]).click();', css);

async function hover(d, css) {
  await d.actions().move({ origin: await d.findElement(By.css(css)) }).perform();
}

async function typeNewFile(d, name) {
  await click(d, '[data-ide-action="newFile"]');
  const input = await d.findElement(By.css('.ftab-new input'));
  await input.sendKeys(name, Key.ENTER);
}

test('explorer tree: order, depth, rows and the entry file', async () => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    await openWorkspace(app, pyWorkspace({
      files: ['Zeta.py', 'alpha.py', 'Zeta/x.py', 'alpha/y.py', 'alpha/deep/z.py', 'notes.txt'],
      folders: ['empty'], active: 'alpha/y.py',
    }));
    assert.deepEqual(await explorerRows(d), [
      ['d', 'Zeta', 0], ['f', 'Zeta/x.py', 1],
      ['d', 'alpha', 0], ['d', 'alpha/deep', 1], ['f', 'alpha/deep/z.py', 2], ['f', 'alpha/y.py', 1],
      ['d', 'empty', 0],
      ['f', 'alpha.py', 0], ['f', 'main.py', 0], ['f', 'notes.txt', 0], ['f', 'Zeta.py', 0],
    ]);
    const rows = await js(d, `
      const info = (r) => ({
        cls: r.className, title: r.title, name: r.querySelector('.nm').textContent, draggable: r.draggable,
        acts: Array.from(r.querySelectorAll('.act')).map((a) => [a.textContent, a.title, a.className]),
        dot: r.querySelector('.dotc') ? r.querySelector('.dotc').title : null,
      });
      const q = (s) => info(document.querySelector('[data-role="explorer"] ' + s));
      return { entry: q('[data-file="main.py"]'), active: q('[data-file="alpha/y.py"]'), txt: q('[data-file="notes.txt"]'),
        folder: q('[data-folder="alpha/deep"]'), hint: document.querySelector('${DROP_ZONE}').textContent };`);
    assert.deepEqual(rows.entry, {
      cls: 'f', title: 'main.py (entry file: what gets compiled or run)', name: 'main.py', draggable: false, acts: [], dot: 'Python',
    });
    assert.deepEqual(rows.active, {
      cls: 'f on', title: 'alpha/y.py · double-click to rename or move', name: 'y.py', draggable: true, dot: 'Python',
      acts: [['✎', 'Rename or move', 'act'], ['×', 'Close alpha/y.py', 'act del']],
    });
    assert.equal(rows.txt.dot, 'No toolchain for .txt');
    assert.deepEqual(rows.folder, {
      cls: 'f folder', title: 'alpha/deep', name: 'deep', draggable: true, dot: null,
      acts: [['+', 'New file in alpha/deep', 'act'], ['✎', 'Rename folder', 'act'], ['×', 'Delete folder and its files', 'act del']],
    });
    assert.equal(rows.hint, DEFAULT_HINT);
    await hover(d, fileRow('alpha/deep/z.py'));
    await app.screenshot(path.join(SHOTS, 'explorer-nested.png'));

    // A click on a folder row collapses it (its rows go) and is stored; a second one opens it.
    await click(d, folderRow('alpha'));
    assert.deepEqual((await explorerRows(d)).map((r) => r[1]).slice(0, 4), ['Zeta', 'Zeta/x.py', 'alpha', 'empty']);
    assert.equal(await js(d, `return document.querySelector('${folderRow('alpha')}').classList.contains('closed');`), true);
    assert.deepEqual((await storedWs(d)).collapsed, ['alpha']);
    await click(d, folderRow('alpha'));
    assert.deepEqual((await storedWs(d)).collapsed, []);

    // A click on a file row makes it active, in the tab strip and the editor.
    await click(d, fileRow('Zeta/x.py'));
    assert.equal(await activeName(d), 'Zeta/x.py');
    assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getModel().uri.toString();'), 'inmemory://quarn/python/Zeta/x.py');
    assert.equal((await storedWs(d)).active, 'Zeta/x.py');
  });
});

test('pristine workspace: only the hint below the heading', async () => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    await js(d, `localStorage.setItem('quarn.explorer', '1');`);
    await d.navigate().refresh();
    await app.waitForPage();
    const ex = await js(d, `const e = document.querySelector('[data-role="explorer"]');
      return { buttons: Array.from(e.querySelectorAll('.grp button')).map((b) => b.title), rows: e.querySelectorAll('.f').length,
        hints: Array.from(e.querySelectorAll('.hint')).map((h) => [h.className, h.textContent]) };`);
    assert.deepEqual(ex, {
      buttons: ['New file'], rows: 0,
      hints: [['hint', 'Nothing open yet. Start from the welcome: the sample, a new file, a language or a file from your computer.']],
    });
    // The form lives in the tab strip under the welcome: opening it dismisses the welcome.
    await ctx(d, '[data-role="explorer"] .hint');
    await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="New file"]')).click();
    assert.deepEqual(await js(d, `return [document.querySelector('[data-role="welcome"]').hidden,
      document.activeElement === document.querySelector('.ftab-new input')];`), [true, true]);
    await d.findElement(By.css('.ftab-new input')).sendKeys(Key.ESCAPE);
    assert.equal(await js(d, `return document.querySelector('[data-role="welcome"]').hidden;`), true, 'dismissed for good');
    assert.deepEqual(await explorerRows(d), [['f', 'main.py', 0]]);
    assert.deepEqual(await js(d, `return Array.from(document.querySelectorAll('${ROOT_HEAD} button')).map((b) => b.title);`), ['New folder', 'New file']);
  });
});

test('a folder made from the menu under the welcome shows, also after a reload and a restart', async () => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    await js(d, `localStorage.setItem('quarn.explorer', '1');`);
    await d.navigate().refresh();
    await app.waitForPage();
    await waitReady(d);
    await app.pointerClick('[data-role="explorer"] .hint', 3);
    await d.wait(() => js(d, `return !!document.querySelector('.ctxmenu button');`), 5000, 'no menu');
    await app.pointerClick('.ctxmenu button:nth-of-type(2)');
    // The click reaches the page after the tool has sent it.
    const input = await d.wait(until.elementLocated(By.css('[data-role="explorer"] input')), 5000, 'no new-folder input');
    await input.sendKeys('docs/api', Key.ENTER);
    const rows = [['d', 'docs', 0], ['d', 'docs/api', 1], ['f', 'main.py', 0]];
    assert.deepEqual(await explorerRows(d), rows);
    assert.equal(await js(d, `return document.querySelector('[data-role="welcome"]').hidden;`), true, 'the welcome gives way');
    assert.deepEqual((await storedWs(d)).folders, ['docs/api', 'docs']);

    // The workspace is otherwise untouched: the stored folder is what keeps it from the welcome.
    const shown = async (when) => {
      const d = app.driver;
      await waitReady(d);
      assert.deepEqual(await explorerRows(d), rows, when);
      assert.deepEqual(await js(d, `return [document.querySelector('[data-role="welcome"]').hidden,
        document.querySelector('[data-role="run"]').disabled];`), [true, false], when);
    };
    await d.navigate().refresh();
    await app.waitForPage();
    await shown('after a reload');
    await app.restart();
    await shown('after a restart');
  });
});

test('deep folders: a hovered file row keeps its name readable at every depth', async () => {
  const dirs = ['level_one', 'level_two', 'level_three', 'level_four', 'level_five', 'level_six', 'level_seven'];
  const names = Array.from({ length: 8 }, (_, k) => dirs.slice(0, k).concat('helper_module_' + k + '.py').join('/'));
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    for (const theme of ['light', 'dark']) {
      await openWorkspace(app, pyWorkspace({ files: names }), { 'quarn.theme': theme });
      for (const name of names) {
        // A real click leaves the pointer on the row, which stays hovered.
        await app.pointerClick(fileRow(name));
        await d.wait(async () => (await activeName(d)) === name, 5000, name + ' not active');
        await hover(d, fileRow(name));
        const row = await js(d, `
          const row = document.querySelector(arguments[0]);
          const nm = row.querySelector('.nm');
          const r = row.getBoundingClientRect();
          const n = nm.getBoundingClientRect();
          const style = getComputedStyle(nm);
          const c = document.createElement('canvas').getContext('2d');
          c.font = style.font;
          const acts = Array.from(row.querySelectorAll('.act'), (a) => a.getBoundingClientRect());
          return { hovered: row.matches(':hover'), depth: Number(row.style.getPropertyValue('--depth')),
            name: n.width, six: c.measureText('helper').width, cut: style.textOverflow,
            acts: acts.map((a) => a.width > 0 && a.left >= n.right - 0.5 && a.right <= r.right + 0.5) };`, fileRow(name));
        assert.equal(row.hovered, true, name);
        assert.deepEqual(row.acts, [true, true], name + ': both row buttons show beside the name');
        assert.equal(row.cut, 'ellipsis', name);
        assert.ok(row.name >= row.six, `${name} at depth ${row.depth}: ${row.name.toFixed(1)} px of name, less than "helper" (${row.six.toFixed(1)} px)`);
      }
      await app.screenshot(path.join(SHOTS, 'deep-hover-' + theme + '.png'));
    }
  });
});

test('new-file form', async (t) => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    const start = () => openWorkspace(app, pyWorkspace({ files: ['lib/a.py'] }));

    await t.test('its errors, in order, keep it open', async () => {
      await start();
      await click(d, '[data-role="filetabs"] .ftab-add');
      const input = await d.findElement(By.css('.ftab-new input'));
      const shown = await js(d, `const i = document.querySelector('.ftab-new input');
        return [i.placeholder, i.getAttribute('aria-label'), i.spellcheck, document.activeElement === i,
          !!document.querySelector('[data-role="filetabs"] .ftab-add')];`);
      assert.deepEqual(shown, ['folder/name.py', 'New file name', false, true, false]);
      const cases = [
        ['src/', 'letters, digits . _ - and / only'],
        ['.env', 'letters, digits . _ - and / only'],
        ['a b.py', 'letters, digits . _ - and / only'],
        ['main.py', 'already exists'],
        ['  lib/a.py ', 'already exists'],
        ['lib', 'that is a folder'],
        ['lib/a.py/z.py', 'A file named lib/a.py exists'],
        ['main.py/x/y.py', 'A file named main.py exists'],
      ];
      // (Clearing the field through the driver would blur it, and an empty form closes on blur.)
      for (const [typed, err] of cases) {
        await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
        await input.sendKeys(typed, Key.ENTER);
        assert.equal(await js(d, `return document.querySelector('.ftab-new .err').textContent;`), err, typed);
      }
      assert.deepEqual(await tabNames(d), ['main.py', 'lib/a.py']);
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys('  src/util.py  ', Key.ENTER);
      assert.deepEqual(await tabNames(d), ['main.py', 'lib/a.py', 'src/util.py']);
      assert.equal(await activeName(d), 'src/util.py');
      assert.equal(await js(d, `return !!document.querySelector('.ftab-new');`), false);
      const ws = await storedWs(d);
      assert.deepEqual(ws.files.at(-1), { name: 'src/util.py', content: '' });
      assert.ok(ws.folders.includes('src'));
      assert.deepEqual((await explorerRows(d)).filter((r) => r[0] === 'd').map((r) => r[1]), ['lib', 'src']);
    });

    await t.test('Escape, or an empty input left for 120 ms, closes it; text keeps it open', async () => {
      await start();
      await click(d, '[data-role="filetabs"] .ftab-add');
      await d.findElement(By.css('.ftab-new input')).sendKeys(Key.ESCAPE);
      assert.equal(await js(d, `return !!document.querySelector('.ftab-new') + '/' + !!document.querySelector('.ftab-add');`), 'false/true');

      await click(d, '[data-role="filetabs"] .ftab-add');
      await click(d, '[data-role="output"]');
      await d.sleep(300);
      assert.equal(await js(d, `return !!document.querySelector('.ftab-new');`), false, 'empty form closes on blur');

      await click(d, '[data-role="filetabs"] .ftab-add');
      await d.findElement(By.css('.ftab-new input')).sendKeys('half');
      await click(d, '[data-role="output"]');
      await d.sleep(300);
      assert.equal(await js(d, `return !!document.querySelector('.ftab-new');`), true, 'a form with text stays');
    });

    await t.test('a folder row "+" starts with the folder as prefix', async () => {
      await start();
      await press(d, folderRow('lib') + ' .act[title="New file in lib"]');
      assert.equal(await js(d, `return document.querySelector('.ftab-new input').value;`), 'lib/');
      assert.deepEqual(await explorerRows(d), [['d', 'lib', 0], ['f', 'lib/a.py', 1], ['f', 'main.py', 0]], 'folder stays open');
    });

    await t.test('at 16 files every way in shows the limit instead', async () => {
      await openWorkspace(app, pyWorkspace({ files: sixteen() }));
      const state = await js(d, `return { add: !!document.querySelector('[data-role="filetabs"] .ftab-add'),
        hint: document.querySelector('${DROP_ZONE}').textContent };`);
      assert.deepEqual(state, { add: false, hint: 'Maximum of 16 files reached.' });
      const ways = [
        ['rail', () => click(d, '[data-ide-action="newFile"]')],
        ['explorer heading', () => click(d, ROOT_HEAD + ' button[title="New file"]')],
        ['menu New file here', async () => {
          await ctx(d, fileRow('f03.py'));
          await click(d, '.ctxmenu button:nth-of-type(2)');
        }],
      ];
      for (const [label, way] of ways) {
        await clearToast(d);
        await way();
        assert.deepEqual(await toastText(d), { text: 'Maximum of 16 files', action: null }, label);
        assert.equal(await js(d, `return !!document.querySelector('.ftab-new');`), false, label);
      }
    });
  });
});

test('removing a file and undo', async (t) => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;

    await t.test('removing the active file activates the entry file; undo restores it in place', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py', { name: 'b.py', content: 'B = 2\n' }, 'c.py'], active: 'b.py' }));
      await clearToast(d);
      await press(d, fileRow('b.py') + ' .act.del');
      assert.deepEqual(await tabNames(d), ['main.py', 'a.py', 'c.py']);
      assert.equal(await activeName(d), 'main.py');
      assert.deepEqual(await toastText(d), { text: 'Closed b.py', action: 'Undo' });
      assert.deepEqual((await storedWs(d)).files.map((f) => f.name), ['main.py', 'a.py', 'c.py']);
      await click(d, '[data-role="toast"] button');
      assert.deepEqual(await tabNames(d), ['main.py', 'a.py', 'b.py', 'c.py']);
      assert.equal(await activeName(d), 'b.py');
      assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getValue();'), 'B = 2\n');
    });

    await t.test('the tab close mark removes without activating; the entry tab has none', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py', 'c.py'], active: 'a.py' }));
      const marks = await js(d, `return Array.from(document.querySelectorAll('[data-role="filetabs"] .ftab')).map((t) =>
        [t.className, t.getAttribute('aria-selected'), t.title, t.querySelector('.x') ? t.querySelector('.x').title : null]);`);
      assert.deepEqual(marks, [
        ['ftab entry', 'false', 'main.py (entry file)', null],
        ['ftab on', 'true', 'a.py', 'Close a.py'],
        ['ftab', 'false', 'c.py', 'Close c.py'],
      ]);
      await press(d, '[data-role="filetabs"] .ftab[title="c.py"] .x');
      assert.deepEqual(await tabNames(d), ['main.py', 'a.py']);
      assert.equal(await activeName(d), 'a.py');
    });

    await t.test('undo after switching language does nothing', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py'] }));
      await press(d, fileRow('a.py') + ' .act.del');
      await js(d, `window.__undo = document.querySelector('[data-role="toast"] button');`);
      await click(d, '[data-role="foot-lang"]');
      await d.findElement(By.css('[data-role="langsearch"]')).sendKeys('ruby', Key.ENTER);
      await js(d, `window.__undo.click();`);
      assert.deepEqual(await tabNames(d), ['main.rb']);
      assert.deepEqual((await storedWs(d)).files.map((f) => f.name), ['main.py']);
    });

    await t.test('undo that would pass 16 files is refused', async () => {
      await openWorkspace(app, pyWorkspace({ files: sixteen() }));
      await press(d, fileRow('f00.py') + ' .act.del');
      await js(d, `window.__undo = document.querySelector('[data-role="toast"] button');`);
      await typeNewFile(d, 'other.py');
      assert.equal((await tabNames(d)).length, 16);
      await clearToast(d);
      await js(d, `window.__undo.click();`);
      assert.deepEqual(await toastText(d), { text: 'Maximum of 16 files', action: null });
      const names = await tabNames(d);
      assert.equal(names.length, 16);
      assert.ok(!names.includes('f00.py'));
    });
  });
});

// Starts the inline rename of a row by a real double click. On a loaded machine the row can be
// drawn again between the two clicks, so they make no double click: press again (past the
// double-click time) until the input shows.
async function startRename(d, row) {
  const inputs = () => d.findElements(By.css('[data-role="explorer"] input'));
  for (let attempt = 1; ; attempt += 1) {
    await d.actions().doubleClick(await d.findElement(By.css(row))).perform();
    const shown = await d.wait(async () => (await inputs()).length > 0, 1500).then(() => true, () => false);
    if (shown || attempt === 3) return d.findElement(By.css('[data-role="explorer"] input'));
    await d.sleep(800);
  }
}

test('renaming and moving files and folders inline', async (t) => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;

    await t.test('a.py to lib/a.py makes folder lib, which outlives its last file', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py'], active: 'a.py' }));
      const input = await startRename(d, fileRow('a.py'));
      assert.deepEqual(await js(d, `const i = document.activeElement;
        return [i.getAttribute('aria-label'), i.value, i.selectionStart, i.selectionEnd];`),
      ['Rename or move file (folders with /)', 'a.py', 0, 4]);
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys('lib/a.py', Key.ENTER);
      assert.deepEqual(await explorerRows(d), [['d', 'lib', 0], ['f', 'lib/a.py', 1], ['f', 'main.py', 0]]);
      assert.equal(await activeName(d), 'lib/a.py');
      assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getModel().uri.toString();'), 'inmemory://quarn/python/lib/a.py');
      await press(d, fileRow('lib/a.py') + ' .act.del');
      assert.deepEqual(await explorerRows(d), [['d', 'lib', 0], ['f', 'main.py', 0]]);
      assert.deepEqual((await storedWs(d)).folders, ['lib']);
    });

    await t.test('refused renames keep the file and say why', async () => {
      const cases = [
        ['b.py', 'A file named b.py exists'],
        ['x//y.py', 'Invalid name: letters, digits . _ - and / only'],
        ['lib', 'A folder named lib exists'],
        ['b.py/c.py', 'A file named b.py exists'],
      ];
      for (const [to, msg] of cases) {
        await openWorkspace(app, pyWorkspace({ files: ['a.py', 'b.py', 'lib/z.py'] }));
        await clearToast(d);
        const input = await startRename(d, fileRow('a.py'));
        await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
        await input.sendKeys(to, Key.ENTER);
        assert.deepEqual(await toastText(d), { text: msg, action: null }, to);
        assert.deepEqual(await tabNames(d), ['main.py', 'a.py', 'b.py', 'lib/z.py'], to);
        assert.equal(await js(d, `return !!document.querySelector('[data-role="explorer"] input');`), false, 'the input goes');
      }
    });

    await t.test('Escape cancels, blur commits', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py'] }));
      await (await startRename(d, fileRow('a.py'))).sendKeys('x', Key.ESCAPE);
      assert.deepEqual(await tabNames(d), ['main.py', 'a.py']);
      await d.sleep(800); // past the double-click time, or the clicks count on
      await (await startRename(d, fileRow('a.py'))).sendKeys(Key.END, 'x');
      await click(d, '[data-role="output"]');
      // The rename lands once that click is done.
      await d.wait(async () => (await tabNames(d)).includes('a.pyx'), 3000).catch(() => {});
      assert.deepEqual(await tabNames(d), ['main.py', 'a.pyx']);
    });

    await t.test('renaming a folder moves its files, its empty sub-folders and their collapse', async () => {
      await openWorkspace(app, pyWorkspace({
        files: ['src/a.py', 'src/sub/b.py', 'other.py'], folders: ['src', 'src/sub', 'src/empty'], collapsed: ['src/sub'], active: 'src/a.py',
      }));
      await press(d, folderRow('src') + ' .act[title="Rename folder"]');
      const input = await d.findElement(By.css('[data-role="explorer"] input'));
      assert.equal(await js(d, `return [document.activeElement.getAttribute('aria-label'), document.activeElement.value].join('|');`), 'Rename or move folder|src');
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys('pkg/core/', Key.ENTER);
      const ws = await storedWs(d);
      assert.deepEqual(ws.files.map((f) => f.name), ['main.py', 'pkg/core/a.py', 'pkg/core/sub/b.py', 'other.py']);
      assert.deepEqual(ws.folders.slice().sort(), ['pkg', 'pkg/core', 'pkg/core/empty', 'pkg/core/sub']);
      assert.deepEqual(ws.collapsed, ['pkg/core/sub']);
      assert.equal(ws.active, 'pkg/core/a.py');
    });

    await t.test('refused folder renames', async () => {
      const cases = [
        ['lib', 'That folder exists'],
        ['src/inner', 'Cannot move a folder into itself'],
        ['bad name', 'Invalid folder name'],
        ['other.py', 'A file named other.py exists'],
      ];
      for (const [to, msg] of cases) {
        await openWorkspace(app, pyWorkspace({ files: ['src/a.py', 'lib/b.py', 'other.py'] }));
        await clearToast(d);
        await ctx(d, folderRow('src'));
        await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="Rename or move folder"]')).click();
        const input = await d.findElement(By.css('[data-role="explorer"] input'));
        await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
        await input.sendKeys(to, Key.ENTER);
        assert.deepEqual(await toastText(d), { text: msg, action: null }, to);
        assert.deepEqual((await storedWs(d)).files.map((f) => f.name), ['main.py', 'src/a.py', 'lib/b.py', 'other.py'], to);
      }
    });
  });
});

test('drag and drop between folders', async (t) => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    const names = async () => (await storedWs(d)).files.map((f) => f.name);

    await t.test('a file row carries its path as a move-only drag', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py', 'b.py'] }));
      const r = await drag(d, fileRow('lib/a.py'), DROP_ZONE);
      assert.deepEqual([r.started.types, r.started.dragging], [['text/quarn-file'], true]);
      assert.equal(r.accepted, true);
      assert.equal(r.overClass, true);
      assert.equal(r.overAfter, false);
      assert.deepEqual(await names(), ['main.py', 'a.py', 'b.py']);
    });

    await t.test('outcomes', async () => {
      const cases = [
        ['file onto its own folder: nothing', { files: ['lib/a.py'] }, fileRow('lib/a.py'), folderRow('lib'),
          ['main.py', 'lib/a.py'], null],
        ['file onto a folder', { files: ['lib/a.py', 'b.py'] }, fileRow('b.py'), folderRow('lib'),
          ['main.py', 'lib/a.py', 'lib/b.py'], null],
        ['file onto the heading: the root', { files: ['lib/a.py'] }, fileRow('lib/a.py'), ROOT_HEAD,
          ['main.py', 'a.py'], null],
        ['file onto a name in use', { files: ['lib/a.py', 'a.py'] }, fileRow('lib/a.py'), DROP_ZONE,
          ['main.py', 'lib/a.py', 'a.py'], 'A file named a.py exists'],
        ['folder onto its own parent: nothing', { files: ['a/b/x.py'] }, folderRow('a/b'), folderRow('a'),
          ['main.py', 'a/b/x.py'], null],
        ['folder into its own child', { files: ['a/b/x.py'] }, folderRow('a'), folderRow('a/b'),
          ['main.py', 'a/b/x.py'], 'Cannot move a folder into itself'],
        ['folder onto a folder holding its name', { files: ['a/x.py', 'b/a/y.py'] }, folderRow('a'), folderRow('b'),
          ['main.py', 'a/x.py', 'b/a/y.py'], 'A folder named b/a exists'],
        ['folder to the root', { files: ['a/b/x.py', 'a/b/y.py'] }, folderRow('a/b'), DROP_ZONE,
          ['main.py', 'b/x.py', 'b/y.py'], null],
      ];
      for (const [label, ws, from, to, want, msg] of cases) {
        await openWorkspace(app, pyWorkspace(ws));
        await clearToast(d);
        const r = await drag(d, from, to);
        assert.equal(r.accepted, true, label);
        assert.deepEqual(await names(), want, label);
        assert.equal((await toastText(d)).text, msg || '', label);
      }
    });

    await t.test('a collapsed folder moves with its empty sub-folder and its collapse', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a/x.py', 'b/y.py'], folders: ['a', 'a/empty', 'b'], collapsed: ['a'], active: 'a/x.py' }));
      await drag(d, folderRow('a'), folderRow('b'));
      const ws = await storedWs(d);
      assert.deepEqual(ws.files.map((f) => f.name), ['main.py', 'b/a/x.py', 'b/y.py']);
      assert.deepEqual(ws.folders.slice().sort(), ['b', 'b/a', 'b/a/empty']);
      assert.deepEqual(ws.collapsed, ['b/a']);
      assert.equal(ws.active, 'b/a/x.py');
      assert.deepEqual(await explorerRows(d), [['d', 'b', 0], ['d', 'b/a', 1], ['f', 'b/y.py', 1], ['f', 'main.py', 0]]);
    });

    await t.test('the entry file cannot be dragged; drags from outside are refused', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py'] }));
      assert.equal(await js(d, `return document.querySelector('${fileRow('main.py')}').draggable;`), false);
      for (const target of [folderRow('lib'), ROOT_HEAD, DROP_ZONE]) {
        const r = await drag(d, null, target, true);
        assert.deepEqual([r.accepted, r.overClass], [false, false], target);
      }
      assert.deepEqual(await names(), ['main.py', 'lib/a.py']);
    });
  });
});

test('folders: new, delete with undo', async (t) => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;

    await t.test('new folder from the heading, nested at once, and its refusals', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py', 'x.py'], collapsed: ['made'] }));
      const cases = [
        ['made/deep/', null],
        ['lib', 'That folder exists'],
        ['.hidden', 'Invalid folder name'],
        ['x.py/in', 'A file named x.py exists'],
      ];
      for (const [typed, msg] of cases) {
        await clearToast(d);
        await click(d, ROOT_HEAD + ' button[title="New folder"]');
        const input = await d.findElement(By.css('[data-role="explorer"] input'));
        assert.equal(await js(d, `return document.activeElement.placeholder + '|' + document.activeElement.getAttribute('aria-label');`), 'folder name|New folder name');
        await input.sendKeys(typed, Key.ENTER);
        assert.equal((await toastText(d)).text, msg || '', typed);
        if (msg) await input.sendKeys(Key.ESCAPE);
      }
      const ws = await storedWs(d);
      assert.deepEqual(ws.folders.slice().sort(), ['made', 'made/deep']);
      assert.deepEqual(ws.collapsed, ['made'], 'only the new path leaves the collapsed list');
      assert.equal(await js(d, `return !!document.querySelector('[data-role="explorer"] input');`), false);
    });

    await t.test('a new folder inside a folder, from its menu; blur discards the input', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py'] }));
      await ctx(d, folderRow('lib'));
      await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="New folder inside"]')).click();
      const placed = await js(d, `const i = document.querySelector('[data-role="explorer"] input');
        return i.previousElementSibling.dataset.folder + '|' + (document.activeElement === i);`);
      assert.equal(placed, 'lib|true');
      await d.findElement(By.css('[data-role="explorer"] input')).sendKeys('tests', Key.ENTER);
      assert.ok((await storedWs(d)).folders.includes('lib/tests'));
      await click(d, ROOT_HEAD + ' button[title="New folder"]');
      await d.findElement(By.css('[data-role="explorer"] input')).sendKeys('gone');
      await click(d, '[data-role="output"]');
      await d.sleep(300);
      assert.equal(await js(d, `return !!document.querySelector('[data-role="explorer"] input');`), false);
      assert.ok(!(await storedWs(d)).folders.includes('gone'));
    });

    await t.test('delete toasts by count; undo brings files and folder back', async () => {
      const cases = [
        [['src/a.py', 'src/in/b.py'], 'Deleted folder src (2 files)'],
        [['src/a.py'], 'Deleted folder src (1 file)'],
        [[], 'Deleted folder src'],
      ];
      for (const [files, msg] of cases) {
        await openWorkspace(app, pyWorkspace({ files: ['first.py', ...files, 'last.py'], folders: ['src', 'src/empty'], active: files[0] }));
        await clearToast(d);
        await press(d, folderRow('src') + ' .act.del');
        assert.deepEqual(await toastText(d), { text: msg, action: 'Undo' });
        let ws = await storedWs(d);
        assert.deepEqual(ws.files.map((f) => f.name), ['main.py', 'first.py', 'last.py'], msg);
        assert.deepEqual(ws.folders, [], msg);
        assert.equal(ws.active, 'main.py', msg);
        await click(d, '[data-role="toast"] button');
        ws = await storedWs(d);
        assert.deepEqual(ws.files.map((f) => f.name), ['main.py', 'first.py', 'last.py', ...files], msg);
        assert.deepEqual(ws.folders, ['src'], 'empty sub-folders do not come back');
        assert.equal(ws.active, files.length ? files[0] : 'main.py', msg);
      }
    });

    await t.test('undo of a folder that would pass 16 files is refused', async () => {
      await openWorkspace(app, pyWorkspace({ files: [...sixteen().slice(0, 13), 'src/a.py', 'src/b.py'] }));
      await press(d, folderRow('src') + ' .act.del');
      await js(d, `window.__undo = document.querySelector('[data-role="toast"] button');`);
      await typeNewFile(d, 'n1.py');
      await typeNewFile(d, 'n2.py');
      await clearToast(d);
      await js(d, `window.__undo.click();`);
      assert.deepEqual(await toastText(d), { text: 'Maximum of 16 files', action: null });
      assert.ok(!(await tabNames(d)).includes('src/a.py'));
    });
  });
});

test('context menus', async (t) => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    const menu = () => js(d, `return Array.from(document.querySelectorAll('.ctxmenu > *')).map((b) =>
      b.tagName === 'BUTTON' ? [b.textContent, b.disabled, b.className, b.getAttribute('role')] : '-');`);

    await t.test('items of each menu', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py'], collapsed: [] }));
      const E = '';
      const cases = [
        [fileRow('main.py'), [['Open', false, E, 'menuitem'], ['New file here', false, E, 'menuitem'], '-',
          ['Rename or move', true, E, 'menuitem'], ['Copy path', false, E, 'menuitem'], ['Download', false, E, 'menuitem'], '-',
          ['Entry file (cannot be removed)', true, E, 'menuitem']]],
        [fileRow('lib/a.py'), [['Open', false, E, 'menuitem'], ['New file here', false, E, 'menuitem'], '-',
          ['Rename or move', false, E, 'menuitem'], ['Copy path', false, E, 'menuitem'], ['Download', false, E, 'menuitem'], '-',
          ['Delete file', false, 'danger', 'menuitem']]],
        [folderRow('lib'), [['New file in folder', false, E, 'menuitem'], ['New folder inside', false, E, 'menuitem'], '-',
          ['Rename or move folder', false, E, 'menuitem'], ['Collapse', false, E, 'menuitem'], '-',
          ['Delete folder and its files', false, 'danger', 'menuitem']]],
        [DROP_ZONE, [['New file', false, E, 'menuitem'], ['New folder', false, E, 'menuitem'], '-',
          ['Open a file from your computer', false, E, 'menuitem']]],
      ];
      for (const [target, want] of cases) {
        await ctx(d, target);
        assert.deepEqual(await menu(), want, target);
        assert.equal(await js(d, `return document.activeElement === document.querySelector('.ctxmenu button:not(:disabled)');`), true, 'first enabled item focused');
        await d.actions().sendKeys(Key.ESCAPE).perform();
        assert.deepEqual(await menu(), [], 'Escape closes');
      }
      await click(d, folderRow('lib'));
      await ctx(d, folderRow('lib'));
      assert.equal((await menu())[4][0], 'Expand');
      await click(d, '[data-role="output"]');
      assert.deepEqual(await menu(), [], 'a press outside closes');
    });

    await t.test('items act: open, new file here, delete', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py', 'lib/b.py'] }));
      await ctx(d, fileRow('lib/b.py'));
      await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="Open"]')).click();
      assert.equal(await activeName(d), 'lib/b.py');
      assert.deepEqual(await menu(), []);
      await ctx(d, fileRow('lib/b.py'));
      await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="New file here"]')).click();
      assert.equal(await js(d, `return document.querySelector('.ftab-new input').value;`), 'lib/');
      await d.findElement(By.css('.ftab-new input')).sendKeys(Key.ESCAPE);
      await ctx(d, fileRow('lib/b.py'));
      await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="Delete file"]')).click();
      assert.deepEqual(await tabNames(d), ['main.py', 'lib/a.py']);
    });

    await t.test('the menu stays 8 px inside the window', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py'] }));
      const ex = await d.findElement(role('explorer'));
      const rect = await ex.getRect();
      // A real right click at the explorer's lower edge...
      await d.actions().move({ origin: ex, x: 0, y: Math.floor(rect.height / 2) - 3 }).contextClick().perform();
      const real = await js(d, `const r = document.querySelector('.ctxmenu').getBoundingClientRect();
        return [Math.round(innerHeight - r.bottom), r.height > 0];`);
      assert.deepEqual(real, [8, true]);
      await app.screenshot(path.join(SHOTS, 'context-menu.png'));
      await d.actions().sendKeys(Key.ESCAPE).perform();
      // ...and one at the very corner.
      const corner = await js(d, `
        const ex = document.querySelector('[data-role="explorer"] .dropzone');
        ex.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 2, clientY: innerHeight - 2 }));
        const r = document.querySelector('.ctxmenu').getBoundingClientRect();
        return [Math.round(innerWidth - r.right), Math.round(innerHeight - r.bottom)];`);
      assert.deepEqual(corner, [8, 8]);
    });

    await t.test('copy path, with and without the clipboard', async () => {
      const cases = [['resolve', 'Copied lib/a.py'], ['reject', 'lib/a.py']];
      for (const [how, msg] of cases) {
        await openWorkspace(app, pyWorkspace({ files: ['lib/a.py'] }));
        await js(d, `window.__copied = [];
          navigator.clipboard.writeText = (t) => { window.__copied.push(t); return Promise.${how}(); };`);
        await clearToast(d);
        await ctx(d, fileRow('lib/a.py'));
        await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="Copy path"]')).click();
        assert.deepEqual(await waitToast(d, how), { text: msg, action: null });
        assert.deepEqual(await js(d, 'return window.__copied;'), ['lib/a.py']);
      }
    });

    await t.test('download saves the current text under the base name', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['lib/a.py'], active: 'lib/a.py' }));
      await js(d, `
        window.__links = [];
        HTMLAnchorElement.prototype.click = function () {
          const a = this;
          const inPage = a.isConnected;
          window.__links.push(fetch(a.href).then((r) => r.blob()).then((b) => b.text().then((text) => ({
            name: a.download, text, type: b.type, inPage }))));
        };
        monaco.editor.getEditors()[0].getModel().setValue('edited = True\\n');`);
      await ctx(d, fileRow('lib/a.py'));
      await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="Download"]')).click();
      const got = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
        Promise.all(window.__links).then(done, (e) => done(String(e)));`);
      assert.deepEqual(got, [{ name: 'a.py', text: 'edited = True\n', type: 'text/plain', inPage: true }]);
      assert.equal(await js(d, `return document.querySelectorAll('a[download]').length;`), 0, 'the link is removed');
    });
  });
});

test('closing tags while typing in the real editor', async () => {
  await withApp(SHOTS, OPTS, async (app) => {
    const d = app.driver;
    await openWorkspace(app, pyWorkspace({ files: [{ name: 'index.html', content: '' }], active: 'index.html' }));
    assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getModel().getLanguageId();'), 'html');
    const settled = async (want) => {
      let v = null;
      try {
        await d.wait(async () => (v = await js(d, `const e = monaco.editor.getEditors()[0];
          const p = e.getPosition(); return e.getValue() + '@' + p.lineNumber + ':' + p.column;`)) === want, 5000);
      } catch (_) {
        assert.equal(v, want);
      }
    };
    await js(d, 'monaco.editor.getEditors()[0].focus();');
    await d.actions().sendKeys('<div class="a/b">').perform();
    await settled('<div class="a/b"></div>@1:18');
    await js(d, `const e = monaco.editor.getEditors()[0];
      e.setValue('<ul>\\n  <li>a</li>\\n  <li>b\\n  '); e.setPosition({ lineNumber: 4, column: 3 }); e.focus();`);
    await d.actions().sendKeys('</').perform();
    await settled('<ul>\n  <li>a</li>\n  <li>b\n  </li>@4:8');
    await js(d, `const e = monaco.editor.getEditors()[0]; e.setValue(''); e.focus();`);
    await d.actions().sendKeys('<br>').perform();
    await settled('<br>@1:5');
    // "</" typed by hand before the closing tag that ">" put in types over its first two characters.
    await js(d, `const e = monaco.editor.getEditors()[0]; e.setValue(''); e.focus();`);
    await d.actions().sendKeys('<p>').perform();
    await settled('<p></p>@1:4');
    await d.actions().sendKeys('x</').perform();
    await settled('<p>x</p>@1:7');
  });
});
