'use strict';
// The window shell through the real window: the window itself, the page-wide object, command
// calls through the bridge, navigation and storage.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { launchApp, APP_ORIGIN, SERVER_PORT } = require('./lib/app.js');
const { startPortal } = require('./lib/portal.js');

// Calls the page-wide object's command call and reports how it settled.
function invoke(driver, name, args) {
  return driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
    'window.__QUARN_SHELL__.core.invoke(arguments[0], arguments[1])' +
    '.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));',
    name, args);
}

// Calls the bridge the IDE uses and reports how it settled: the value, or the error's parts.
function bridge(driver, path, init) {
  return driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
    'window.__QUARN_NATIVE__.api(arguments[0], arguments[1] === null ? undefined : arguments[1])' +
    '.then((value) => done({ ok: true, value }),' +
    '  (e) => done({ ok: false, isError: e instanceof Error, message: e.message, status: e.status,' +
    '    hasCode: "code" in e, code: e.code }));',
    path, init === undefined ? null : init);
}

// A body of `levels` nested arrays, as JSON text.
const nestedArrays = (levels) => '['.repeat(levels) + ']'.repeat(levels);
const TOO_DEEP = 'the request body is nested too deeply: more than 128 levels of arrays and objects';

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

  test('answers every read-only query of the window and its web view', async () => {
    const ask = async (name) => {
      const got = await invoke(app.driver, name, {});
      assert.equal(got.ok, true, `${name}: ${JSON.stringify(got)}`);
      return got.value;
    };
    assert.equal(await ask('plugin:window|is_fullscreen'), false);
    assert.equal(await ask('plugin:window|is_minimized'), false);
    assert.equal(await ask('plugin:window|is_visible'), true);
    assert.equal(typeof await ask('plugin:window|is_focused'), 'boolean');
    // The test display is one screen of 1920 x 1080.
    const monitors = await ask('plugin:window|available_monitors');
    assert.equal(monitors.length, 1, JSON.stringify(monitors));
    const { name, ...screen } = monitors[0];
    assert.ok(name === null || typeof name === 'string', JSON.stringify(monitors));
    assert.deepEqual(screen, { position: { x: 0, y: 0 }, scale_factor: 1, size: { height: 1080, width: 1920 } });
    assert.deepEqual(await ask('plugin:window|current_monitor'), monitors[0]);
    assert.deepEqual(await ask('plugin:window|primary_monitor'), monitors[0]);
    assert.deepEqual(await ask('plugin:webview|get_all_webviews'), [{ label: 'main', window_label: 'main' }]);
    assert.deepEqual(await ask('plugin:webview|webview_position'), { x: 0, y: 0 });
    // The view fills the window.
    assert.deepEqual(await ask('plugin:webview|webview_size'), (await windowSize(app.driver)).value);
    // The same through the members of the page-wide object.
    const members = await app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; const s = window.__QUARN_SHELL__;' +
      'Promise.all([s.window.isFullscreen(), s.window.availableMonitors(), s.webview.getAll(), s.webview.size()])' +
      '.then(done, (e) => done(["failed", String(e)]));');
    assert.deepEqual(members, [false, monitors, [{ label: 'main', window_label: 'main' }],
      (await windowSize(app.driver)).value]);
  });

  test('serves the embedded files with their types and the origin as the allowed origin', async () => {
    const cases = [
      ['/native.js', 'text/javascript', '(function () {'],
      ['/static/js/ide.js?v=1', 'text/javascript', null],
      ['/static/js/ide.js/', 'text/javascript', null],
      ['/static/css/app.css', 'text/css', null],
      ['/static/img/logo.svg', 'image/svg+xml', '<svg'],
      ['/', 'text/html', '<!doctype html>'],
      ['/index', 'text/html', '<!doctype html>'],
      ['/no/such/file.js', 'text/html', '<!doctype html>'],
    ];
    for (const [address, type, start] of cases) {
      const got = await app.driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1];' +
        'fetch(arguments[0]).then(async (r) => done([r.status, r.headers.get("content-type"),' +
        '  r.headers.get("access-control-allow-origin"), r.headers.get("content-security-policy"), await r.text()]),' +
        '  (e) => done(["failed " + e]));', address);
      assert.equal(got[0], 200, address);
      assert.equal(got[1], type, address);
      assert.equal(got[2], APP_ORIGIN, address);
      assert.equal(got[3], null, address);
      if (start) assert.ok(got[4].startsWith(start), address);
    }
  });

  test('the bridge gave the page its desktop texts', async () => {
    const [hint, rows] = await app.driver.executeScript(
      'return [document.querySelector("[data-role=output] .hint").textContent,' +
      ' [...document.querySelectorAll("[data-role=welcome] .row label")].map((l) => l.textContent.trim())];');
    assert.equal(hint, 'Press Execute. Your program is compiled and run on this computer with the toolchains ' +
      'on your PATH; compiler messages, stdout and stderr appear here.');
    assert.ok(rows.length >= 5, rows.join('|'));
    assert.ok(!rows.includes('Save'), rows.join('|'));
    assert.ok(rows.includes('Run'), rows.join('|'));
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

  test('a frame inside the page gets no page-wide object and no bridge', async () => {
    const seen = await app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'const f = document.createElement("iframe");' +
      'f.onload = () => { const w = f.contentWindow;' +
      '  const r = [w.location.href, typeof w.__QUARN_SHELL__, typeof w.__QUARN_NATIVE__,' +
      '    typeof w.document.querySelector("[data-role=output]")]; f.remove(); done(r); };' +
      'f.src = "/index.html"; document.body.appendChild(f);');
    assert.deepEqual(seen, [APP_ORIGIN + '/index.html', 'undefined', 'undefined', 'object']);
  });

  test('the message channel answers no caller but the page-wide object of the top page', async () => {
    // Every frame of the view can reach the channel; none of these callers may use it.
    const post = 'var h = window.webkit.messageHandlers.quarnInvoke;' +
      'h.postMessage(JSON.stringify({ cmd: "plugin:window|title", args: {}, key: "guess" }))' +
      '.then(function (t) { report("reply " + t); }, function (e) { report("error " + e); });';
    const cases = [
      ['the top page\'s own script', null],
      ['a sandboxed frame', 'allow-scripts'],
      ['a frame of the origin', ''],
    ];
    for (const [name, sandbox] of cases) {
      const got = await app.driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1];' +
        'const [post, sandbox] = [arguments[0], arguments[1]];' +
        'if (sandbox === null) { const report = done; eval(post); return; }' +
        'const f = document.createElement("iframe");' +
        'if (sandbox) f.sandbox = sandbox;' +
        'window.addEventListener("message", function on(e) {' +
        '  if (e.source !== f.contentWindow) return;' +
        '  window.removeEventListener("message", on); f.remove(); done(e.data); });' +
        'f.srcdoc = "<script>function report(m) { parent.postMessage(m, \\"*\\"); }" + post + "<\\/script>";' +
        'document.body.appendChild(f);', post, sandbox);
      assert.equal(got,
        'reply {"ok":false,"value":"command calls are accepted only from the application\'s own page"}', name);
    }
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
      `http://127.0.0.1:${SERVER_PORT}/fonts/css2?family=x`,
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

describe('the bridge to the api command', () => {
  let app;
  before(async () => { app = await launchApp(); });
  after(async () => { if (app) await app.quit(); });

  test('resolves with the answer of api', async () => {
    const languages = await bridge(app.driver, '/languages');
    assert.equal(languages.ok, true);
    assert.equal(languages.value.length, 29);
    assert.equal(languages.value[0].id, 'python');
    assert.equal(languages.value[28].id, 'mongodb');
    // The native side sorts the keys; the page sees them in that order.
    const keys = await app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'window.__QUARN_NATIVE__.api("/languages").then((l) => done(Object.keys(l[0]).join(",")));');
    assert.equal(keys, 'editor_mode,entry_file,extension,id,lsp,lsp_options,name,run_memory_bytes,' +
      'run_time_limit_secs,sample,version');
    assert.deepEqual(await bridge(app.driver, '/github', { method: 'GET', headers: { 'X-Any': '1' } }),
      { ok: true, value: { configured: false, connected: false, login: null } });
  });

  test('rejects with the status, code and message of an ApiError, or 500 and the text of the shell', async () => {
    const cases = [
      ['/me', undefined, 401, 'unauthorized', 'accounts are a web feature'],
      ['/executions/0190a6f1-0000-7000-8000-000000000000', undefined, 404, 'not_found', 'execution not found'],
      ['/executions/not-an-id', { method: 'GET' }, 400, 'invalid_request', 'invalid execution id'],
      ['/executions/x/cancel', { method: 'POST' }, 409, 'conflict',
        'runs on this computer cannot be cancelled; they stop at the time limit'],
      ['/executions', { method: 'POST', body: '' }, 400, 'invalid_request', null],
      ['/executions', { method: 'POST', body: '{"language":"cobol","files":[]}' }, 400, 'invalid_request', null],
    ];
    for (const [path, init, status, code, message] of cases) {
      const got = await bridge(app.driver, path, init);
      assert.equal(got.ok, false, path);
      assert.equal(got.isError, true, path);
      assert.equal(got.status, status, path);
      assert.equal(got.code, code, path);
      if (message !== null) assert.equal(got.message, message, path);
      else assert.ok(got.message.length > 0, path);
    }
    // A rejection that is a plain text of the shell: status 500, no code.
    const plain = await bridge(app.driver, 42);
    assert.deepEqual(plain, { ok: false, isError: true, message: 'invalid argument `path` for command api: expected a string',
      status: 500, hasCode: false, code: null });
  });

  test('refuses a body nested too deeply before anything copies it, and goes on answering', async () => {
    // 100,000 levels as raw text on the call scheme, as any script of the page can send them.
    const raw = await app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'fetch("quarn-ipc://localhost/api?call=deep-1", { method: "POST",' +
      '  body: \'{"method":"POST","path":"/executions","body":\' + arguments[0] + "}" })' +
      '.then((r) => r.text()).then(done, (e) => done("failed " + e));', nestedArrays(100000));
    assert.deepEqual(JSON.parse(raw),
      { ok: false, value: { code: 'invalid_request', message: TOO_DEEP, status: 400 } });
    const over = await bridge(app.driver, '/executions', { method: 'POST', body: nestedArrays(129) });
    assert.deepEqual(over, { ok: false, isError: true, message: TOO_DEEP, status: 400, hasCode: true,
      code: 'invalid_request' });
    // At the bound the body reaches the command, which judges it as a request.
    const at = await bridge(app.driver, '/executions', { method: 'POST', body: nestedArrays(128) });
    assert.equal(at.status, 400, JSON.stringify(at));
    assert.notEqual(at.message, TOO_DEEP);
    assert.equal((await bridge(app.driver, '/languages')).value.length, 29);
  });

  test('runs a program and answers with its finished record, which GET then finds', async () => {
    const body = JSON.stringify({ language: 'python', files: [{ name: 'main.py', content: 'print("hi", input())' }],
      stdin: 'Ada\n' });
    const run = await bridge(app.driver, '/executions', { method: 'POST', body });
    assert.equal(run.ok, true, JSON.stringify(run));
    assert.equal(run.value.status, 'completed');
    assert.equal(run.value.stdout, 'hi Ada\n');
    assert.equal(run.value.exit_code, 0);
    const again = await bridge(app.driver, '/executions/' + run.value.id.toUpperCase());
    assert.deepEqual(again, { ok: true, value: run.value });
  });

  test('refuses a call text that is not one JSON value on both channels, a NUL and junk after it too', async () => {
    const NOT_JSON = { ok: false, value: { code: 'invalid_request', message: 'the request body is not one JSON value',
      status: 400 } };
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-nul-'));
    const ran = path.join(dir, 'ran.txt');
    const program = JSON.stringify({ method: 'POST', path: '/executions', body: { language: 'python',
      files: [{ name: 'main.py', content: `open(${JSON.stringify(ran)}, "w").write("ran")` }] } });
    const me = '{"method":"GET","path":"/me"}';
    const UNAUTHORIZED = { ok: false, value: { code: 'unauthorized', message: 'accounts are a web feature', status: 401 } };
    // Raw text on the call scheme, as any script of the page can send it.
    const viaScheme = (text, id) => app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'fetch("quarn-ipc://localhost/api?call=" + arguments[1], { method: "POST", body: arguments[0] })' +
      '.then((r) => r.text()).then((t) => done(JSON.parse(t)), (e) => done("failed " + e));', text, id);
    try {
      const cases = [
        [me + '\u0000 this is not JSON ]]]', NOT_JSON],
        [me + '\u0000', NOT_JSON],
        [me + ' ]]]', NOT_JSON],
        [me + me, NOT_JSON],
        [program + '\u0000junk', NOT_JSON],
        [' \n' + me + '\t\r\n', UNAUTHORIZED],
      ];
      for (const [i, [text, answer]] of cases.entries()) {
        assert.deepEqual(await viaScheme(text, 'nul-' + (i + 1)), answer, JSON.stringify(text));
      }
      // The message channel judges the text before it looks for the caller's key: the whole text,
      // not the part before a NUL.
      const viaMessage = (text) => app.driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1];' +
        'window.webkit.messageHandlers.quarnInvoke.postMessage(arguments[0]).then((t) => done(JSON.parse(t)), (e) => done("failed " + e));',
        text);
      const message = JSON.stringify({ cmd: 'api', args: JSON.parse(program), key: 'guess', id: 'nul-9' });
      assert.deepEqual(await viaMessage(message + '\u0000junk'), NOT_JSON);
      assert.deepEqual(await viaMessage(message + ' x'), NOT_JSON);
      assert.deepEqual(await viaMessage(message),
        { ok: false, value: 'command calls are accepted only from the application\'s own page' });
      // Still answering; the program never ran.
      assert.equal((await bridge(app.driver, '/languages')).value.length, 29);
      assert.equal(fs.existsSync(ran), false);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('answers other calls while a run is still going', async () => {
    const order = await app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'const api = window.__QUARN_NATIVE__.api; const order = [];' +
      'const body = JSON.stringify({ language: "python", files: [{ name: "main.py", content: "import time\\ntime.sleep(1.5)\\nprint(1)" }] });' +
      'const slow = api("/executions", { method: "POST", body }).then((r) => order.push("run " + r.stdout.trim()));' +
      // The run sleeps 1.5 s; the list answering first shows the calls did not wait for each other.
      'const quick = new Promise((r) => setTimeout(r, 200)).then(() => api("/languages"))' +
      '  .then((l) => order.push("languages " + l.length));' +
      'Promise.all([slow, quick]).then(() => done(order), (e) => done(["failed " + e.message]));');
    assert.deepEqual(order, ['languages 29', 'run 1']);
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
    assert.deepEqual(await bridge(app.driver, '/me'), { ok: false, isError: true, message: 'accounts are a web feature',
      status: 401, hasCode: true, code: 'unauthorized' });
  });

  test('refuses a body nested too deeply as the call scheme does', async () => {
    for (const levels of [129, 3000]) {
      assert.deepEqual(await bridge(app.driver, '/executions', { method: 'POST', body: nestedArrays(levels) }),
        { ok: false, isError: true, message: TOO_DEEP, status: 400, hasCode: true, code: 'invalid_request' }, `${levels}`);
    }
    const at = await bridge(app.driver, '/executions', { method: 'POST', body: nestedArrays(128) });
    assert.equal(at.status, 400, JSON.stringify(at));
    assert.notEqual(at.message, TOO_DEEP);
  });
});

