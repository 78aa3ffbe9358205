'use strict';
// Real pointer clicks on the tab strip and the explorer rows when they overflow, and a click that
// ends an inline rename: the pointer moves to the element's place on screen and presses there, so
// whatever lies there at that moment (a scroll bar, a redrawn row) gets the press, as with a user.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key, Origin } = require('selenium-webdriver');
const {
  withApp, pyWorkspace, openWorkspace, storedWs, tabNames, activeName, clearToast, toastText, fileRow, folderRow,
} = require('./fixtures/files/page');
const { decodePng } = require('./fixtures/png');

const SHOTS = path.join(__dirname, 'artifacts', 'clicks');
const js = (d, body, ...args) => d.executeScript(body, ...args);

// The pointer goes to a point of the view (the element's centre, or the given offset from its top
// left corner): by its place, not by the element, so that whatever lies on top there gets it.
async function pointAt(d, css, at) {
  const r = await js(d, `const e = document.querySelector(arguments[0]);
    if (!e) return null; const b = e.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };`, css);
  assert.ok(r, 'no element ' + css);
  const x = r.x + (at ? at.x : r.w / 2);
  const y = r.y + (at ? at.y : r.h / 2);
  await d.actions().move({ origin: Origin.VIEWPORT, x: Math.round(x), y: Math.round(y) }).perform();
}

async function clickAt(d, css, at) {
  await pointAt(d, css, at);
  await d.actions().press().release().perform();
}

// Elements of the tab strip in order, with their boxes, and the strip's own box.
const STRIP = `
  const strip = document.querySelector('[data-role="filetabs"]');
  const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height }; };
  return { strip: box(strip), scrollLeft: strip.scrollLeft, scrollWidth: strip.scrollWidth, clientWidth: strip.clientWidth,
    clientHeight: strip.clientHeight,
    tabs: Array.from(strip.querySelectorAll('.ftab, .ftab-add'), (t) => Object.assign(box(t), { title: t.title, cls: t.className })) };`;

const tenFiles = () => Array.from({ length: 9 }, (_, i) => `module_${i}_with_a_long_name.py`);

test('an overflowing tab strip: every visible tab and "+" take a real click', async () => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    await openWorkspace(app, pyWorkspace({ files: tenFiles() }));
    let s = await js(d, STRIP);
    assert.ok(s.scrollWidth > s.clientWidth + 200, `the strip overflows (${s.scrollWidth} > ${s.clientWidth})`);
    await pointAt(d, '[data-role="filetabs"] .ftab.on');
    await app.screenshot(path.join(SHOTS, 'tabs-overflowing.png'));

    // Each tab in turn, clicked at its centre and near its bottom edge, then "+" at the far end.
    const names = await tabNames(d);
    for (const name of names.slice(1).concat(names[0])) {
      const css = `[data-role="filetabs"] .ftab[title^="${name}"]`;
      await js(d, 'document.querySelector(arguments[0]).scrollIntoView({ inline: "nearest", block: "nearest" });', css);
      const tab = (await js(d, STRIP)).tabs.find((t) => t.title.startsWith(name));
      for (const [where, y] of [['centre', tab.height / 2], ['lower edge', tab.height - 3]]) {
        await clickAt(d, css, { x: tab.width / 3, y });
        assert.equal(await activeName(d), name, `${name} at its ${where}`);
      }
      // The active tab stays in view after the draw that the click made.
      s = await js(d, STRIP);
      const on = s.tabs.find((t) => t.cls.includes(' on'));
      assert.ok(on.left >= s.strip.left - 0.5 && on.right <= s.strip.right + 0.5, `${name} in view`);
    }
    await js(d, 'const s = document.querySelector(\'[data-role="filetabs"]\'); s.scrollLeft = s.scrollWidth;');
    const add = (await js(d, STRIP)).tabs.find((t) => t.cls === 'ftab-add');
    await clickAt(d, '[data-role="filetabs"] .ftab-add', { x: add.width / 2, y: add.height - 3 });
    assert.equal(await js(d, 'return !!document.querySelector(".ftab-new input") && document.activeElement === document.querySelector(".ftab-new input");'), true,
      '"+" opened the new-file form');
    await d.findElement(By.css('.ftab-new input')).sendKeys(Key.ESCAPE);

    // Activating a file from the explorer scrolls the strip to its tab.
    await js(d, 'const s = document.querySelector(\'[data-role="filetabs"]\'); s.scrollLeft = 0;');
    await clickAt(d, fileRow('module_8_with_a_long_name.py'));
    s = await js(d, STRIP);
    const last = s.tabs.find((t) => t.cls.includes(' on'));
    assert.equal(last.title, 'module_8_with_a_long_name.py');
    assert.ok(last.left >= s.strip.left - 0.5 && last.right <= s.strip.right + 0.5, 'the activated tab was scrolled into view');

    // The bar lies in a room of its own below the tabs; its thumb shows only under the pointer.
    const band = { top: Math.ceil(s.strip.top + s.clientHeight), bottom: Math.floor(s.strip.bottom) - 1 };
    assert.ok(band.bottom > band.top, `room below the tabs (${JSON.stringify(band)})`);
    assert.ok(s.tabs.every((tab) => tab.bottom <= band.top + 0.5), 'no tab reaches into the room of the bar');
    const colours = async (file) => {
      const img = decodePng(fs.readFileSync(await app.screenshot(path.join(SHOTS, file))));
      const seen = new Set();
      for (let y = band.top; y < band.bottom; y += 1) {
        for (let x = Math.ceil(s.strip.left) + 1; x < Math.floor(s.strip.right) - 1; x += 1) seen.add(img.pixel(x, y).join(','));
      }
      return seen;
    };
    await pointAt(d, '[data-role="output"]');
    assert.equal((await colours('tabs-pointer-away.png')).size, 1, 'no thumb while the pointer is away');
    await pointAt(d, '[data-role="filetabs"] .ftab.on');
    assert.ok((await colours('tabs-pointer-over.png')).size > 1, 'a thumb under the pointer');
  });
});

