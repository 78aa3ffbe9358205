'use strict';
// Downloads from the real window: the explorer's Download asks where to save through a save
// dialog that opens in the download folder with the file's name, asks before it replaces a file,
// saves nothing when it is cancelled, and says why when the file cannot be written. The test
// build answers the dialogs from a steps file.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchApp } = require('./lib/app.js');
const { pyWorkspace, openWorkspace, fileRow } = require('./fixtures/files/page');

const NOTE = 'from the IDE\n';

describe('the explorer\'s Download', () => {
  let app;
  let root;
  let downloads;
  let steps;

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-downloads-'));
    downloads = path.join(root, 'Downloads');
    steps = path.join(root, 'dialog-steps');
    fs.mkdirSync(downloads);
    fs.mkdirSync(path.join(root, 'config'));
    // The user's download folder, as the desktop names it.
    fs.writeFileSync(path.join(root, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    app = await launchApp({ env: { XDG_CONFIG_HOME: path.join(root, 'config'), QUARN_TEST_SAVE_DIALOG: steps,
      // The test build logs what a closed dialog said at the debug level.
      QUARN_LOG: 'quarn_desktop::shell=debug,info' } });
    await openWorkspace(app, pyWorkspace({ files: [{ name: 'notes.txt', content: NOTE }] }));
  });
  after(async () => {
    if (app) await app.quit();
    if (root) {
      setImmutable(downloads, false);
      fs.rmSync(root, { recursive: true, force: true });
    }
  });

  // Root writes through the mode bits, so a folder that may not be written is an immutable one.
  function setImmutable(dir, on) {
    try {
      execFileSync('chattr', [on ? '+i' : '-i', dir], { stdio: 'pipe' });
      return true;
    } catch {
      return false;
    }
  }

  // Downloads notes.txt through its row's menu while the dialog is answered with `answers`;
  // returns once the last answer is given.
  async function download(answers) {
    const d = app.driver;
    fs.writeFileSync(steps, answers);
    await app.pointerClick(fileRow('notes.txt'), 3);
    await d.wait(() => d.executeScript(`
      const menu = document.querySelector('.ctxmenu');
      const item = menu && Array.from(menu.querySelectorAll('button')).find((b) => b.textContent === 'Download');
      if (item) item.dataset.testDownload = '';
      return !!item;`), 5000, 'the row\'s menu did not open');
    await app.pointerClick('.ctxmenu button[data-test-download]');
    await d.wait(() => !fs.existsSync(steps), 20000, `the dialog was not answered with "${answers}"`);
  }

  const saved = () => fs.readdirSync(downloads).sort();
  const waitFor = (file, text) => app.driver.wait(
    () => fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text, 10000, `${file} never held ${JSON.stringify(text)}`);

  const cases = [
    { name: 'cancelled: nothing is saved', mine: null, answers: 'cancel', after: null },
    { name: 'saved under its own name in the download folder', mine: null, answers: 'save', after: NOTE },
    { name: 'a file of the same name is kept when the user says keep', mine: 'my own notes\n', answers: 'save keep cancel', after: 'my own notes\n' },
    { name: 'a file of the same name is replaced only when the user says so', mine: 'my own notes\n', answers: 'save replace', after: NOTE },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const target = path.join(downloads, 'notes.txt');
      fs.rmSync(target, { force: true });
      if (c.mine !== null) fs.writeFileSync(target, c.mine);
      await download(c.answers);
      if (c.after === null) {
        // The download is cancelled as the last answer is given, before the steps file goes.
        assert.deepEqual(saved(), []);
      } else {
        await waitFor(target, c.after);
        assert.deepEqual(saved(), ['notes.txt']);
      }
      // Neither a cancel nor a download that worked is told as a failure.
      assert.doesNotMatch(app.logs(), /download failed|dialog closed/);
    });
  }

  test('a NUL in the suggested name becomes "_" as other characters no file name holds', async () => {
    const d = app.driver;
    // A link of the page's own: clicked with the pointer when it is in the document, by its
    // click() when it is not (the engine downloads either way).
    const cases = [
      { name: 'a\u0000b.txt', attached: true, saved: 'a_b.txt' },
      { name: '\u0000x:y.txt', attached: true, saved: '_x_y.txt' },
      { name: 'c\u0000\u0000d.txt', attached: false, saved: 'c__d.txt' },
    ];
    for (const c of cases) {
      for (const f of saved()) fs.rmSync(path.join(downloads, f));
      fs.writeFileSync(steps, 'save');
      await d.executeScript(`
        document.getElementById('test-link')?.remove();
        const a = document.createElement('a');
        a.id = 'test-link';
        a.textContent = 'get it';
        a.style = 'position: fixed; left: 400px; top: 300px; padding: 20px; z-index: 9999; background: #fff';
        a.href = URL.createObjectURL(new Blob([arguments[0]], { type: 'text/plain' }));
        a.setAttribute('download', arguments[0]);
        if (arguments[1]) document.body.append(a); else a.click();`, c.name, c.attached);
      if (c.attached) await app.pointerClick('#test-link');
      await d.wait(() => !fs.existsSync(steps), 20000, `no save dialog for ${JSON.stringify(c.name)}`);
      await waitFor(path.join(downloads, c.saved), c.name);
      assert.deepEqual(saved(), [c.saved], JSON.stringify(c.name));
    }
    await d.executeScript("document.getElementById('test-link')?.remove();");
    for (const f of saved()) fs.rmSync(path.join(downloads, f));
  });

  test('a folder that cannot be written: the window says why and the log has a warning', async (t) => {
    fs.rmSync(path.join(downloads, 'notes.txt'), { force: true });
    if (!setImmutable(downloads, true)) {
      t.skip('chattr +i is not possible here (it needs root on a file system that keeps the flag)');
      return;
    }
    try {
      // "close" is done only once the dialog of the failure shows.
      await download('save close');
    } finally {
      setImmutable(downloads, false);
    }
    assert.deepEqual(saved(), []);
    const lines = app.logs().replace(/\x1b\[[0-9;]*m/g, '').split('\n');
    const reason = `The folder ${downloads} cannot be written: Operation not permitted`;
    const warn = lines.find((l) => l.includes(' WARN quarn_desktop::shell: download failed '));
    assert.ok(warn, lines.slice(-20).join('\n'));
    assert.ok(warn.endsWith(` file=${JSON.stringify(path.join(downloads, 'notes.txt'))} error=${JSON.stringify(reason)}`), warn);
    const said = lines.find((l) => l.includes('dialog closed text='));
    assert.ok(said && said.endsWith(` text=${JSON.stringify('Could not save notes.txt / ' + reason)}`), said);
  });
});