describe('a call reaches the native side once', () => {
  let app;
  // The test build writes what each context menu offers at the debug level.
  before(async () => { app = await launchApp({ env: { QUARN_LOG: 'quarn_desktop::shell=debug,info' } }); });
  after(async () => { if (app) await app.quit(); });

  test('a run in flight when the page reloads runs its program once', async () => {
    // The reload cuts off the call's request after the run started; the old page then sends the
    // same call over the message channel.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-once-'));
    const starts = path.join(dir, 'starts.txt');
    const source = `import time\nwith open(${JSON.stringify(starts)}, "a") as f:\n    f.write("start\\n")\n` +
      'time.sleep(1.5)\nprint("done")\n';
    try {
      await app.driver.executeScript(
        'window.__QUARN_NATIVE__.api("/executions", { method: "POST", body: arguments[0] });',
        JSON.stringify({ language: 'python', files: [{ name: 'main.py', content: source }] }));
      await app.driver.wait(() => fs.existsSync(starts), 10000, 'the run did not start');
      await app.driver.navigate().refresh();
      await app.waitForPage();
      // A second run would have started right after the reload, long before the first ends.
      await app.driver.wait(() => /run finished/.test(app.logs()), 10000, 'the run did not finish');
      assert.equal(fs.readFileSync(starts, 'utf8'), 'start\n');
      assert.equal(app.logs().match(/run finished/g).length, 1);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a call id is dispatched once, whichever request brings it, and a call needs one', async () => {
    const post = (query) => app.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'fetch("quarn-ipc://localhost/plugin%3Awindow%7Ctitle" + arguments[0], { method: "POST", body: "{}" })' +
      '.then((r) => r.text()).then((t) => done(JSON.parse(t)), (e) => done("failed " + e));', query);
    assert.deepEqual(await post('?call=twice-1'), { ok: true, value: 'Quarn' });
    assert.deepEqual(await post('?call=twice-1'), { ok: false, value: 'the call twice-1 was received already' });
    assert.deepEqual(await post('?call=twice-2'), { ok: true, value: 'Quarn' });
    assert.deepEqual(await post(''), { ok: false, value: 'a command call needs a call id' });
    assert.deepEqual(await post('?call=a%20b'), { ok: false, value: 'a command call needs a call id' });
    // An id is a prefix, "-" and a count, spelt one way.
    for (const id of ['twice', 'twice-0', 'twice-01', '-3']) {
      assert.deepEqual(await post('?call=' + id), { ok: false, value: 'a command call needs a call id' }, id);
    }
    // The page-wide object gives each of its calls an id of its own.
    assert.deepEqual(await invoke(app.driver, 'plugin:window|title', {}), { ok: true, value: 'Quarn' });
    assert.deepEqual(await invoke(app.driver, 'plugin:window|title', {}), { ok: true, value: 'Quarn' });
    // A page that ended is still known for its calls sent again after the reload.
    await app.driver.navigate().refresh();
    await app.waitForPage();
    assert.deepEqual(await post('?call=twice-2'), { ok: false, value: 'the call twice-2 was received already' });
    assert.deepEqual(await post('?call=twice-3'), { ok: true, value: 'Quarn' });
  });

  test('the context menu offers no navigation, and editing stays', async () => {
    const d = app.driver;
    const menus = () => app.logs().split('\n').filter((l) => l.includes('context menu items='))
      .map((l) => l.slice(l.indexOf('items=') + 6).split(',').filter(Boolean));
    const NAVIGATION = ['go-back', 'go-forward', 'stop', 'reload', 'open-link', 'open-link-in-new-window'];
    const rightClick = async (css) => {
      const seen = menus().length;
      // The driver's own right click gives the page its event but never opens the engine's menu.
      await app.pointerClick(css, 3);
      await d.wait(() => menus().length > seen, 5000, `no context menu on ${css}`);
      app.input('key', 'Escape');
      return menus()[seen];
    };
    // A part of the page without a menu of its own: the engine's menu is all navigation.
    const plain = await rightClick('[data-role="foot-status"]');
    for (const entry of NAVIGATION) assert.ok(!plain.includes(entry), plain.join(','));
    // A text field with a selection: copy and paste stay.
    await d.executeScript('const s = document.querySelector(\'[data-role="stdin"]\'); s.value = "Ada"; s.focus(); s.select();');
    const field = await rightClick('[data-role="stdin"]');
    for (const entry of NAVIGATION) assert.ok(!field.includes(entry), field.join(','));
    for (const entry of ['cut', 'copy', 'paste']) assert.ok(field.includes(entry), field.join(','));
  });
});

