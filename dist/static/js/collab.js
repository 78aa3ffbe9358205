// Live-collaboration client of the IDE page: one shared document per project over one WebSocket,
// in the sync and awareness wire format of the shared-editing library, plus the room's own
// messages (hello, read-only, run result, saved). Publishes QuarnCollab.
(function () {
  'use strict';

  const YJS_VERSION = '13.6.27';
  const CONTENT_NETWORK_BASE = '@QUARN_CONTENT_NETWORK_BASE@';
  const YJS_URL = CONTENT_NETWORK_BASE + '/npm/yjs@' + YJS_VERSION + '/+esm';
  // SHA-256 (hex) of the module's bytes, built into the page; a build without it never runs one.
  const COLLAB_LIBRARY_DIGEST = @QUARN_COLLAB_LIBRARY_DIGEST@;

  const MSG_SYNC = 0;
  const MSG_AWARENESS = 1;
  const MSG_QUERY_AWARENESS = 3;
  const SYNC_STEP1 = 0;
  const SYNC_STEP2 = 1;
  const SYNC_UPDATE = 2;
  const TAG_HELLO = 0x10;
  const TAG_READ_ONLY = 0x11;
  const TAG_RUN_RESULT = 0x12;
  const TAG_SAVED = 0x13;
  const PEER_COLORS = 6;
  const HEARTBEAT_MS = 15000;
  const PEER_TIMEOUT_MS = 45000;
  const FINAL_CLOSE = { 4401: 'sign in to collaborate', 4403: 'not a member of this project', 4404: 'collaboration is off' };
  const MAX_RECONNECTS = 6;
  const RECONNECT_BASE_MS = 1000;
  const RECONNECT_MAX_MS = 15000;
  const LABEL_CHARS = 24;
  const LIBRARY_FAILED = 'collaboration library not loaded';

  const utf8 = new TextEncoder();
  const fromUtf8 = new TextDecoder();

  // ---- wire format: variable-length unsigned integers, byte strings, texts

  function Encoder() {
    this.bytes = [];
  }

  Encoder.prototype.uint = function (n) {
    let v = n;
    while (v > 127) {
      this.bytes.push(0x80 | (v % 128));
      v = Math.floor(v / 128);
    }
    this.bytes.push(v);
    return this;
  };

  Encoder.prototype.varBytes = function (data) {
    this.uint(data.length);
    for (let i = 0; i < data.length; i++) this.bytes.push(data[i]);
    return this;
  };

  Encoder.prototype.text = function (s) {
    return this.varBytes(utf8.encode(s));
  };

  Encoder.prototype.done = function () {
    return Uint8Array.from(this.bytes);
  };

  function Decoder(bytes) {
    this.bytes = bytes;
    this.pos = 0;
  }

  Decoder.prototype.more = function () {
    return this.pos < this.bytes.length;
  };

  Decoder.prototype.uint = function () {
    let num = 0;
    let mult = 1;
    for (;;) {
      if (this.pos >= this.bytes.length) throw new Error('unexpected end of message');
      const r = this.bytes[this.pos++];
      num += (r & 0x7f) * mult;
      if (num > Number.MAX_SAFE_INTEGER) throw new Error('varuint overflow');
      if (r < 0x80) return num;
      mult *= 128;
      if (mult > 2 ** 53) throw new Error('varuint overflow');
    }
  };

  Decoder.prototype.varBytes = function () {
    const n = this.uint();
    if (n > this.bytes.length - this.pos) throw new Error('unexpected end of message');
    const out = this.bytes.slice(this.pos, this.pos + n);
    this.pos += n;
    return out;
  };

  Decoder.prototype.text = function () {
    return fromUtf8.decode(this.varBytes());
  };

  const syncMessage = (sub, payload) => new Encoder().uint(MSG_SYNC).uint(sub).varBytes(payload).done();

  function awarenessMessage(entries) {
    const inner = new Encoder().uint(entries.length);
    for (const e of entries) inner.uint(e.id).uint(e.clock).text(e.state);
    return new Encoder().uint(MSG_AWARENESS).varBytes(inner.done()).done();
  }

  function jsonOf(bytes) {
    try {
      return JSON.parse(fromUtf8.decode(bytes));
    } catch (_) {
      return undefined;
    }
  }

  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  // ---- names and colours of peers, as they reach class names and the label rule

  // A CSS string in double quotes that no name can end early, nor the style element around it.
  function cssString(s) {
    return '"' + String(s).replace(/["\\<>\u0000-\u001f\u007f\u2028\u2029]/g,
      (c) => '\\' + c.charCodeAt(0).toString(16) + ' ') + '"';
  }

  const peerColor = (c, id) => (Number.isInteger(c) && c >= 0 && c < PEER_COLORS ? c : id % PEER_COLORS);

  function peerOf(id, state) {
    const s = isObject(state) ? state : {};
    const user = isObject(s.user) ? s.user : {};
    const cursor = isObject(s.cursor) ? s.cursor : null;
    const name = typeof user.name === 'string' && user.name ? user.name : 'someone';
    let file = null;
    if (typeof s.file === 'string' && s.file) file = s.file;
    else if (cursor && typeof cursor.file === 'string') file = cursor.file;
    return {
      id, name, color: peerColor(user.color, id), file,
      role: typeof s.role === 'string' ? s.role : null, cursor,
    };
  }

  // ---- the library module: fetched once, checked, run from a blob of exactly the checked bytes

  let yjsPromise = null;

  function loadYjs() {
    if (!yjsPromise) yjsPromise = fetchYjs();
    return yjsPromise;
  }

  async function fetchYjs() {
    const expected = COLLAB_LIBRARY_DIGEST;
    if (typeof expected !== 'string' || !/^[0-9a-f]{64}$/.test(expected)) throw new Error(LIBRARY_FAILED);
    const res = await fetch(YJS_URL, { credentials: 'omit', redirect: 'error' });
    if (!res.ok) throw new Error(LIBRARY_FAILED);
    const bytes = await res.arrayBuffer();
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
    if (hex !== expected) throw new Error(LIBRARY_FAILED);
    const url = URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
    try {
      return await import(url);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  // ---- one session in one room

  function CollabSession(opts) {
    const o = opts || {};
    const base = typeof o.url === 'string' ? o.url.replace(/\/$/, '') : '';
    this.url = base + '/collab/' + encodeURIComponent(o.slug || '');
    this.userName = o.userName || 'someone';
    this.monaco = o.monaco || null;
    this.on = o.on || {};
    this.Y = null;
    this.doc = null;
    this.files = null;
    this.ws = null;
    this.closed = false;
    this.synced = false;
    this.retries = 0;
    this.role = null;
    this.clock = 0;
    this.local = null;
    this.peers = new Map();
    this.bindings = new Map();
    this.styleEl = null;
    this.heartbeat = 0;
    this.retryTimer = 0;
  }

  const S = CollabSession.prototype;

  S.emit = function (name, ...args) {
    const fn = this.on[name];
    if (typeof fn === 'function') fn(...args);
  };

  S.start = async function () {
    this.emit('status', 'connecting');
    let Y;
    try {
      Y = await loadYjs();
    } catch (_) {
      if (!this.closed) this.emit('status', 'off', LIBRARY_FAILED);
      return;
    }
    if (this.closed) return;
    this.Y = Y;
    const doc = new Y.Doc();
    this.doc = doc;
    this.files = doc.getMap('files');
    this.local = { user: { name: this.userName, color: doc.clientID % PEER_COLORS }, file: null, role: null, cursor: null };
    this.files.observe(() => this.emit('files', this.fileNames()));
    doc.on('update', (update, origin) => {
      if (origin !== this) this.sendUpdate(update);
    });
    this.connect();
    this.heartbeat = setInterval(() => this.beat(), HEARTBEAT_MS);
  };

  S.connect = function () {
    let ws;
    try {
      ws = new WebSocket(this.url);
    } catch (_) {
      this.emit('status', 'off', 'unavailable');
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    ws.onerror = () => {}; // a close event follows
    ws.onopen = () => {
      if (this.ws !== ws) return;
      this.retries = 0;
      this.send(syncMessage(SYNC_STEP1, this.Y.encodeStateVector(this.doc)));
      this.sendAwareness();
      this.send(new Encoder().uint(MSG_QUERY_AWARENESS).done());
    };
    ws.onmessage = (e) => {
      if (this.ws !== ws) return;
      try {
        this.onFrame(new Uint8Array(e.data));
      } catch (err) {
        console.warn('collaboration: dropped a message: ' + (err && err.message));
      }
    };
    ws.onclose = (e) => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.synced = false;
      if (this.closed) return;
      const code = e.code;
      if (Object.prototype.hasOwnProperty.call(FINAL_CLOSE, code)) {
        this.emit('status', 'off', FINAL_CLOSE[code], code);
        return;
      }
      if (this.retries >= MAX_RECONNECTS) {
        this.emit('status', 'off', 'disconnected', code);
        return;
      }
      const wait = Math.min(RECONNECT_BASE_MS * 2 ** this.retries, RECONNECT_MAX_MS);
      this.retryTimer = setTimeout(() => {
        this.retryTimer = 0;
        if (this.closed) return;
        this.retries += 1;
        this.emit('status', 'connecting', 'reconnecting');
        this.connect();
      }, wait);
    };
  };

  S.send = function (bytes) {
    const ws = this.ws;
    if (ws && ws.readyState === 1) ws.send(bytes);
  };

  S.sendUpdate = function (update) {
    if (this.role === 'viewer') return;
    this.send(syncMessage(SYNC_UPDATE, update));
  };

  S.sendAwareness = function () {
    if (!this.local || !this.doc) return;
    this.clock += 1;
    this.send(awarenessMessage([{ id: this.doc.clientID, clock: this.clock, state: JSON.stringify(this.local) }]));
  };

  S.setLocal = function (patch) {
    if (!this.local) return;
    Object.assign(this.local, patch);
    this.sendAwareness();
  };

  S.beat = function () {
    this.sendAwareness();
    const now = Date.now();
    let dropped = false;
    for (const [id, p] of this.peers) {
      if (now - p.seen > PEER_TIMEOUT_MS) {
        this.peers.delete(id);
        dropped = true;
      }
    }
    if (dropped) this.peersChanged();
  };

  S.peerList = function () {
    return Array.from(this.peers, ([id, p]) => peerOf(id, p.state));
  };

  S.peersChanged = function () {
    this.emit('peers', this.peerList());
    this.drawCursors();
  };

  S.onFrame = function (bytes) {
    const d = new Decoder(bytes);
    while (d.more()) {
      const type = d.uint();
      if (type === MSG_SYNC) {
        const sub = d.uint();
        const payload = d.varBytes();
        if (sub === SYNC_STEP1) {
          this.send(syncMessage(SYNC_STEP2, this.Y.encodeStateAsUpdate(this.doc, payload)));
        } else if (sub === SYNC_STEP2 || sub === SYNC_UPDATE) {
          this.Y.applyUpdate(this.doc, payload, this);
          if (sub === SYNC_STEP2 && !this.synced) {
            this.synced = true;
            this.emit('status', 'on');
            this.emit('files', this.fileNames());
          }
        }
      } else if (type === MSG_AWARENESS) {
        this.onAwareness(new Decoder(d.varBytes()));
      } else if (type === MSG_QUERY_AWARENESS) {
        this.sendAwareness();
      } else if (type === TAG_HELLO) {
        const msg = jsonOf(d.varBytes());
        const hello = isObject(msg) ? msg : {};
        this.role = typeof hello.role === 'string' ? hello.role : null;
        this.emit('hello', hello);
      } else if (type === TAG_READ_ONLY) {
        d.varBytes();
        this.emit('readOnly');
      } else if (type === TAG_RUN_RESULT) {
        const msg = jsonOf(d.varBytes());
        if (isObject(msg)) this.emit('runResult', msg);
      } else if (type === TAG_SAVED) {
        d.varBytes();
        this.emit('saved');
      } else {
        d.varBytes();
      }
    }
  };

  S.onAwareness = function (d) {
    const count = d.uint();
    const now = Date.now();
    const own = this.doc ? this.doc.clientID : null;
    let changed = false;
    for (let i = 0; i < count; i++) {
      const id = d.uint();
      const clock = d.uint();
      const text = d.text();
      if (id === own) continue;
      const known = this.peers.get(id);
      if (known && clock <= known.clock) continue;
      if (text === 'null') {
        if (known) {
          this.peers.delete(id);
          changed = true;
        }
        continue;
      }
      let state;
      try {
        state = JSON.parse(text);
      } catch (_) {
        continue;
      }
      if (state === undefined || state === null) continue;
      this.peers.set(id, { clock, state, seen: now });
      changed = true;
    }
    if (changed) this.peersChanged();
  };

  S.broadcastRunResult = function (msg) {
    this.send(new Encoder().uint(TAG_RUN_RESULT).text(JSON.stringify(msg)).done());
  };

  // ---- the room's files

  S.textOf = function (name) {
    if (!this.files) return null;
    const v = this.files.get(name);
    return v instanceof this.Y.Text ? v : null;
  };

  S.fileNames = function () {
    const out = [];
    if (this.files) this.files.forEach((v, k) => { if (v instanceof this.Y.Text) out.push(k); });
    return out;
  };

  S.content = function (name) {
    const t = this.textOf(name);
    return t ? t.toString() : null;
  };

  S.addFile = function (name, content) {
    if (!this.files || this.role === 'viewer' || this.files.has(name)) return false;
    this.doc.transact(() => {
      const t = new this.Y.Text();
      this.files.set(name, t);
      if (content) t.insert(0, content);
    }, 'local');
    return true;
  };

  S.removeFile = function (name) {
    if (!this.files || this.role === 'viewer' || !this.textOf(name)) return false;
    this.unbind(name);
    this.doc.transact(() => this.files.delete(name), 'local');
    return true;
  };

  S.renameFile = function (from, to) {
    if (!this.files || this.role === 'viewer' || !this.textOf(from) || this.files.has(to)) return false;
    const content = this.content(from);
    this.unbind(from);
    this.doc.transact(() => {
      const t = new this.Y.Text();
      this.files.set(to, t);
      if (content) t.insert(0, content);
      this.files.delete(from);
    }, 'local');
    return true;
  };

  // ---- a shared text bound to one editor model, both ways

  function writeModel(b, fn) {
    b.writing = true;
    try {
      fn();
    } finally {
      b.writing = false;
    }
  }

  // A name's shared text can be replaced (two members add the name at once, or a peer deletes and
  // makes it again in one update): a binding holds only while its text is the one under the name.
  S.bind = function (name, model) {
    const text = this.textOf(name);
    const known = this.bindings.get(name);
    if (known && known.text === text) return known;
    if (known) this.unbind(name);
    if (!text || !model) return null;
    const Range = this.monaco.Range;
    const b = { name, text, model, writing: false, decorations: [], sub: null, observer: null };
    if (model.getValue() !== text.toString()) writeModel(b, () => model.setValue(text.toString()));
    b.sub = model.onDidChangeContent((e) => {
      if (b.writing) return;
      if (this.role === 'viewer') {
        writeModel(b, () => model.setValue(text.toString()));
        this.emit('readOnly');
        return;
      }
      const changes = e.changes.slice().sort((x, y) => y.rangeOffset - x.rangeOffset);
      this.doc.transact(() => {
        for (const c of changes) {
          if (c.rangeLength) text.delete(c.rangeOffset, c.rangeLength);
          if (c.text) text.insert(c.rangeOffset, c.text);
        }
      }, 'local');
    });
    // Offsets of the delta are those of the text before the change, as the edit's ranges are.
    b.observer = (event, tr) => {
      if (tr.origin !== this) return;
      const ops = [];
      let at = 0;
      for (const op of event.delta) {
        if (op.retain) {
          at += op.retain;
        } else if (op.insert) {
          const p = model.getPositionAt(at);
          const ins = typeof op.insert === 'string' ? op.insert : '';
          ops.push({ range: new Range(p.lineNumber, p.column, p.lineNumber, p.column), text: ins, forceMoveMarkers: true });
        } else if (op.delete) {
          const s = model.getPositionAt(at);
          const e = model.getPositionAt(at + op.delete);
          ops.push({ range: new Range(s.lineNumber, s.column, e.lineNumber, e.column), text: '' });
          at += op.delete;
        }
      }
      writeModel(b, () => {
        if (ops.length) model.applyEdits(ops);
        if (model.getValue() !== text.toString()) model.setValue(text.toString());
      });
      this.drawCursors();
    };
    text.observe(b.observer);
    this.bindings.set(name, b);
    this.drawCursors();
    return b;
  };

  S.unbind = function (name) {
    const b = this.bindings.get(name);
    if (!b) return;
    this.bindings.delete(name);
    b.sub.dispose();
    b.text.unobserve(b.observer);
    if (!(b.model.isDisposed && b.model.isDisposed())) b.decorations = b.model.deltaDecorations(b.decorations, []);
  };

  // ---- cursors

  S.updateCursor = function (name, selection) {
    if (!this.local) return;
    const text = this.textOf(name);
    const b = this.bindings.get(name);
    let cursor = null;
    if (text && b && selection) {
      const Y = this.Y;
      const offset = (line, column) => b.model.getOffsetAt({ lineNumber: line, column });
      const rel = (i) => Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(text, i));
      cursor = {
        file: name,
        anchor: rel(offset(selection.selectionStartLineNumber, selection.selectionStartColumn)),
        head: rel(offset(selection.positionLineNumber, selection.positionColumn)),
      };
    }
    this.setLocal({ cursor });
  };

  S.resolve = function (json, text) {
    try {
      const Y = this.Y;
      const abs = Y.createAbsolutePositionFromRelativePosition(Y.createRelativePositionFromJSON(json), this.doc);
      return abs && abs.type === text ? abs.index : null;
    } catch (_) {
      return null;
    }
  };

  S.labelRules = function (peers) {
    return peers.map((p) => '.cc-' + p.id + '::after { content: ' + cssString(Array.from(p.name).slice(0, LABEL_CHARS).join('')) + '; }').join('\n');
  };

  S.drawCursors = function () {
    if (!this.doc || this.closed) return;
    const peers = this.peerList().filter((p) => Number.isSafeInteger(p.id) && p.id >= 0);
    if (typeof document !== 'undefined' && document.head) {
      if (!this.styleEl) {
        this.styleEl = document.createElement('style');
        document.head.appendChild(this.styleEl);
      }
      this.styleEl.textContent = this.labelRules(peers);
    }
    if (!this.monaco) return;
    const Range = this.monaco.Range;
    for (const b of this.bindings.values()) {
      const model = b.model;
      if (model.isDisposed && model.isDisposed()) continue;
      const decos = [];
      for (const p of peers) {
        const c = p.cursor;
        if (!c || c.file !== b.name) continue;
        const a = this.resolve(c.anchor, b.text);
        const hd = this.resolve(c.head, b.text);
        if (a === null || hd === null) continue;
        if (a !== hd) {
          const s = model.getPositionAt(Math.min(a, hd));
          const e = model.getPositionAt(Math.max(a, hd));
          decos.push({ range: new Range(s.lineNumber, s.column, e.lineNumber, e.column), options: { className: 'collab-sel peer-' + p.color } });
        }
        const at = model.getPositionAt(hd);
        decos.push({
          range: new Range(at.lineNumber, at.column, at.lineNumber, at.column),
          options: { beforeContentClassName: 'collab-cursor peer-' + p.color + ' cc-' + p.id, stickiness: 1 },
        });
      }
      b.decorations = model.deltaDecorations(b.decorations, decos);
    }
  };

  // ---- stop

  S.stop = function () {
    if (this.closed) return;
    this.closed = true;
    this.synced = false;
    clearInterval(this.heartbeat);
    clearTimeout(this.retryTimer);
    for (const name of Array.from(this.bindings.keys())) this.unbind(name);
    const ws = this.ws;
    this.ws = null;
    if (ws && (ws.readyState === 0 || ws.readyState === 1)) {
      this.local = null;
      this.clock += 1;
      if (ws.readyState === 1 && this.doc) ws.send(awarenessMessage([{ id: this.doc.clientID, clock: this.clock, state: 'null' }]));
      try {
        ws.close(1000, 'leaving');
      } catch (_) {
        // already closing
      }
    }
    this.local = null;
    if (this.styleEl) {
      this.styleEl.remove();
      this.styleEl = null;
    }
    if (this.doc) this.doc.destroy();
    this.emit('status', 'off');
  };

  window.QuarnCollab = {
    CollabSession, YJS_VERSION, YJS_URL, MSG_SYNC, MSG_AWARENESS, MSG_QUERY_AWARENESS,
    SYNC_STEP1, SYNC_STEP2, SYNC_UPDATE, TAG_HELLO, TAG_READ_ONLY, TAG_RUN_RESULT, TAG_SAVED,
    PEER_COLORS, HEARTBEAT_MS, PEER_TIMEOUT_MS, FINAL_CLOSE, loadYjs,
  };
})();
