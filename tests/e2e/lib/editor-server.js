'use strict';
// The loopback editor server that all window tests of a ctest run share: it holds the build's
// content-network port (QUARN_EDITOR_PORT) and serves the editor package and the font stylesheet
// untouched, as the kit's own servers do. ctest runs `start` as a fixture before the window tests
// and `stop` after them.
//
//   node lib/editor-server.js start PIDFILE   start it in the background; returns once it listens
//   node lib/editor-server.js stop PIDFILE    end it
//   node lib/editor-server.js serve           listen in the foreground (what `start` runs)

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const readline = require('node:readline');
const { editorFiles, IDENTITY_PATH, IDENTITY, SERVER_PORT } = require('./app');

const HOST = '127.0.0.1';
const START_MS = 30000;
// An interrupted run never sends `stop`: a server nobody asked for this long ends by itself.
const IDLE_MS = 20 * 60 * 1000;

function fail(message) {
  process.stderr.write(`editor-server: ${message}\n`);
  process.exit(1);
}

// Whether a kit editor server already answers on the port (one left by an interrupted run).
function identify() {
  return new Promise((resolve) => {
    const req = http.get({ host: HOST, port: SERVER_PORT, path: IDENTITY_PATH, timeout: 5000 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(res.statusCode === 200 && body === IDENTITY));
    });
    req.once('timeout', () => req.destroy());
    req.once('error', () => resolve(false));
  });
}

function serve() {
  const files = editorFiles(() => null, null);
  let idle = null;
  const awake = () => {
    clearTimeout(idle);
    idle = setTimeout(() => process.exit(0), IDLE_MS);
  };
  const s = http.createServer((req, res) => {
    awake();
    files(req, res);
  });
  s.once('error', (err) => fail(`cannot listen on ${HOST}:${SERVER_PORT}: ${err.message}`));
  s.listen(SERVER_PORT, HOST, () => {
    awake();
    process.stdout.write('ready\n');
  });
  process.once('SIGTERM', () => s.close(() => process.exit(0)));
}

async function start(pidFile) {
  const child = spawn(process.execPath, [__filename, 'serve'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: process.env,
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const line = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), START_MS);
    readline.createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      resolve(l.trim());
    });
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
  if (line === 'ready') {
    fs.writeFileSync(pidFile, `${child.pid}\n`);
    child.stdout.destroy();
    child.stderr.destroy();
    child.unref();
    return;
  }
  child.kill('SIGKILL');
  // The port may still be held by the server of an interrupted run of this build: use that one.
  if (await identify()) {
    process.stdout.write(`an editor server already serves ${HOST}:${SERVER_PORT}; using it\n`);
    return;
  }
  fail(`the server did not start: ${stderr.trim() || 'no answer within ' + START_MS + ' ms'}`);
}

function stop(pidFile) {
  let pid;
  try {
    pid = Number(fs.readFileSync(pidFile, 'utf8').trim());
  } catch {
    return; // never started, or started by another run
  }
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    // already gone
  }
  fs.rmSync(pidFile, { force: true });
}

const [command, pidFile] = process.argv.slice(2);
if (command === 'serve') serve();
else if (command === 'start' && pidFile) start(pidFile).catch((err) => fail(err.message));
else if (command === 'stop' && pidFile) stop(pidFile);
else fail('usage: editor-server.js start PIDFILE | stop PIDFILE | serve');
