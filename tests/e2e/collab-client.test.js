'use strict';
// The collaboration client (/static/js/collab.js) in node, against the real shared-editing
// packages: servers encode and decode with y-protocols and lib0, the client runs the library
// module that the content network serves, checked by its digest, and its timers run on a clock
// the test moves.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { pathToFileURL } = require('node:url');
const WebSocket = require('ws');
const Y = require('yjs');
const syncProtocol = require('y-protocols/sync');
const awarenessProtocol = require('y-protocols/awareness');
const encoding = require('lib0/encoding');
const decoding = require('lib0/decoding');
const { distText } = require('./lib/dist');
const { yjsModule, digestOf, YJS_PATH } = require('./lib/yjs-module');
const { startCollabServer } = require('./lib/collab-server');

// ---- the page around the client: clock, document, blobs, console

function fakeClock() {
  let now = 1700000000000;
  let seq = 0;
  const timers = new Map();
  const waits = [];
  return {
    timers,
    waits,
    Date: { now: () => now },
    setTimeout(fn, ms) {
      seq += 1;
      timers.set(seq, { at: now + ms, fn, ms });
      waits.push(ms);
      return seq;
    },
    clearTimeout(id) { timers.delete(id); },
    setInterval(fn, ms) {
      seq += 1;
      timers.set(seq, { at: now + ms, fn, ms, every: ms });
      return seq;
    },
    clearInterval(id) { timers.delete(id); },
    oneShots: () => Array.from(timers.values()).filter((t) => !t.every),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = Array.from(timers.entries()).filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = end;
    },
  };
}