// Fifteen files in nested folders: more rows than the explorer has room for, and one file short of
// the limit, so that a folder's "+" still opens the form.
const NESTED = [
  'app/main_window.py', 'app/views/list_view.py', 'app/views/detail_view.py', 'app/models/user.py',
  'lib/net/client.py', 'lib/net/server.py', 'lib/text/format.py', 'lib/text/parse.py',
  'tests/unit/test_user.py', 'tests/unit/test_order.py', 'tests/e2e/test_flow.py', 'tools/build.py',
  'tools/release/notes.py', 'zz_last.py',
];

// Where the pointer finds a row's small button: the row is hovered first (its buttons show only
// then), and the button's box is read there.
async function buttonOf(d, rowCss, title) {
  await js(d, 'document.querySelector(arguments[0]).scrollIntoView({ block: "center" });', rowCss);
  await pointAt(d, rowCss);
  const css = `${rowCss} .act[title="${title}"]`;
  const box = await js(d, `const b = document.querySelector(arguments[0]); const r = b.getBoundingClientRect();
    return { w: r.width, h: r.height };`, css);
  assert.ok(box.w > 0 && box.h > 0, `${title} shows under the pointer`);
  return css;
}

test('an overflowing explorer: every row button takes a real click', async (t) => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    const heights = [['full window', null], ['short window', 600]];
    for (const [label, height] of heights) {
      if (height) await d.manage().window().setRect({ width: 1280, height });
      const start = () => openWorkspace(app, pyWorkspace({ files: NESTED }));
      const overflow = async () => js(d, 'const e = document.querySelector(\'[data-role="explorer"]\'); return [e.scrollHeight, e.clientHeight];');

      await t.test(`${label}: file rows`, async () => {
        await start();
        const [scroll, client] = await overflow();
        assert.ok(scroll > client, `the explorer overflows (${scroll} > ${client})`);
        await buttonOf(d, fileRow('zz_last.py'), 'Close zz_last.py');
        await app.screenshot(path.join(SHOTS, `explorer-overflowing-${height || 'full'}.png`));
        for (const name of ['zz_last.py', 'tools/release/notes.py', 'app/main_window.py']) {
          await clearToast(d);
          await clickAt(d, await buttonOf(d, fileRow(name), 'Close ' + name));
          assert.deepEqual(await toastText(d), { text: 'Closed ' + name, action: 'Undo' }, '× of ' + name);
          assert.ok(!(await tabNames(d)).includes(name));
        }
        await clickAt(d, await buttonOf(d, fileRow('lib/text/parse.py'), 'Rename or move'));
        assert.equal(await js(d, 'return document.activeElement.getAttribute("aria-label") + "|" + document.activeElement.value;'),
          'Rename or move file (folders with /)|lib/text/parse.py');
      });

      await t.test(`${label}: folder rows`, async () => {
        await start();
        await clickAt(d, await buttonOf(d, folderRow('tools/release'), 'New file in tools/release'));
        assert.equal(await js(d, 'const i = document.querySelector(".ftab-new input"); return i && document.activeElement === i ? i.value : null;'),
          'tools/release/');
        await d.findElement(By.css('.ftab-new input')).sendKeys(Key.ESCAPE);
        await clickAt(d, await buttonOf(d, folderRow('tests/e2e'), 'Rename folder'));
        assert.equal(await js(d, 'return document.activeElement.getAttribute("aria-label") + "|" + document.activeElement.value;'),
          'Rename or move folder|tests/e2e');
        await d.actions().sendKeys(Key.ESCAPE).perform();
        await clearToast(d);
        await clickAt(d, await buttonOf(d, folderRow('tools'), 'Delete folder and its files'));
        assert.deepEqual(await toastText(d), { text: 'Deleted folder tools (2 files)', action: 'Undo' });
        assert.deepEqual((await storedWs(d)).files.map((f) => f.name).filter((n) => n.startsWith('tools/')), []);
      });
    }
  });
});

