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
  const busFailed = new Promise((_, reject) => bus.once('error', (e) => reject(new Error(`cannot start dbus-daemon: ${e.message}`))));
  const address = await Promise.race([firstLine(bus.stdout, 'dbus-daemon', 5000), busFailed]);
  const portal = spawn(tool, [String(scheme)], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const out = readline.createInterface({ input: portal.stdout });
  const waiting = [];
  out.on('line', (line) => { const w = waiting.shift(); if (w) w(line); });
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  const ready = await Promise.race([
    nextLine(),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the stand-in portal did not start')), 5000)),
  ]);
  if (ready !== 'ready') throw new Error(`the stand-in portal said ${ready}`);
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