describe('an empty TMPDIR', () => {
  let app;
  before(async () => { app = await launchApp({ env: { TMPDIR: '' } }); });
  after(async () => { if (app) await app.quit(); });

  test('counts as unset: programs run in /tmp, not below the working folder', async () => {
    const body = JSON.stringify({ language: 'python', files: [{ name: 'main.py', content: 'import os\nprint(os.getcwd())' }] });
    const run = await bridge(app.driver, '/executions', { method: 'POST', body });
    assert.equal(run.ok, true, JSON.stringify(run));
    assert.equal(run.value.stdout, `/tmp/quarn-desktop/${run.value.id}\n`);
  });
});

describe('the origin without a path', () => {
  let app;
  before(async () => { app = await launchApp(); });
  after(async () => { if (app) await app.quit(); });

  test('gets the page-wide object and the bridge like every page of the origin', async () => {
    const d = app.driver;
    for (const address of [APP_ORIGIN, APP_ORIGIN + '?x=1', APP_ORIGIN + '/index.html?x=1']) {
      await d.executeScript('location.href = arguments[0];', address);
      await d.wait(async () => {
        const [href, state] = await d.executeScript('return [location.href, document.readyState];');
        return href === address && state === 'complete';
      }, 20000, `${address} did not load`);
      const seen = await d.executeAsyncScript(
        'const done = arguments[arguments.length - 1];' +
        'const found = [location.href, typeof window.__QUARN_SHELL__, typeof window.__QUARN_NATIVE__];' +
        'if (!window.__QUARN_NATIVE__) { done(found); return; }' +
        'window.__QUARN_NATIVE__.api("/languages").then((l) => done(found.concat(l.length)), (e) => done(found.concat(String(e))));');
      assert.deepEqual(seen, [address, 'object', 'object', 29]);
    }
  });
});