// A rename that commits because the click went elsewhere: the rename lands, and the click does
// what it does on its own.
test('a click that ends an inline rename still acts', async (t) => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    const cases = [
      ['file, then another file\'s row', fileRow('a.py'), 'renamed.py', fileRow('b.py'),
        { tabs: ['main.py', 'renamed.py', 'b.py', 'lib/c.py'], active: 'b.py' }],
      ['file, then another file\'s tab', fileRow('a.py'), 'renamed.py', '[data-role="filetabs"] .ftab[title="lib/c.py"]',
        { tabs: ['main.py', 'renamed.py', 'b.py', 'lib/c.py'], active: 'lib/c.py' }],
      ['file, then the renamed file\'s tab', fileRow('a.py'), 'renamed.py', '[data-role="filetabs"] .ftab[title="a.py"]',
        { tabs: ['main.py', 'renamed.py', 'b.py', 'lib/c.py'], active: 'renamed.py' }],
      ['folder, then a file under it', folderRow('lib'), 'pkg', fileRow('lib/c.py'),
        { tabs: ['main.py', 'a.py', 'b.py', 'pkg/c.py'], active: 'pkg/c.py' }],
    ];
    for (const [label, row, to, target, want] of cases) {
      await t.test(label, async () => {
        await openWorkspace(app, pyWorkspace({ files: ['a.py', 'b.py', 'lib/c.py'] }));
        if (row.includes('folder')) await clickAt(d, await buttonOf(d, row, 'Rename folder'));
        else await clickAt(d, await buttonOf(d, row, 'Rename or move'));
        const input = await d.findElement(By.css('[data-role="explorer"] input'));
        await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
        await input.sendKeys(to);
        // Key events reach the page one at a time, after the driver has answered.
        await d.wait(() => js(d, 'return document.activeElement.value === arguments[0];', to), 3000, 'the name was not typed');
        await clickAt(d, target);
        await d.wait(async () => JSON.stringify(await tabNames(d)) === JSON.stringify(want.tabs), 3000).catch(() => {});
        assert.deepEqual({ tabs: await tabNames(d), active: await activeName(d) }, want);
        assert.equal((await storedWs(d)).active, want.active);
        assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getModel().uri.toString();'), 'inmemory://quarn/python/' + want.active);
      });
    }

    await t.test('file, then the next file\'s rename: both inputs do their part', async () => {
      await openWorkspace(app, pyWorkspace({ files: ['a.py', 'b.py'], active: 'a.py' }));
      await clickAt(d, await buttonOf(d, fileRow('a.py'), 'Rename or move'));
      await d.findElement(By.css('[data-role="explorer"] input')).sendKeys(Key.chord(Key.CONTROL, 'a'));
      await d.findElement(By.css('[data-role="explorer"] input')).sendKeys('renamed.py');
      await d.wait(() => js(d, 'return document.activeElement.value === "renamed.py";'), 3000, 'the name was not typed');
      await clickAt(d, await buttonOf(d, fileRow('b.py'), 'Rename or move'));
      await d.wait(async () => (await tabNames(d)).includes('renamed.py'), 3000).catch(() => {});
      assert.deepEqual(await tabNames(d), ['main.py', 'renamed.py', 'b.py']);
      assert.equal(await js(d, 'return document.activeElement.getAttribute("aria-label") + "|" + document.activeElement.value;'),
        'Rename or move file (folders with /)|b.py', 'the second rename stays open');
      assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getModel().uri.toString();'), 'inmemory://quarn/python/renamed.py');
      assert.equal(await js(d, 'return !!document.querySelector(\'[data-role="explorer"] .f[data-file="renamed.py"]\');'), true);
      await d.actions().sendKeys(Key.ESCAPE).perform();
      assert.deepEqual((await storedWs(d)).files.map((f) => f.name), ['main.py', 'renamed.py', 'b.py']);
    });
  });
});

