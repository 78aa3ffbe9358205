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

// A launch's own editor server, as the window reaches it: an HTTP proxy.
describe('a launch\'s own editor server', () => {
  const { startOwnServer, SERVER_PORT } = require('./lib/app.js');
  const http = require('node:http');
  const crypto = require('node:crypto');
  const net = require('node:net');
  const digests = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'config', 'editor-file-digests.json'), 'utf8'));
  const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

  // A GET through the proxy at `port` of an absolute address.
  const viaProxy = (port, url) => new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: url, headers: { Host: new URL(url).host } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(parts) }));
    }).once('error', reject);
  });

  test('answers the content network, changes only its own tampered file, passes other addresses on', async () => {
    const other = http.createServer((req, res) => res.end(`site ${req.url}`));
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    const log = [];
    const plain = await startOwnServer(null, []);
    const changed = await startOwnServer('loader.js', log);
    try {
      const base = `http://127.0.0.1:${SERVER_PORT}/npm/monaco-editor@0.52.2/min/vs/`;
      const clean = await viaProxy(plain.address().port, base + 'loader.js');
      assert.equal(clean.status, 200);
      assert.equal(clean.type, 'text/javascript');
      assert.equal(sha(clean.body), digests['loader.js']);
      const bad = await viaProxy(changed.address().port, base + 'loader.js');
      assert.equal(bad.body.length, clean.body.length);
      assert.notEqual(sha(bad.body), digests['loader.js']);
      const untouched = await viaProxy(changed.address().port, base + 'editor/editor.main.js');
      assert.equal(sha(untouched.body), digests['editor/editor.main.js']);
      assert.deepEqual(log, ['/npm/monaco-editor@0.52.2/min/vs/loader.js', '/npm/monaco-editor@0.52.2/min/vs/editor/editor.main.js']);
      const site = await viaProxy(changed.address().port, `http://127.0.0.1:${other.address().port}/page?x=1`);
      assert.deepEqual([site.status, site.body.toString()], [200, 'site /page?x=1']);
      const refused = await new Promise((resolve) => {
        const sock = net.connect(changed.address().port, '127.0.0.1', () => sock.write('CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n'));
        let text = '';
        sock.on('data', (d) => { text += d; });
        sock.on('close', () => resolve(text));
      });
      assert.match(refused, /^HTTP\/1\.1 502/);
    } finally {
      for (const s of [plain, changed, other]) {
        s.closeAllConnections();
        await new Promise((r) => s.close(r));
      }
    }
  });
});
