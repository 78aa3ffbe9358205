'use strict';
// The window test kit: starts the real application under its own Xvfb and WebKitWebDriver and
// hands back a selenium WebDriver attached to the window with the start page loaded. The build's
// content network is a loopback address (QUARN_EDITOR_PORT, 47613 by default) whose server serves
// the editor package and an empty font stylesheet:
// - under ctest (QUARN_EDITOR_SERVER=shared) one server for the whole run holds that port
//   (lib/editor-server.js, started and stopped as a test fixture) and the windows use it directly;
// - a launch that changes a served file (tamper), that asks for its own server (ownEditorServer),
//   or that runs outside ctest gets a server of its own on a free port, which the window reaches
//   as its HTTP proxy, so nothing of it is shared with other test processes.
//
//   const app = await launchApp({ dataHome, env, tamper, ownEditorServer, app, proxy, pageLoad });
//   app.driver        selenium WebDriver
//   app.dataHome      the XDG_DATA_HOME of the application (a fresh folder unless given)
//   await app.quit()  ends the session, the application, the driver and the display
//   await app.restart()   quit and launch again with the same dataHome, env and tamper
//   await app.screenshot(path)   PNG of the whole view, after two animation frames
//   app.logs()        the application's stdout and stderr of this launch so far
//   app.editorRequests()   the addresses this launch's own editor server was asked for
//   app.input(...)    real input on the window's display through QUARN_X_INPUT (the test build's
//                     quarn-x-input, by default the one next to QUARN_APP): ('click', x, y, button[, times]) at a screen point, ('key', 'Escape'),
//                     ('move', x, y), ('windows'), and returns what it printed
//   await app.pointerClick(css, button, times)   a real click of the pointer on the middle of an
//                     element (button 3 is the right one; 4 to 7 are notches of the wheel, up, down,
//                     left and right), `times` times in a row (once by default), for what WebDriver
//                     input does not reach: the web view's own context menu, the wheel
//   await app.screenPoint(css)   the screen point of the middle of an element, as [x, y]
//   app.shownWindows()   the windows shown on the display, bottom to top, as { x, y, width, height }:
//                     the application's window and whatever pops up over it (a tooltip)
//
// env: extra environment of the application; a value of null or undefined unsets the variable.
//   By default DBUS_SESSION_BUS_ADDRESS is unset (no desktop portal) and XDG_DATA_HOME is dataHome.
// tamper: a path under the editor package's min/vs whose bytes the launch's own server changes, or
//   YJS_PATH for the collaboration library's module, which the server also serves.
// app: the program to start (default QUARN_APP), such as QUARN_APP_BUILTIN, the build that
//   carries the editor package itself.
// proxy: "host:port" of an HTTP proxy for the window's plain-HTTP network, or a WebDriver proxy
//   capability ({ proxyType: 'manual', sslProxy, ... }); such a launch gets no editor server at all.
// pageLoad: WebDriver's page-load strategy, 'normal' by default; 'none' hands the window over
//   once its start page is parsed and lets no command wait for stylesheets or images still due
//   (for a test whose network never answers).
// editorServerRequests(): the addresses that this process's own servers were asked for so far
//   (a launch on the shared server has none: pass ownEditorServer to look at its requests).

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder } = require('selenium-webdriver');
const remote = require('selenium-webdriver/remote');
const { yjsModule, YJS_PATH } = require('./yjs-module');

const DRIVER = '/usr/bin/WebKitWebDriver';
const XVFB = 'Xvfb';
const BROWSER_NAME = 'Quarn';
const APP_ORIGIN = 'quarn://localhost';
const SERVER_HOST = '127.0.0.1';
const SERVER_PORT = Number(process.env.QUARN_EDITOR_PORT || 47613);
const EDITOR_PREFIX = '/npm/monaco-editor@0.52.2/min/vs/';
const FONT_PREFIX = '/fonts/css2';
const EDITOR_ROOT = path.join(__dirname, '..', 'node_modules', 'monaco-editor', 'min', 'vs');
// Bounds, not waits: on a machine loaded by tests running side by side a start takes its time.
const PAGE_TIMEOUT_MS = 60000;
const START_MS = 30000;
// A new session that has not answered by then never will: under load the driver now and then
// waits forever on a window that is up. That launch is dropped and made again, once.
const SESSION_MS = 90000;
const SESSION_TRIES = 2;