// A rename of the file on show, ended by a click into the editor's text: the caret lands where
// the click did, and the footer says the same place.
test('a click into the editor\'s text that ends a rename places the caret there', async (t) => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    const TEXT = 'a = 1\nbb = 22\nccc = 333\n';
    const cases = [
      ['the file on show', fileRow('lib/a.py'), 'Rename or move', 'lib/renamed.py', 'lib/renamed.py'],
      ['the folder of the file on show', folderRow('lib'), 'Rename folder', 'pkg', 'pkg/a.py'],
    ];
    for (const [label, row, button, to, shown] of cases) {
      await t.test(label, async () => {
        await openWorkspace(app, pyWorkspace({ files: [{ name: 'lib/a.py', content: TEXT }], active: 'lib/a.py' }));
        await clickAt(d, await buttonOf(d, row, button));
        const input = await d.findElement(By.css('[data-role="explorer"] input'));
        await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
        await input.sendKeys(to);
        await d.wait(() => js(d, 'return document.activeElement.value === arguments[0];', to), 3000, 'the name was not typed');
        // Just right of the boundary before column 4 of line 3, in the viewport.
        const at = await js(d, `const e = monaco.editor.getEditors()[0];
          const box = e.getDomNode().getBoundingClientRect();
          const p = e.getScrolledVisiblePosition({ lineNumber: 3, column: 4 });
          return { x: Math.round(box.left + p.left + 1), y: Math.round(box.top + p.top + p.height / 2) };`);
        await d.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).press().release().perform();
        let seen = null;
        await d.wait(async () => {
          seen = await js(d, `const e = monaco.editor.getEditors()[0]; const p = e.getPosition();
            return { file: e.getModel().uri.path.slice('/python/'.length), caret: 'Ln ' + p.lineNumber + ', Col ' + p.column,
              footer: document.querySelector('[data-role="cursor"]').textContent, focused: e.hasTextFocus() };`);
          return seen.file === shown;
        }, 3000).catch(() => {});
        assert.deepEqual(seen, { file: shown, caret: 'Ln 3, Col 4', footer: 'Ln 3, Col 4', focused: true });
        // Typing goes in there.
        await d.actions().sendKeys('#').perform();
        await d.wait(() => js(d, 'return monaco.editor.getEditors()[0].getValue() === arguments[0];', 'a = 1\nbb = 22\nccc# = 333\n'), 3000)
          .catch(() => {});
        assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getValue();'), 'a = 1\nbb = 22\nccc# = 333\n');
      });
    }
  });
});
