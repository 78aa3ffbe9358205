'use strict';
// The window test kit's own helpers: what they leave behind when a start fails.

const { test, describe, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPortal } = require('./lib/portal.js');

// Children of this process that are still running (zombies have ended).
function liveChildren() {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(rest[1]) === process.pid && rest[0] !== 'Z') out.push(Number(name));
  }
  return out;
}

async function childrenAfter(ms) {
  const end = Date.now() + ms;
  let left = liveChildren();
  while (left.length && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    left = liveChildren();
  }
  return left;
}

describe('the stand-in portal', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-kit-'));
  const saved = process.env.QUARN_FAKE_PORTAL;
  after(() => {
    for (const pid of liveChildren()) process.kill(pid, 'SIGKILL');
    if (saved === undefined) delete process.env.QUARN_FAKE_PORTAL;
    else process.env.QUARN_FAKE_PORTAL = saved;
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // Portals that never become ready: each start must fail and leave no bus or portal running.
  const cases = [
    { name: 'says something other than ready', script: 'echo broken\nexec sleep 60', error: /said broken/ },
    { name: 'stays silent', script: 'exec sleep 60', error: /did not start within/ },
    { name: 'cannot be started', script: null, error: /cannot start the stand-in portal/ },
  ];
  for (const c of cases) {
    test(`a portal that ${c.name}`, async () => {
      const tool = path.join(dir, c.name.replace(/\W+/g, '-'));
      if (c.script !== null) fs.writeFileSync(tool, `#!/bin/sh\n${c.script}\n`, { mode: 0o755 });
      process.env.QUARN_FAKE_PORTAL = tool;
      await assert.rejects(startPortal(1), c.error);
      assert.deepEqual(await childrenAfter(3000), [], 'processes left running');
    });
  }
});