function fakeDocument() {
  const head = {
    children: [],
    appendChild(el) {
      el.parent = head;
      head.children.push(el);
    },
  };
  return {
    head,
    createElement: (tag) => ({
      tag, textContent: '',
      remove() { head.children = head.children.filter((c) => c !== this); },
    }),
  };
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'collab-client-'));
process.once('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));
let blobSeq = 0;

// Node cannot import a blob address: the page's blob of the module becomes a file holding exactly
// the blob's bytes, which is what the import then runs.
function blobPlumbing(imported) {
  class Blob {
    constructor(parts) { this.bytes = Buffer.concat(parts.map((p) => Buffer.from(p))); }
  }
  const URLs = {
    createObjectURL(blob) {
      blobSeq += 1;
      const file = path.join(tmp, `blob-${blobSeq}.mjs`);
      fs.writeFileSync(file, blob.bytes);
      imported.push(blob.bytes);
      return pathToFileURL(file).href;
    },
    revokeObjectURL() {},
  };
  return { Blob, URLs };
}

// One page: a fresh copy of the client script with the build's settings filled in.
function openPage({ base, digest }) {
  const clock = fakeClock();
  const document = fakeDocument();
  const warnings = [];
  const imported = [];
  const { Blob, URLs } = blobPlumbing(imported);
  const code = distText('/static/js/collab.js')
    .replace('@QUARN_CONTENT_NETWORK_BASE@', base)
    .replace('@QUARN_COLLAB_LIBRARY_DIGEST@', digest === undefined ? '{}' : JSON.stringify(digest));
  const fn = vm.runInThisContext(
    '(function (window, document, WebSocket, setTimeout, clearTimeout, setInterval, clearInterval, Date, URL, Blob, console) {\n' +
      code + '\n})',
    { filename: 'collab.js', importModuleDynamically: vm.constants.USE_MAIN_CONTEXT_DEFAULT_LOADER });
  const win = {};
  const cons = { warn: (...a) => warnings.push(a.join(' ')), log: console.log, error: console.error };
  fn(win, document, WebSocket, clock.setTimeout, clock.clearTimeout, clock.setInterval, clock.clearInterval,
    clock.Date, URLs, Blob, cons);
  return { QC: win.QuarnCollab, clock, document, warnings, imported };
}

// ---- the content network: serves the library module (or a changed copy), counting requests

let cdn;
async function startCdn() {
  const bytes = await yjsModule();
  const state = { requests: 0, tamper: false, bytes };
  const srv = http.createServer((req, res) => {
    if (req.url !== YJS_PATH) {
      res.writeHead(404);
      res.end();
      return;
    }
    state.requests += 1;
    const body = Buffer.from(bytes);
    if (state.tamper) body[body.indexOf('function')] ^= 0x20;
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end(body);
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  state.base = `http://127.0.0.1:${srv.address().port}`;
  state.digest = digestOf(bytes);
  state.close = () => new Promise((r) => srv.close(r));
  return state;
}

test.before(async () => { cdn = await startCdn(); });
test.after(async () => { await cdn.close(); });

const page = () => openPage({ base: cdn.base, digest: cdn.digest });

// ---- a scripted server: the test sends exactly the bytes it builds with y-protocols

async function scriptedServer() {
  const httpServer = http.createServer();
  const wss = new WebSocket.WebSocketServer({ server: httpServer });
  const state = { sockets: [], received: [], paths: [] };
  let waiters = [];
  const notify = () => {
    const w = waiters;
    waiters = [];
    for (const fn of w) fn();
  };
  wss.on('connection', (s, req) => {
    state.paths.push(req.url);
    state.sockets.push(s);
    s.on('message', (data) => {
      state.received.push(new Uint8Array(data));
      notify();
    });
    notify();
  });
  await new Promise((r) => httpServer.listen(0, '127.0.0.1', r));
  state.url = `ws://127.0.0.1:${httpServer.address().port}`;
  state.last = () => state.sockets[state.sockets.length - 1];
  state.until = async (cond, what) => {
    const end = Date.now() + 10000;
    while (!cond()) {
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => {
        waiters.push(r);
        setTimeout(r, 20);
      });
    }
  };
  state.stop = async () => {
    for (const s of state.sockets) s.terminate();
    await new Promise((r) => wss.close(r));
    await new Promise((r) => {
      httpServer.close(r);
      httpServer.closeAllConnections();
    });
  };
  return state;
}

async function until(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Every message of every socket message the client sent, read with lib0.
function decodeAll(frames) {
  const out = [];
  for (const bytes of frames) {
    const d = decoding.createDecoder(bytes);
    while (decoding.hasContent(d)) {
      const type = decoding.readVarUint(d);
      if (type === 0) {
        const sub = decoding.readVarUint(d);
        out.push({ type, sub, payload: decoding.readVarUint8Array(d) });
      } else if (type === 1) {
        const inner = decoding.createDecoder(decoding.readVarUint8Array(d));
        const entries = [];
        for (let n = decoding.readVarUint(inner); n > 0; n--) {
          entries.push({ id: decoding.readVarUint(inner), clock: decoding.readVarUint(inner), state: decoding.readVarString(inner) });
        }
        out.push({ type, entries });
      } else if (type === 3) {
        out.push({ type });
      } else {
        out.push({ type, text: decoding.readVarString(d) });
      }
    }
  }
  return out;
}

const bytesOf = (build) => {
  const e = encoding.createEncoder();
  build(e);
  return encoding.toUint8Array(e);
};
const concat = (...parts) => Buffer.concat(parts.map((p) => Buffer.from(p)));
const jsonMsg = (tag, value) => bytesOf((e) => {
  encoding.writeVarUint(e, tag);
  encoding.writeVarString(e, typeof value === 'string' ? value : JSON.stringify(value));
});
function awarenessMsg(entries) {
  return bytesOf((e) => {
    encoding.writeVarUint(e, 1);
    const inner = encoding.createEncoder();
    encoding.writeVarUint(inner, entries.length);
    for (const x of entries) {
      encoding.writeVarUint(inner, x.id);
      encoding.writeVarUint(inner, x.clock);
      encoding.writeVarString(inner, typeof x.state === 'string' ? x.state : JSON.stringify(x.state));
    }
    encoding.writeVarUint8Array(e, encoding.toUint8Array(inner));
  });
}
const syncMsg = (write) => bytesOf((e) => {
  encoding.writeVarUint(e, 0);
  write(e);
});

function serverDoc(files) {
  const doc = new Y.Doc();
  const map = doc.getMap('files');
  doc.transact(() => {
    for (const [name, content] of Object.entries(files)) {
      const t = new Y.Text();
      map.set(name, t);
      t.insert(0, content);
    }
  });
  return doc;
}

// A session with every report recorded.
function session(p, url, extra = {}) {
  const log = { status: [], hello: [], peers: [], files: [], readOnly: 0, saved: 0, runResult: [] };
  const s = new p.QC.CollabSession(Object.assign({
    url, slug: 'demo project', userName: 'Ada',
    on: {
      status: (...a) => log.status.push(a),
      hello: (m) => log.hello.push(m),
      peers: (l) => log.peers.push(l),
      files: (n) => log.files.push(n),
      readOnly: () => { log.readOnly += 1; },
      saved: () => { log.saved += 1; },
      runResult: (m) => log.runResult.push(m),
    },
  }, extra));
  return { s, log };
}

// ---- a small text model with the editor's model interface

class Range {
  constructor(a, b, c, d) {
    Object.assign(this, { startLineNumber: a, startColumn: b, endLineNumber: c, endColumn: d });
  }
}
const fakeMonaco = { Range };

class Model {
  constructor(text) {
    this.text = text;
    this.listeners = new Set();
    this.decos = new Map();
    this.decoSeq = 0;
    this.disposed = false;
  }
  getValue() { return this.text; }
  isDisposed() { return this.disposed; }
  onDidChangeContent(fn) {
    this.listeners.add(fn);
    return { dispose: () => this.listeners.delete(fn) };
  }
  getPositionAt(offset) {
    const o = Math.max(0, Math.min(offset, this.text.length));
    const before = this.text.slice(0, o).split('\n');
    return { lineNumber: before.length, column: before[before.length - 1].length + 1 };
  }
  getOffsetAt(pos) {
    const lines = this.text.split('\n');
    let o = 0;
    for (let i = 0; i < pos.lineNumber - 1; i++) o += lines[i].length + 1;
    return o + pos.column - 1;
  }
  // Ranges are in the text before the edit, as the editor's are.
  applyEdits(ops) {
    const changes = ops.map((op) => {
      const s = this.getOffsetAt({ lineNumber: op.range.startLineNumber, column: op.range.startColumn });
      const e = this.getOffsetAt({ lineNumber: op.range.endLineNumber, column: op.range.endColumn });
      return { rangeOffset: s, rangeLength: e - s, text: op.text };
    }).sort((a, b) => b.rangeOffset - a.rangeOffset);
    for (const c of changes) this.text = this.text.slice(0, c.rangeOffset) + c.text + this.text.slice(c.rangeOffset + c.rangeLength);
    for (const fn of this.listeners) fn({ changes });
  }
  setValue(text) {
    const old = this.text;
    this.text = text;
    for (const fn of this.listeners) fn({ changes: [{ rangeOffset: 0, rangeLength: old.length, text }] });
  }
  type(offset, text, deleted = 0) {
    const s = this.getPositionAt(offset);
    const e = this.getPositionAt(offset + deleted);
    this.applyEdits([{ range: new Range(s.lineNumber, s.column, e.lineNumber, e.column), text }]);
  }
  deltaDecorations(old, next) {
    for (const id of old) this.decos.delete(id);
    return next.map((d) => {
      this.decoSeq += 1;
      this.decos.set('d' + this.decoSeq, d);
      return 'd' + this.decoSeq;
    });
  }
  classes() {
    return Array.from(this.decos.values(), (d) => d.options.className || d.options.beforeContentClassName).sort();
  }
}

// ---- the library module

test('the library module is fetched once per page, checked, and runs from exactly the checked bytes', async () => {
  const srv = await scriptedServer();
  try {
    const before = cdn.requests;
    const p = page();
    const a = session(p, srv.url);
    const b = session(p, srv.url);
    await Promise.all([a.s.start(), b.s.start()]);
    assert.equal(cdn.requests - before, 1, 'one fetch per page');
    assert.equal(p.imported.length, 1, 'one import per page');
    assert.ok(p.imported[0].equals(cdn.bytes), 'the imported bytes are the served bytes');
    assert.equal(digestOf(p.imported[0]), cdn.digest);
    assert.ok(a.s.doc && b.s.doc, 'both sessions made their documents');
    assert.equal(p.QC.YJS_URL, cdn.base + '/npm/yjs@13.6.27/+esm');
    a.s.stop();
    b.s.stop();
  } finally {
    await srv.stop();
  }
});

test('a changed module or a build without a digest never runs, and the status says so', async () => {
  const srv = await scriptedServer();
  const cases = [
    { name: 'changed bytes', digest: () => cdn.digest, tamper: true, fetches: 1 },
    { name: 'no digest in the build', digest: () => undefined, tamper: false, fetches: 0 },
    { name: 'a digest that is not hex', digest: () => 'sha256-' + cdn.digest, tamper: false, fetches: 0 },
    { name: 'another module\'s digest', digest: () => digestOf(Buffer.from('x')), tamper: false, fetches: 1 },
  ];
  try {
    for (const c of cases) {
      cdn.tamper = c.tamper;
      const before = cdn.requests;
      const p = openPage({ base: cdn.base, digest: c.digest() });
      const { s, log } = session(p, srv.url);
      await s.start();
      assert.equal(cdn.requests - before, c.fetches, c.name);
      assert.equal(p.imported.length, 0, c.name + ': nothing imported');
      assert.deepEqual(log.status, [['connecting'], ['off', 'collaboration library not loaded']], c.name);
      assert.equal(srv.sockets.length, 0, c.name + ': no socket opened');
      // A second session of the same page does not fetch again.
      await session(p, srv.url).s.start();
      assert.equal(cdn.requests - before, c.fetches, c.name + ': loaded once per page');
    }
  } finally {
    cdn.tamper = false;
    await srv.stop();
  }
});

// ---- the wire format

test('several server messages in one socket message, encoded by y-protocols, are all read', async () => {
  const srv = await scriptedServer();
  const p = page();
  const { s, log } = session(p, srv.url);
  try {
    await s.start();
    await srv.until(() => srv.received.length >= 1, 'the client\'s first messages');
    assert.deepEqual(srv.paths, ['/collab/demo%20project']);
    const room = serverDoc({ 'main.py': 'print(1)\n', 'lib/util.py': 'x = 2\n' });
    const big = Number.MAX_SAFE_INTEGER;
    srv.last().send(concat(
      jsonMsg(0x10, { role: 'editor', user: { id: 1, name: 'Ada' }, peers: ['Ada', 'Bo'] }),
      syncMsg((e) => syncProtocol.writeSyncStep1(e, room)),
      syncMsg((e) => syncProtocol.writeSyncStep2(e, room)),
      awarenessMsg([
        { id: 7, clock: 1, state: { user: { name: 'Bo', color: 2 }, file: 'main.py', role: 'editor', cursor: null } },
        { id: big, clock: 3, state: { user: { name: 'Cy', color: 4 }, file: null, role: 'viewer', cursor: null } },
      ]),
      bytesOf((e) => encoding.writeVarUint(e, 3)),
      jsonMsg(0x20, 'a type nobody knows'),
      jsonMsg(0x11, ''),
      jsonMsg(0x13, ''),
      jsonMsg(0x12, { by: 'Bo', entry: 'main.py', execution: { id: 'e1', status: 'completed' } }),
      jsonMsg(0x12, '{not json'),
    ));
    await until(() => log.saved === 1 && log.runResult.length === 1, 'the last messages');
    assert.equal(s.role, 'editor');
    assert.deepEqual(log.hello, [{ role: 'editor', user: { id: 1, name: 'Ada' }, peers: ['Ada', 'Bo'] }]);
    assert.deepEqual(log.status.slice(-1), [['on']]);
    assert.equal(s.synced, true);
    assert.deepEqual(log.files[log.files.length - 1].sort(), ['lib/util.py', 'main.py']);
    assert.equal(s.content('main.py'), 'print(1)\n');
    assert.deepEqual(log.peers[log.peers.length - 1], [
      { id: 7, name: 'Bo', color: 2, file: 'main.py', role: 'editor', cursor: null },
      { id: big, name: 'Cy', color: 4, file: null, role: 'viewer', cursor: null },
    ]);
    assert.equal(log.readOnly, 1);
    assert.deepEqual(log.runResult, [{ by: 'Bo', entry: 'main.py', execution: { id: 'e1', status: 'completed' } }]);
    assert.deepEqual(p.warnings, []);

    // What the client sent, read with lib0: on open step 1, its awareness entry and a query;
    // then step 2 for the server's step 1 and its entry again for the query.
    await srv.until(() => decodeAll(srv.received).length >= 5, 'the client\'s answers');
    const sent = decodeAll(srv.received);
    assert.deepEqual(sent.map((m) => [m.type, m.sub]), [[0, 0], [1, undefined], [3, undefined], [0, 1], [1, undefined]]);
    assert.deepEqual(Y.decodeStateVector(sent[0].payload), new Map());
    const mine = sent[1].entries;
    assert.equal(mine.length, 1);
    assert.equal(mine[0].id, s.doc.clientID);
    assert.deepEqual(JSON.parse(mine[0].state), { user: { name: 'Ada', color: s.doc.clientID % 6 }, file: null, role: null, cursor: null });
    assert.deepEqual(sent.filter((m) => m.type === 1).map((m) => m.entries[0].clock), [1, 2]);
    // Step 1 of an empty document now gets the room's files back, in a step 2 that y-protocols reads.
    const check = new Y.Doc();
    srv.last().send(syncMsg((e) => syncProtocol.writeSyncStep1(e, check)));
    await srv.until(() => decodeAll(srv.received).length >= 6, 'the second step 2');
    const step2 = decodeAll(srv.received)[5];
    assert.deepEqual([step2.type, step2.sub], [0, 1]);
    syncProtocol.readSyncMessage(decoding.createDecoder(concat(bytesOf((e) => {
      encoding.writeVarUint(e, 1);
      encoding.writeVarUint8Array(e, step2.payload);
    }))), encoding.createEncoder(), check, null);
    assert.deepEqual(Array.from(check.getMap('files').keys()).sort(), ['lib/util.py', 'main.py']);
    // And the client's awareness update is one a y-protocols awareness accepts as it is.
    const aw = new awarenessProtocol.Awareness(new Y.Doc());
    const d = decoding.createDecoder(srv.received[1]);
    assert.equal(decoding.readVarUint(d), 1);
    const raw = decoding.readVarUint8Array(d);
    awarenessProtocol.applyAwarenessUpdate(aw, raw, null);
    assert.equal(aw.getStates().get(s.doc.clientID).user.name, 'Ada');
    aw.destroy();
  } finally {
    s.stop();
    await srv.stop();
  }
});

test('unreadable messages are dropped with a warning and the session goes on', async () => {
  const srv = await scriptedServer();
  const p = page();
  const { s, log } = session(p, srv.url);
  const cases = [
    { name: 'nine continued bytes', bytes: [0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01], warn: /varuint overflow/ },
    { name: 'past the safe integers', bytes: [0x01, 0x09, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10], warn: /varuint overflow/ },
    { name: 'a cut-off integer', bytes: [0x10, 0x80], warn: /end of message/ },
    { name: 'a byte string longer than the message', bytes: [0x10, 0x05, 0x7b], warn: /end of message/ },
  ];
  try {
    await s.start();
    await srv.until(() => srv.sockets.length === 1, 'the socket');
    for (const c of cases) {
      const hellos = log.hello.length;
      srv.last().send(Buffer.from(c.bytes));
      srv.last().send(jsonMsg(0x10, { role: 'editor' }));
      await until(() => log.hello.length === hellos + 1, c.name + ': the next message');
      assert.match(p.warnings.pop() || '', c.warn, c.name);
      assert.deepEqual(p.warnings, [], c.name);
    }
    // The largest safe integer still reads, as the id of a peer.
    srv.last().send(awarenessMsg([{ id: Number.MAX_SAFE_INTEGER, clock: 1, state: { user: { name: 'Zed' } } }]));
    await until(() => log.peers.length === 1, 'the peer');
    assert.equal(log.peers[0][0].id, Number.MAX_SAFE_INTEGER);
    // A hello that is no JSON counts as {}.
    srv.last().send(jsonMsg(0x10, '{oops'));
    await until(() => log.hello.length === cases.length + 1, 'the bad hello');
    assert.deepEqual(log.hello.pop(), {});
    assert.equal(s.role, null);
  } finally {
    s.stop();
    await srv.stop();
  }
});

test('awareness: same or older clocks are ignored, "null" removes, own entries and bad JSON are skipped', async () => {
  const srv = await scriptedServer();
  const p = page();
  const { s, log } = session(p, srv.url);
  try {
    await s.start();
    await srv.until(() => srv.sockets.length === 1, 'the socket');
    const own = s.doc.clientID;
    const st = (name) => ({ user: { name, color: 1 } });
    const steps = [
      { entries: [{ id: 5, clock: 3, state: st('Bo') }], peers: ['5:Bo'] },
      { entries: [{ id: 5, clock: 3, state: st('Bo again') }], peers: null },
      { entries: [{ id: 5, clock: 2, state: st('Bo older') }], peers: null },
      { entries: [{ id: own, clock: 99, state: st('me') }], peers: null },
      { entries: [{ id: 6, clock: 1, state: '{broken' }], peers: null },
      { entries: [{ id: 8, clock: 1, state: 'null' }], peers: null },
      { entries: [{ id: 5, clock: 4, state: st('Bo new') }, { id: 6, clock: 1, state: st('Cy') }], peers: ['5:Bo new', '6:Cy'] },
      { entries: [{ id: 5, clock: 4, state: 'null' }], peers: null },
      { entries: [{ id: 5, clock: 5, state: 'null' }], peers: ['6:Cy'] },
    ];
    for (const [i, step] of steps.entries()) {
      const before = log.peers.length;
      srv.last().send(concat(awarenessMsg(step.entries), jsonMsg(0x13, '')));
      await until(() => log.saved === i + 1, 'step ' + i);
      if (step.peers === null) assert.equal(log.peers.length, before, 'step ' + i + ' changes nothing');
      else assert.deepEqual(log.peers[log.peers.length - 1].map((x) => x.id + ':' + x.name), step.peers, 'step ' + i);
    }
  } finally {
    s.stop();
    await srv.stop();
  }
});

// ---- the room's files and roles, through a server on y-protocols

async function roomOf(identify, seed) {
  const srv = await startCollabServer({ identify });
  if (seed) srv.seed('demo project', seed);
  return srv;
}

async function joined(p, srv, extra) {
  const t = session(p, srv.url, Object.assign({ monaco: fakeMonaco }, extra));
  await t.s.start();
  await until(() => t.s.synced && t.log.hello.length === 1, 'the room');
  return t;
}

test('an editor\'s file changes reach the room; a viewer\'s are refused and never sent', async () => {
  let role = 'editor';
  const srv = await roomOf(() => ({ user: { id: 1, name: 'Ada' }, role }), { 'main.py': 'print(1)\n' });
  try {
    const ed = await joined(page(), srv);
    assert.deepEqual(ed.s.fileNames(), ['main.py']);
    assert.equal(ed.s.addFile('notes.md', '# hi'), true);
    assert.equal(ed.s.addFile('notes.md', 'again'), false, 'an existing name');
    await until(() => srv.files('demo project')['notes.md'] === '# hi', 'the new file in the room');
    assert.equal(ed.s.removeFile('nope.py'), false, 'a missing name');
    assert.equal(ed.s.removeFile('notes.md'), true);
    await until(() => !('notes.md' in srv.files('demo project')), 'the removal in the room');
    ed.s.stop();

    role = 'viewer';
    const vw = await joined(page(), srv);
    assert.equal(vw.s.role, 'viewer');
    const model = new Model('');
    assert.ok(vw.s.bind('main.py', model));
    assert.equal(model.getValue(), 'print(1)\n', 'the model takes the shared text');
    const sentBefore = srv.frames.filter((f) => f.type === 0 && f.sub === 2).length;
    model.type(0, '# mine\n');
    assert.equal(model.getValue(), 'print(1)\n', 'the viewer\'s typing is undone at once');
    assert.equal(vw.log.readOnly, 1);
    assert.deepEqual([vw.s.addFile('x.py', ''), vw.s.removeFile('main.py'), vw.s.renameFile('main.py', 'm.py')], [false, false, false]);
    // Let anything that would have been sent arrive first.
    vw.s.broadcastRunResult({ by: 'Ada', entry: 'main.py', execution: { id: 'r' } });
    await until(() => srv.runResults.length === 1, 'the run result');
    assert.equal(srv.frames.filter((f) => f.type === 0 && f.sub === 2).length, sentBefore, 'no update sent');
    assert.deepEqual(srv.files('demo project'), { 'main.py': 'print(1)\n' });
    vw.s.stop();
  } finally {
    await srv.stop();
  }
});

test('a rename is one transaction and refuses a viewer, a missing source and a taken target', async () => {
  const srv = await roomOf(() => ({ user: { id: 1, name: 'Ada' }, role: 'editor' }), { 'a.py': 'A', 'b.py': 'B' });
  try {
    const ed = await joined(page(), srv);
    const roomDoc = srv.room('demo project').doc;
    const events = [];
    roomDoc.getMap('files').observe((e) => events.push(Array.from(e.changes.keys.entries(), ([k, v]) => k + ':' + v.action).sort()));
    assert.equal(ed.s.renameFile('missing.py', 'c.py'), false);
    assert.equal(ed.s.renameFile('a.py', 'b.py'), false);
    assert.equal(ed.s.renameFile('a.py', 'lib/a.py'), true);
    await until(() => events.length > 0, 'the rename in the room');
    assert.deepEqual(events, [['a.py:delete', 'lib/a.py:add']], 'one change of both names');
    assert.deepEqual(srv.files('demo project'), { 'b.py': 'B', 'lib/a.py': 'A' });
    ed.s.role = 'viewer';
    assert.equal(ed.s.renameFile('b.py', 'c.py'), false);
    ed.s.stop();
  } finally {
    await srv.stop();
  }
});

test('a bound model and its shared text follow each other without echo', async () => {
  const srv = await roomOf(() => ({ user: { id: 1, name: 'Ada' }, role: 'editor' }), { 'main.py': 'one\ntwo\n' });
  try {
    const a = await joined(page(), srv, { monaco: fakeMonaco });
    const b = await joined(page(), srv, { monaco: fakeMonaco });
    const ma = new Model('stale');
    const mb = new Model('one\ntwo\n');
    assert.equal(a.s.bind('main.py', ma), a.s.bind('main.py', new Model('')), 'a second bind returns the first');
    b.s.bind('main.py', mb);
    assert.equal(a.s.bind('nothing.py', new Model('')), null);
    assert.equal(ma.getValue(), 'one\ntwo\n');
    ma.type(4, 'TWO', 3);
    ma.type(0, '>> ');
    await until(() => mb.getValue() === '>> one\nTWO\n', 'the edit at the other side');
    mb.type(mb.getValue().length, 'three\n');
    await until(() => ma.getValue() === '>> one\nTWO\nthree\n', 'the edit back');
    const updates = srv.frames.filter((f) => f.type === 0 && f.sub === 2);
    assert.deepEqual(updates.map((f) => f.user).length, 3, 'each edit travels once, none echoes back');
    a.s.unbind('main.py');
    mb.type(0, 'x');
    await until(() => a.s.content('main.py').startsWith('x'), 'the text after unbinding');
    assert.equal(ma.getValue(), '>> one\nTWO\nthree\n', 'an unbound model stays as it was');
    a.s.stop();
    b.s.stop();
  } finally {
    await srv.stop();
  }
});

test('a name whose shared text is replaced binds again: two members adding the same name at once', async () => {
  const srv = await roomOf(() => ({ user: { id: 1, name: 'Ada' }, role: 'editor' }), { 'main.py': '' });
  try {
    const models = [new Model(''), new Model('')];
    // As the page does: every change of the room's files binds each name to its model again.
    const member = async (i) => {
      const m = await joined(page(), srv);
      m.s.on.files = (names) => { if (names.includes('x.py')) m.s.bind('x.py', models[i]); };
      return m;
    };
    const a = await member(0);
    const b = await member(1);
    // Both add it before either hears of the other's: the room keeps one of the two texts.
    assert.equal(a.s.addFile('x.py', 'from a'), true);
    assert.equal(b.s.addFile('x.py', 'from b'), true);
    a.s.bind('x.py', models[0]);
    b.s.bind('x.py', models[1]);
    await until(() => a.s.content('x.py') === b.s.content('x.py') && srv.files('demo project')['x.py'] === a.s.content('x.py'), 'one text everywhere');
    const kept = a.s.content('x.py');
    assert.ok(kept === 'from a' || kept === 'from b', kept);
    await until(() => models[0].getValue() === kept && models[1].getValue() === kept, 'both models show the kept text');
    // Typing on either side reaches the other, and the room, through the kept text.
    models[0].type(0, 'A');
    models[1].type(models[1].getValue().length, 'B');
    await until(() => srv.files('demo project')['x.py'] === 'A' + kept + 'B', 'both edits in the room');
    await until(() => models[0].getValue() === 'A' + kept + 'B' && models[1].getValue() === 'A' + kept + 'B', 'both edits at both sides');
    a.s.stop();
    b.s.stop();
  } finally {
    await srv.stop();
  }
});

// ---- cursors, labels and colours of peers

test('peers\' cursors and labels: hostile names stay inside their CSS string, colours outside 0..5 fall back', async () => {
  const srv = await scriptedServer();
  const p = page();
  const { s, log } = session(p, srv.url, { monaco: fakeMonaco });
  try {
    await s.start();
    await srv.until(() => srv.sockets.length === 1, 'the socket');
    const room = serverDoc({ 'main.py': 'abcdef\nghij\n' });
    srv.last().send(syncMsg((e) => syncProtocol.writeSyncStep2(e, room)));
    await until(() => s.synced, 'sync');
    const model = new Model('');
    s.bind('main.py', model);
    const text = room.getMap('files').get('main.py');
    const rel = (i) => Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(text, i));
    const cursor = (a, h) => ({ file: 'main.py', anchor: rel(a), head: rel(h) });
    const peers = [
      { id: 11, name: 'a"b', color: 7, want: 11 % 6 },
      { id: 12, name: 'back\\slash', color: -1, want: 0 },
      { id: 13, name: 'line\nbreak\r\f', color: 2.5, want: 1 },
      { id: 14, name: '</style><script>x()</script>', color: '3', want: 2 },
      { id: 15, name: '"; } body { display: none } .x { content: "', color: null, want: 3 },
      { id: 16, name: 'Łukasz 🙂 with a name far longer than the label', color: 5, want: 5 },
      { id: 17, name: '', color: 0, want: 0 },
    ];
    srv.last().send(awarenessMsg(peers.map((x, i) => ({
      id: x.id, clock: 1, state: { user: { name: x.name, color: x.color }, file: 'main.py', role: 'editor', cursor: cursor(i, i === 0 ? 3 : i) },
    }))));
    await until(() => log.peers.length === 1, 'the peers');
    assert.deepEqual(log.peers[0].map((x) => x.color), peers.map((x) => x.want));
    const style = p.document.head.children;
    assert.equal(style.length, 1);
    const rules = style[0].textContent.split('\n');
    assert.equal(rules.length, peers.length);
    for (const [i, x] of peers.entries()) {
      const m = /^\.cc-(\d+)::after \{ content: "((?:[^"\\<>\n\r\f]|\\[0-9a-f]{1,6} )*)"; \}$/.exec(rules[i]);
      assert.ok(m, 'rule ' + JSON.stringify(rules[i]));
      assert.equal(Number(m[1]), x.id);
      const label = m[2].replace(/\\([0-9a-f]{1,6}) /g, (_, hex) => String.fromCodePoint(parseInt(hex, 16)));
      const name = x.name || 'someone';
      assert.equal(label, Array.from(name).slice(0, 24).join(''));
    }
    const want = [];
    for (const x of peers) want.push('collab-cursor peer-' + x.want + ' cc-' + x.id);
    want.push('collab-sel peer-' + peers[0].want);
    assert.deepEqual(model.classes(), want.sort());
    // A cursor in another file, or one whose positions do not resolve here, draws nothing.
    srv.last().send(awarenessMsg([
      { id: 11, clock: 2, state: { user: { name: 'a' }, cursor: { file: 'other.py', anchor: rel(0), head: rel(0) } } },
      { id: 12, clock: 2, state: { user: { name: 'b' }, cursor: { file: 'main.py', anchor: { item: { client: 999, clock: 5 } }, head: 'x' } } },
    ]));
    await until(() => log.peers.length === 2, 'the moved peers');
    assert.equal(model.classes().filter((c) => / cc-1[12]$/.test(c)).length, 0);
    assert.equal(log.peers[1][0].file, 'other.py', 'a peer without a file has its cursor\'s');
  } finally {
    s.stop();
    await srv.stop();
  }
});