describe('the desktop colour scheme', () => {
  let portal;
  let app;
  before(async () => {
    portal = await startPortal(1);
    app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: portal.address, NO_AT_BRIDGE: '1', GTK_A11Y: 'none' } });
  });
  after(async () => {
    if (app) await app.quit();
    if (portal) await portal.stop();
  });

  const seen = () => app.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
    'window.__QUARN_SHELL__.window.theme().then((t) => done([t, matchMedia("(prefers-color-scheme: dark)").matches]));');

  async function settle(expected) {
    let got;
    for (let i = 0; i < 40; i++) {
      got = await seen();
      if (got[0] === expected[0] && got[1] === expected[1]) break;
      await app.driver.sleep(50);
    }
    return got;
  }

  test('opens dark when the desktop prefers dark, and follows each change', async () => {
    assert.deepEqual(await seen(), ['dark', true]);
    await portal.set(2);
    assert.deepEqual(await settle(['light', false]), ['light', false]);
    await portal.set(1);
    assert.deepEqual(await settle(['dark', true]), ['dark', true]);
    // No preference: GTK's own default, which is light here.
    await portal.set(0);
    assert.deepEqual(await settle(['light', false]), ['light', false]);
  });
});

describe('browser storage', () => {
  test('survives a restart with the same data folder, and a new folder starts empty', async () => {
    const app = await launchApp();
    try {
      // Closing right after a write is the hard case: the engine writes storage a little later.
      for (let round = 0; round < 6; round++) {
        await app.driver.executeScript('localStorage.setItem("quarn.test", "kept " + arguments[0]);', round);
        await app.restart();
        assert.equal(await app.driver.executeScript('return localStorage.getItem("quarn.test");'), 'kept ' + round,
          `round ${round}`);
      }
      // The engine keeps it in the application's folder of the data home given to the window.
      const folder = path.join(app.dataHome, 'dev.pelk.quarn');
      assert.ok(fs.readdirSync(folder).length > 0, folder);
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

describe('a crashed page', () => {
  // The processes below the application whose name is the web engine's page process.
  function webProcesses(root) {
    const children = new Map();
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        const name = fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim();
        if (!children.has(parent)) children.set(parent, []);
        children.get(parent).push({ pid: Number(entry), name });
      } catch {
        // gone meanwhile
      }
    }
    const found = [];
    const walk = (pid) => {
      for (const child of children.get(pid) || []) {
        if (child.name.startsWith('WebKitWebProces')) found.push(child.pid);
        walk(child.pid);
      }
    };
    walk(root);
    return found;
  }

  test('is loaded again in a new page process', async () => {
    const app = await launchApp();
    try {
      const before = webProcesses(app.pid);
      assert.equal(before.length, 1, `page processes: ${before}`);
      process.kill(before[0], 'SIGKILL');
      let after = [];
      for (let i = 0; i < 100 && !(after.length === 1 && after[0] !== before[0]); i++) {
        await new Promise((r) => setTimeout(r, 100));
        after = webProcesses(app.pid);
      }
      assert.equal(after.length, 1, `page processes after the crash: ${after}`);
      assert.notEqual(after[0], before[0]);
    } finally {
      await app.quit();
    }
  });
});
