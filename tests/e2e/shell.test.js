'use strict';
// The window shell through the real window: the window itself, the page-wide object, command
// calls through the bridge, navigation and storage.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchApp, APP_ORIGIN } = require('./lib/app.js');

// Calls the page-wide object's command call and reports how it settled.
function invoke(driver, name, args) {
  return driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
    'window.__QUARN_SHELL__.core.invoke(arguments[0], arguments[1])' +
    '.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));',
    name, args);
}

function windowSize(driver) {
  return invoke(driver, 'plugin:window|inner_size', {});
}

describe('the window', () => {
  let app;
  before(async () => { app = await launchApp(); });
  after(async () => { if (app) await app.quit(); });

  test('opens on the start page of the application origin with its title and size', async () => {
    const [href, secure] = await app.driver.executeScript('return [location.href, isSecureContext];');
    assert.equal(href, APP_ORIGIN + '/index.html');
    assert.equal(secure, true);
    assert.deepEqual(await invoke(app.driver, 'plugin:window|title', {}), { ok: true, value: 'Quarn' });
    assert.deepEqual(await windowSize(app.driver), { ok: true, value: { height: 820, width: 1280 } });
    assert.deepEqual(await invoke(app.driver, 'plugin:window|is_maximized', {}), { ok: true, value: false });
    const scale = await invoke(app.driver, 'plugin:window|scale_factor', {});
    assert.deepEqual(scale, { ok: true, value: 1 });
    const theme = await invoke(app.driver, 'plugin:window|theme', {});
    assert.ok(theme.ok && ['light', 'dark'].includes(theme.value), JSON.stringify(theme));
  });

  test('grows freely but never below 900 x 600', async () => {
    const win = app.driver.manage().window();
    await win.setRect({ width: 1500, height: 950 });
    assert.deepEqual((await windowSize(app.driver)).value, { height: 950, width: 1500 });
    await win.setRect({ width: 500, height: 300 });
    assert.deepEqual((await windowSize(app.driver)).value, { height: 600, width: 900 });
    await win.setRect({ width: 1280, height: 820 });
  });

  test('the page-wide object is there before the page\'s first script and cannot be replaced', async () => {
    // The bridge script in the head is the first script that looks for it: it found it.
    const seen = await app.driver.executeScript(
      'const s = window.__QUARN_SHELL__;' +
      'window.__QUARN_SHELL__ = null;' +
      'return [typeof window.__QUARN_NATIVE__, window.__QUARN_NATIVE__ && window.__QUARN_NATIVE__.app,' +
      ' window.__QUARN_SHELL__ === s, Object.keys(s).sort(), typeof s.core.invoke];');
    assert.deepEqual(seen, ['object', 'desktop', true,
      ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window'],
      'function']);
  });

  test('refuses built-in commands that are not granted and names that no one handles', async () => {
    const cases = [
      ['plugin:window|close', 'window.close is not allowed in the window "main"'],
      ['plugin:window|set_title', 'window.set_title is not allowed in the window "main"'],
      ['plugin:app|version', 'app.version is not allowed in the window "main"'],
      ['plugin:webview|internal_toggle_devtools', 'webview.internal_toggle_devtools is not allowed in the window "main"'],
      ['plugin:shell|open', 'command plugin:shell|open not found'],
      ['Api', 'command Api not found'],
      ['run', 'command run not found'],
    ];
    for (const [name, message] of cases) {
      assert.deepEqual(await invoke(app.driver, name, {}), { ok: false, error: message }, name);
    }
    const title = await app.driver.executeScript('return document.title;');
    assert.equal(title, 'Quarn', 'a refused command did nothing');
  });

  test('answers many calls in flight at once, each exactly once', async () => {
    const answers = await app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'const inv = window.__QUARN_SHELL__.core.invoke;' +
      'const calls = [];' +
      'for (let i = 0; i < 40; i++) calls.push(inv(i % 2 ? "plugin:window|title" : "nothing-" + i, {})' +
      '  .then((v) => ["ok", v], (e) => ["err", e]));' +
      'Promise.all(calls).then(done);');
    assert.equal(answers.length, 40);
    answers.forEach((a, i) => {
      assert.deepEqual(a, i % 2 ? ['ok', 'Quarn'] : ['err', `command nothing-${i} not found`]);
    });
  });

  test('stays on its own origin: other addresses, new windows and files are refused', async () => {
    const driver = app.driver;
    const targets = [
      'http://127.0.0.1:47613/fonts/css2?family=x',
      'https://example.com/',
      'file:///etc/hostname',
      'data:text/html,<p>hi</p>',
      'quarn://localhost.example/index.html',
    ];
    for (const target of targets) {
      await driver.executeScript('location.href = arguments[0];', target);
      await driver.sleep(300);
      const href = await driver.executeScript('return location.href;');
      assert.equal(href, APP_ORIGIN + '/index.html', target);
    }
    const opened = await driver.executeScript('return window.open("https://example.com/") === null;');
    assert.equal(opened, true);
    const handles = await driver.getAllWindowHandles();
    assert.equal(handles.length, 1);
    // An address of the origin itself still navigates.
    await driver.executeScript('location.href = arguments[0];', APP_ORIGIN + '/static');
    await app.waitForPage();
    assert.equal(await driver.executeScript('return location.href;'), APP_ORIGIN + '/static');
  });
});

describe('the message channel', () => {
  // The test build can make every request of the call scheme fail, as when it cannot be sent.
  let app;
  before(async () => { app = await launchApp({ env: { QUARN_TEST_FAIL_IPC_SCHEME: '1' } }); });
  after(async () => { if (app) await app.quit(); });

  test('carries the calls when the request fails, with the same answers', async () => {
    assert.deepEqual(await invoke(app.driver, 'plugin:window|title', {}), { ok: true, value: 'Quarn' });
    assert.deepEqual(await invoke(app.driver, 'plugin:window|close', {}),
      { ok: false, error: 'window.close is not allowed in the window "main"' });
    assert.deepEqual(await invoke(app.driver, 'nothing', {}), { ok: false, error: 'command nothing not found' });
  });
});

describe('browser storage', () => {
  test('survives a restart with the same data folder, and a new folder starts empty', async () => {
    const app = await launchApp();
    try {
      await app.driver.executeScript('localStorage.setItem("quarn.test", "kept " + 42);');
      await app.restart();
      assert.equal(await app.driver.executeScript('return localStorage.getItem("quarn.test");'), 'kept 42');
    } finally {
      await app.quit();
    }
    const other = await launchApp();
    try {
      assert.equal(await other.driver.executeScript('return localStorage.getItem("quarn.test");'), null);
    } finally {
      await other.quit();
    }
  });
});