test('the local cursor travels as relative positions that a y-protocols peer resolves', async () => {
  const srv = await roomOf(() => ({ user: { id: 1, name: 'Ada' }, role: 'editor' }), { 'main.py': 'hello\nworld\n' });
  try {
    const a = await joined(page(), srv, { monaco: fakeMonaco });
    const model = new Model('');
    a.s.bind('main.py', model);
    a.s.updateCursor('main.py', { selectionStartLineNumber: 1, selectionStartColumn: 2, positionLineNumber: 2, positionColumn: 3 });
    const aw = srv.room('demo project').awareness;
    await until(() => { const st = aw.getStates().get(a.s.doc.clientID); return st && st.cursor; }, 'the cursor in the room');
    const st = aw.getStates().get(a.s.doc.clientID);
    const doc = srv.room('demo project').doc;
    const at = (j) => Y.createAbsolutePositionFromRelativePosition(Y.createRelativePositionFromJSON(j), doc).index;
    assert.deepEqual([st.cursor.file, at(st.cursor.anchor), at(st.cursor.head)], ['main.py', 1, 8]);
    a.s.updateCursor('unbound.py', null);
    await until(() => aw.getStates().get(a.s.doc.clientID).cursor === null, 'the cleared cursor');
    a.s.stop();
  } finally {
    await srv.stop();
  }
});

