'use strict';
// A private session bus with a stand-in desktop portal whose colour-scheme setting the test
// controls: 0 no preference, 1 dark, 2 light.

const { spawn } = require('node:child_process');
const readline = require('node:readline');

function firstLine(stream, what, ms) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${ms} ms`)), ms);
    lines.once('line', (line) => {
      clearTimeout(timer);
      lines.close();
      resolve(line.trim());
    });
  });
}

async function startPortal(scheme) {
  const tool = process.env.QUARN_FAKE_PORTAL;
  if (!tool) throw new Error('QUARN_FAKE_PORTAL is not set: it names the built stand-in portal');
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let portal = null;
  let timer = null;
  const timeout = (what, ms) => new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not start within ${ms} ms`)), ms);
  });
  let address;
  let nextLine;
  try {
    const busFailed = new Promise((_, reject) => bus.once('error', (e) => reject(new Error(`cannot start dbus-daemon: ${e.message}`))));
    address = await Promise.race([firstLine(bus.stdout, 'dbus-daemon', 5000), busFailed]);
    portal = spawn(tool, [String(scheme)], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const portalFailed = new Promise((_, reject) => portal.once('error', (e) => reject(new Error(`cannot start the stand-in portal: ${e.message}`))));
    const out = readline.createInterface({ input: portal.stdout });
    const waiting = [];
    out.on('line', (line) => { const w = waiting.shift(); if (w) w(line); });
    nextLine = () => new Promise((resolve) => waiting.push(resolve));
    const ready = await Promise.race([nextLine(), portalFailed, timeout('the stand-in portal', 5000)]);
    if (ready !== 'ready') throw new Error(`the stand-in portal said ${ready}`);
  } catch (err) {
    // A failed start leaves no bus or portal behind to outlive the test.
    if (portal) portal.kill('SIGKILL');
    bus.kill('SIGKILL');
    throw err;
  } finally {
    clearTimeout(timer);
  }
  return {
    address,
    async set(value) {
      const said = nextLine();
      portal.stdin.write(`${value}\n`);
      await said;
    },
    async stop() {
      portal.stdin.end();
      portal.kill('SIGTERM');
      bus.kill('SIGTERM');
    },
  };
}

module.exports = { startPortal };