const TYPES = {
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.html': 'text/html',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.map': 'application/json',
  '.txt': 'text/plain',
};

// ---- the loopback server of the editor package and the font service ----

const SHARED = process.env.QUARN_EDITOR_SERVER === 'shared';
// What the kit's servers answer at this path, so a test can tell the shared server is up.
const IDENTITY_PATH = '/__quarn-editor-server';
const IDENTITY = 'quarn-editor-server';
// tamper: what setServedTamper set, for handle() (the website stand-in's server).
const server = { tamper: null, requests: [], launches: { shared: 0, own: 0 } };

// One byte changed, keeping a script valid where that is easy: the case of the first letter of
// its licence header, else the first letter anywhere.
function tampered(bytes) {
  const out = Buffer.from(bytes);
  let at = out.indexOf('Copyright');
  if (at < 0 || at > 1024) {
    at = out.findIndex((b) => (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a));
  }
  if (at < 0) at = 0;
  out[at] ^= 0x20;
  return out;
}

function answer(res, status, type, body) {
  res.writeHead(status, {
    'Content-Type': type,
    'Access-Control-Allow-Origin': '*',
    'Cache-Control': 'no-store',
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(body);
}

// A request handler over the editor package, the font stylesheet and the collaboration module;
// tamper() names the file whose bytes it changes (or null), log gets every address asked for.
function editorFiles(tamper, log) {
  return (req, res) => {
    const url = new URL(req.url, `http://${SERVER_HOST}:${SERVER_PORT}`);
    if (log) log.push(url.pathname + url.search);
    if (req.method !== 'GET' && req.method !== 'HEAD') return answer(res, 405, 'text/plain', 'method not allowed');
    if (url.pathname === IDENTITY_PATH) return answer(res, 200, 'text/plain', IDENTITY);
    if (url.pathname === FONT_PREFIX) return answer(res, 200, 'text/css; charset=utf-8', '');
    if (url.pathname === YJS_PATH) {
      yjsModule().then(
        (bytes) => answer(res, 200, 'text/javascript', tamper() === YJS_PATH ? tampered(bytes) : bytes),
        (err) => answer(res, 500, 'text/plain', err.message));
      return undefined;
    }
    if (url.pathname.startsWith(EDITOR_PREFIX)) {
      let rel;
      try {
        rel = decodeURIComponent(url.pathname.slice(EDITOR_PREFIX.length));
      } catch {
        return answer(res, 400, 'text/plain', 'bad address');
      }
      const file = path.resolve(EDITOR_ROOT, rel);
      if (!file.startsWith(EDITOR_ROOT + path.sep)) return answer(res, 404, 'text/plain', 'not found');
      fs.readFile(file, (err, bytes) => {
        if (err) return answer(res, 404, 'text/plain', 'not found');
        const type = TYPES[path.extname(file)] || 'application/octet-stream';
        answer(res, 200, type, rel === tamper() ? tampered(bytes) : bytes);
      });
      return undefined;
    }
    return answer(res, 404, 'text/plain', 'not found');
  };
}

const handle = editorFiles(() => server.tamper, server.requests);

// A launch's own server, which the window reaches as its HTTP proxy: requests for the build's
// content network are answered here; any other plain-HTTP address (a site stand-in of the test)
// is passed on.
async function startOwnServer(tamper, log) {
  const files = editorFiles(() => tamper, {
    push(entry) {
      server.requests.push(entry);
      log.push(entry);
    },
  });
  const contentHost = `${SERVER_HOST}:${SERVER_PORT}`;
  const s = http.createServer((req, res) => {
    let target;
    try {
      target = new URL(req.url);
    } catch {
      return files(req, res); // asked directly, not as a proxy
    }
    if (target.protocol === 'http:' && target.host === contentHost) return files(req, res);
    if (target.protocol !== 'http:') return answer(res, 502, 'text/plain', 'not passed on');
    const out = http.request(target, { method: req.method, headers: req.headers }, (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    });
    out.once('error', () => {
      if (!res.headersSent) answer(res, 502, 'text/plain', 'not reachable');
      else res.destroy();
    });
    req.pipe(out);
    return undefined;
  });
  // Secure addresses would need a tunnel; the tests give the window none.
  s.on('connect', (req, socket) => socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n'));
  await new Promise((resolve, reject) => {
    s.once('error', reject);
    s.listen(0, SERVER_HOST, () => {
      s.removeListener('error', reject);
      resolve();
    });
  });
  return s;
}

function closeServer(s) {
  return new Promise((resolve) => {
    s.close(() => resolve());
    s.closeAllConnections();
  });
}

// ---- processes ----

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.once('error', reject);
    s.listen(0, SERVER_HOST, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Xvfb picks a free display itself and writes its number to the given descriptor.
function startXvfb() {
  return new Promise((resolve, reject) => {
    let child;
    try {
      child = spawn(XVFB, ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      });
    } catch (err) {
      reject(new Error(`cannot start Xvfb: ${err.message}`));
      return;
    }
    let number = '';
    let stderr = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`Xvfb did not start within ${START_MS / 1000} s: ${stderr}`));
    }, START_MS);
    child.once('error', (err) => {
      clearTimeout(timer);
      reject(new Error(`cannot start Xvfb (is the xvfb package installed?): ${err.message}`));
    });
    child.stderr.on('data', (d) => { stderr += d; });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended at start with ${code}: ${stderr}`));
    });
    child.stdio[3].on('data', (d) => {
      number += d;
      if (number.includes('\n')) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        child.stdio[3].destroy();
        resolve({ child, display: ':' + number.trim() });
      }
    });
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function waitGone(pid, ms) {
  const end = Date.now() + ms;
  while (alive(pid) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  return !alive(pid);
}

function stopChild(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

function shellQuote(text) {
  return "'" + String(text).replace(/'/g, "'\\''") + "'";
}

// The driver starts the binary it is given with exactly the capabilities' arguments; a small
// wrapper sets the environment, records the process id and captures both output streams.
function writeWrapper(dir, appPath, env, logFile, pidFile) {
  const lines = ['#!/bin/sh'];
  for (const [name, value] of Object.entries(env)) {
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) throw new Error(`bad environment variable name ${name}`);
    if (value === null || value === undefined) lines.push(`unset ${name}`);
    else lines.push(`export ${name}=${shellQuote(value)}`);
  }
  lines.push(`echo $$ > ${shellQuote(pidFile)}`);
  lines.push(`exec ${shellQuote(appPath)} "$@" >> ${shellQuote(logFile)} 2>&1`);
  const wrapper = path.join(dir, 'quarn-desktop');
  fs.writeFileSync(wrapper, lines.join('\n') + '\n', { mode: 0o755 });
  return wrapper;
}

function appBinary(given) {
  const appPath = given || process.env.QUARN_APP;
  if (!appPath) throw new Error('QUARN_APP is not set: it names the built application binary');
  if (!fs.existsSync(appPath)) throw new Error(`the application ${appPath} does not exist`);
  return path.resolve(appPath);
}

// Folders the kit made: removed when the test process ends (logs stay readable until then).
const madeFolders = [];
function makeTempFolder(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeFolders.push(dir);
  return dir;
}
process.once('exit', () => {
  for (const dir of madeFolders) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {
      // nothing more to do at exit
    }
  }
});

// ---- the application ----

class App {
  constructor(options) {
    this.options = options;
    this.dataHome = options.dataHome;
    this.driver = null;
    this.pid = null;
    this.display = null;
    this._xvfb = null;
    this._service = null;
    this._workDir = null;
    this._logFile = null;
    this._ownServer = null;
    this._editorRequests = [];
  }

  _usesOwnServer() {
    if (this.options.proxy) return false;
    return !SHARED || !!this.options.tamper || this.options.ownEditorServer;
  }

  // The addresses this launch's own editor server was asked for (none on the shared server).
  editorRequests() {
    if (!this._usesOwnServer()) {
      throw new Error('app.editorRequests(): this launch uses the shared editor server; pass ownEditorServer: true to launchApp');
    }
    return this._editorRequests.slice();
  }

  async _start() {
    const appPath = appBinary(this.options.app);
    if (!fs.existsSync(DRIVER)) throw new Error(`${DRIVER} is missing (Debian package webkit2gtk-driver)`);
    let proxy = null;
    if (typeof this.options.proxy === 'string') proxy = { proxyType: 'manual', httpProxy: this.options.proxy };
    else if (this.options.proxy) proxy = this.options.proxy;
    if (this.options.proxy) {
      // all of its network goes where the test says
    } else if (!this._usesOwnServer()) {
      server.launches.shared += 1;
    } else {
      server.launches.own += 1;
      this._ownServer = await startOwnServer(this.options.tamper || null, this._editorRequests);
      proxy = { proxyType: 'manual', httpProxy: `${SERVER_HOST}:${this._ownServer.address().port}` };
    }

    this._workDir = makeTempFolder('quarn-e2e-run-');
    this._logFile = path.join(this._workDir, 'app.log');
    const pidFile = path.join(this._workDir, 'app.pid');
    fs.writeFileSync(this._logFile, '');

    const { child, display } = await startXvfb();
    this._xvfb = child;
    this.display = display;

    // No session bus of the machine leaks into a test unless the test asks for one.
    const env = {
      DBUS_SESSION_BUS_ADDRESS: null,
      // Skia's GPU worker over Mesa's software rasterizer under Xvfb crashes the web process now
      // and then; painting on the CPU keeps the window tests steady (screenshots still answer).
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
      XDG_DATA_HOME: this.dataHome,
      DISPLAY: display,
      ...this.options.env,
    };
    const wrapper = writeWrapper(this._workDir, appPath, env, this._logFile, pidFile);

    const readPid = () => {
      try {
        return Number(fs.readFileSync(pidFile, 'utf8').trim()) || null;
      } catch {
        return null;
      }
    };
    for (let attempt = 1; ; attempt += 1) {
      const port = await freePort();
      this._service = new remote.DriverService(DRIVER, {
        port,
        args: ['--port=' + port],
        loopback: true,
        env: { ...process.env, DISPLAY: display },
        stdio: 'ignore',
      });
      const url = await this._service.start(START_MS);
      let timer = null;
      const stuck = new Promise((resolve) => { timer = setTimeout(() => resolve(null), SESSION_MS); });
      let driver;
      const building = new Builder()
        .usingServer(url)
        .withCapabilities({
          browserName: BROWSER_NAME,
          'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] },
          ...(proxy ? { proxy } : {}),
          ...(this.options.pageLoad ? { pageLoadStrategy: this.options.pageLoad } : {}),
        })
        .build();
      // A dropped attempt may still end (in an error, its driver gone) after the next has begun.
      building.catch(() => {});
      try {
        driver = await Promise.race([building, stuck]);
      } catch (err) {
        throw new Error(`the window session did not start: ${err.message}\napplication output:\n${this.logs()}`);
      } finally {
        clearTimeout(timer);
      }
      if (driver) {
        this.driver = driver;
        break;
      }
      const pid = readPid();
      if (pid) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
        await waitGone(pid, 2000);
      }
      await this._service.kill().catch(() => {});
      this._service = null;
      fs.rmSync(pidFile, { force: true });
      if (attempt >= SESSION_TRIES) {
        throw new Error(`the window session did not start within ${SESSION_MS / 1000} s, ${attempt} times\napplication output:\n${this.logs()}`);
      }
    }
    this.pid = readPid();
    await this.waitForPage();
  }

  // Waits until the start page (or whatever page of the application is showing) has loaded.
  async waitForPage() {
    await this.driver.wait(async () => {
      const state = await this.driver.executeScript(
        'return [String(location.href), document.readyState];');
      const parsed = this.options.pageLoad && this.options.pageLoad !== 'normal' ? state[1] !== 'loading' : state[1] === 'complete';
      return String(state[0]).startsWith(APP_ORIGIN) && parsed;
    }, PAGE_TIMEOUT_MS, 'the start page did not load');
  }

  logs() {
    try {
      return fs.readFileSync(this._logFile, 'utf8');
    } catch {
      return '';
    }
  }

  input(...args) {
    // Built next to the application when QUARN_X_INPUT does not name it.
    const tool = process.env.QUARN_X_INPUT || path.join(path.dirname(appBinary()), 'quarn-x-input');
    if (!fs.existsSync(tool)) throw new Error(`${tool} is missing: QUARN_X_INPUT names the built quarn-x-input tool`);
    return execFileSync(tool, args.map(String), { env: { ...process.env, DISPLAY: this.display }, stdio: 'pipe', encoding: 'utf8' });
  }

  shownWindows() {
    return this.input('windows').split('\n').filter(Boolean).map((line) => {
      const [x, y, width, height] = line.split(' ').map(Number);
      return { x, y, width, height };
    });
  }

  async pointerClick(css, button = 1, times = 1) {
    const at = await this.screenPoint(css);
    this.input('click', at[0], at[1], button, times);
  }

  async screenPoint(css) {
    const at = await this.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'const r = document.querySelector(arguments[0]).getBoundingClientRect();' +
      'window.__QUARN_SHELL__.window.innerPosition().then((p) =>' +
      '  done([Math.round(p.x + r.left + r.width / 2), Math.round(p.y + r.top + r.height / 2)]), (e) => done(String(e)));',
      css);
    if (!Array.isArray(at)) throw new Error(`no place for ${css}: ${at}`);
    return at;
  }

  async screenshot(file) {
    await this.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1];' +
      'requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const png = await this.driver.takeScreenshot();
    fs.mkdirSync(path.dirname(path.resolve(file)), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  async quit() {
    const driver = this.driver;
    this.driver = null;
    if (driver) {
      try {
        await driver.quit();
      } catch {
        // the application may already be gone; it is killed below
      }
    }
    // The application lets its engine finish writing storage first (up to 10 s on a loaded machine).
    if (this.pid && !(await waitGone(this.pid, 15000))) {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await waitGone(this.pid, 2000);
    }
    this.pid = null;
    if (this._service) {
      try {
        await this._service.kill();
      } catch {
        // already gone
      }
      this._service = null;
    }
    await stopChild(this._xvfb);
    this._xvfb = null;
    if (this._ownServer) {
      const s = this._ownServer;
      this._ownServer = null;
      await closeServer(s);
    }
  }

  async restart() {
    await this.quit();
    await this._start();
    return this;
  }
}

// The shared server's requests are every test's: a list of them would prove nothing about this
// one, so asking for it after launches on the shared server alone is a mistake of the test.
function editorServerRequests() {
  if (server.launches.shared > 0 && server.launches.own === 0) {
    throw new Error('editorServerRequests(): this process launched only on the shared editor server; pass ownEditorServer: true to launchApp');
  }
  return server.requests.slice();
}

async function launchApp({ dataHome, env, tamper, ownEditorServer, app: program, proxy, pageLoad } = {}) {
  const app = new App({
    pageLoad: pageLoad || null,
    app: program || null,
    proxy: proxy || null,
    dataHome: dataHome || makeTempFolder('quarn-e2e-data-'),
    env: env || {},
    tamper: tamper || null,
    ownEditorServer: !!ownEditorServer,
  });
  try {
    await app._start();
  } catch (err) {
    await app.quit().catch(() => {});
    throw err;
  }
  return app;
}

module.exports = {
  launchApp, APP_ORIGIN, SERVER_PORT, YJS_PATH, editorServerRequests,
  // For the website stand-in and the browser kit: the same editor and font answers, a display.
  serveEditorFiles: handle, EDITOR_PREFIX, FONT_PREFIX, startXvfb, stopChild, freePort, makeTempFolder,
  // The byte changes of `tamper` for a server the kit does not launch (the website stand-in's).
  setServedTamper: (p) => { server.tamper = p || null; },
  // For the shared server of a ctest run (lib/editor-server.js), and a launch's own server.
  editorFiles, IDENTITY_PATH, IDENTITY, startOwnServer,
};