// ---- heartbeat, time-out, reconnects, close codes, stop

test('the heartbeat resends the entry with a new clock and drops peers silent for over 45 s', async () => {
  const srv = await scriptedServer();
  const p = page();
  const { s, log } = session(p, srv.url);
  try {
    await s.start();
    await srv.until(() => decodeAll(srv.received).length >= 3, 'the opening messages');
    srv.last().send(concat(awarenessMsg([{ id: 21, clock: 1, state: { user: { name: 'Bo' } } }]), jsonMsg(0x13, '')));
    await until(() => log.peers.length === 1, 'the peer');
    const clocks = () => decodeAll(srv.received).filter((m) => m.type === 1).map((m) => m.entries[0].clock);
    p.clock.advance(15000);
    await srv.until(() => clocks().length === 2, 'the heartbeat');
    assert.deepEqual(clocks(), [1, 2]);
    p.clock.advance(15000);
    p.clock.advance(15000);
    assert.equal(log.peers.length, 1, 'heard 45 s ago: kept');
    p.clock.advance(15000);
    assert.deepEqual(log.peers[log.peers.length - 1], [], 'silent for 60 s: dropped');
    await srv.until(() => clocks().length === 5, 'every beat');
    assert.deepEqual(clocks(), [1, 2, 3, 4, 5]);
  } finally {
    s.stop();
    await srv.stop();
  }
});

