'use strict';
// Downloads from the real window: the explorer's Download asks where to save through a save
// dialog that opens in the download folder with the file's name, asks before it replaces a file,
// and saves nothing when it is cancelled. The test build answers the dialog from a steps file.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By } = require('selenium-webdriver');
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
    app = await launchApp({ env: { XDG_CONFIG_HOME: path.join(root, 'config'), QUARN_TEST_SAVE_DIALOG: steps } });
    await openWorkspace(app, pyWorkspace({ files: [{ name: 'notes.txt', content: NOTE }] }));
  });
  after(async () => {
    if (app) await app.quit();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  // Downloads notes.txt through its row's menu while the dialog is answered with `answers`;
  // returns once the last answer is given.
  async function download(answers) {
    const d = app.driver;
    fs.writeFileSync(steps, answers);
    await d.executeScript(`
      const el = document.querySelector(arguments[0]);
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
        clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`, fileRow('notes.txt'));
    await d.findElement(By.xpath('//div[@class="ctxmenu"]/button[text()="Download"]')).click();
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
        return;
      }
      await waitFor(target, c.after);
      assert.deepEqual(saved(), ['notes.txt']);
    });
  }
});