function freePort() {
  return new Promise((resolve, reject) => {
    const t = net.createServer();
    t.once('error', reject);
    t.listen(0, '127.0.0.1', () => {
      const { port } = t.address();
      t.close(() => resolve(port));
    });
  });
}

// Waits for the client's next reconnect timer and moves the clock past it.
async function nextWait(p, log, statuses) {
  await until(() => p.clock.oneShots().length === 1 || log.status.length > statuses, 'the next wait');
  const [t] = p.clock.oneShots();
  if (!t) return null;
  p.clock.advance(t.ms);
  return t.ms;
}

test('reconnects wait 1000, 2000, 4000, 8000, 15000 and 15000 ms, then the session is off', async () => {
  const port = await freePort();
  const p = page();
  const { s, log } = session(p, `ws://127.0.0.1:${port}`);
  await s.start();
  const waits = [];
  for (let i = 0; i < 6; i++) waits.push(await nextWait(p, log, Infinity));
  await until(() => log.status.length === 8, 'the final status');
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 15000, 15000]);
  assert.deepEqual(log.status, [['connecting'], ...Array(6).fill(['connecting', 'reconnecting']), ['off', 'disconnected', 1006]]);
  assert.equal(p.clock.oneShots().length, 0, 'no further attempt');
  s.stop();
});

test('an open resets the count of reconnects', async () => {
  const port = await freePort();
  const p = page();
  const { s, log } = session(p, `ws://127.0.0.1:${port}`);
  await s.start();
  const waits = [await nextWait(p, log, Infinity), await nextWait(p, log, Infinity)];
  // Now something listens, accepts and then closes the room with a code that allows retrying.
  const httpServer = http.createServer();
  const wss = new WebSocket.WebSocketServer({ server: httpServer });
  let opened = 0;
  wss.on('connection', (sock) => {
    opened += 1;
    setTimeout(() => sock.close(4000, 'restart'), 30);
  });
  await new Promise((r) => httpServer.listen(port, '127.0.0.1', r));
  try {
    waits.push(await nextWait(p, log, Infinity));
    await until(() => opened === 1, 'the open');
    waits.push(await nextWait(p, log, Infinity));
    await until(() => opened === 2, 'the second open');
    waits.push(await nextWait(p, log, Infinity));
    assert.deepEqual(waits, [1000, 2000, 4000, 1000, 1000]);
  } finally {
    s.stop();
    await new Promise((r) => wss.close(r));
    await new Promise((r) => { httpServer.close(r); httpServer.closeAllConnections(); });
  }
});

test('close codes 4401, 4403 and 4404 end the session with their texts and never reconnect', async () => {
  const cases = [
    { code: 4401, status: ['off', 'sign in to collaborate', 4401] },
    { code: 4403, status: ['off', 'not a member of this project', 4403] },
    { code: 4404, status: ['off', 'collaboration is off', 4404] },
    { code: 4400, status: ['connecting', 'reconnecting'] },
    { code: 1000, status: ['connecting', 'reconnecting'] },
  ];
  for (const c of cases) {
    const srv = await startCollabServer({ identify: () => ({ close: c.code, reason: 'no' }) });
    const p = page();
    const { s, log } = session(p, srv.url);
    try {
      await s.start();
      await until(() => log.status.length >= 2 || p.clock.oneShots().length === 1, 'the close of ' + c.code);
      if (c.status[0] === 'off') {
        await new Promise((r) => setTimeout(r, 50));
        assert.deepEqual(log.status, [['connecting'], c.status], String(c.code));
        assert.equal(p.clock.oneShots().length, 0, c.code + ' sets no timer');
      } else {
        p.clock.advance(p.clock.oneShots()[0].ms);
        assert.deepEqual(log.status[1], c.status, String(c.code));
      }
    } finally {
      s.stop();
      await srv.stop();
    }
  }
});

test('stop says goodbye: the entry "null", code 1000 "leaving", the labels gone, status off', async () => {
  const srv = await scriptedServer();
  const p = page();
  const { s, log } = session(p, srv.url, { monaco: fakeMonaco });
  try {
    await s.start();
    await srv.until(() => decodeAll(srv.received).length >= 3, 'the opening messages');
    srv.last().send(concat(syncMsg((e) => syncProtocol.writeSyncStep2(e, serverDoc({ 'a.py': 'x' }))),
      awarenessMsg([{ id: 31, clock: 1, state: { user: { name: 'Bo' } } }])));
    await until(() => log.peers.length === 1 && s.synced, 'the room');
    const model = new Model('');
    s.bind('a.py', model);
    assert.equal(p.document.head.children.length, 1);
    const closed = new Promise((r) => srv.last().once('close', (code, reason) => r([code, String(reason)])));
    s.stop();
    assert.deepEqual(await closed, [1000, 'leaving']);
    const last = decodeAll(srv.received).filter((m) => m.type === 1).pop();
    assert.deepEqual(last.entries, [{ id: s.doc.clientID, clock: 2, state: 'null' }]);
    assert.deepEqual(log.status.slice(-1), [['off']]);
    assert.equal(p.document.head.children.length, 0);
    assert.equal(s.bindings.size, 0);
    assert.equal(p.clock.timers.size, 0, 'no heartbeat, no reconnect');
    model.type(0, 'after');
    s.setLocal({ file: 'a.py' });
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(decodeAll(srv.received).filter((m) => m.type === 1).length, 2, 'nothing sent after stop');
  } finally {
    await srv.stop();
  }
});
