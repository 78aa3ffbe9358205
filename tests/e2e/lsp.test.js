'use strict';
// The language-server client, run from the shipped script in a fresh context with a scripted
// socket, a manual clock and a small stand-in for the editor component whose enum values are
// those of the real package; and the IDE's side of it (footer, address, which files open),
// taken from the shipped IDE script and run against the same client.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { distText } = require('./lib/dist');

const DIST = path.join(__dirname, '../../dist');
const SCRIPT = fs.readFileSync(path.join(DIST, 'static/js/lsp.js'), 'utf8');
const IDE_SOURCE = distText('/static/js/ide.js');
const ENUMS_FILE = path.join(__dirname, 'node_modules/monaco-editor/esm/vs/editor/common/standalone/standaloneEnums.js');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const flush = () => new Promise((resolve) => setImmediate(resolve));

// ---- the editor component's enums, read from the package ----

function readEnums(names) {
  const text = fs.readFileSync(ENUMS_FILE, 'utf8');
  const out = {};
  for (const name of names) {
    out[name] = {};
    const re = new RegExp(name + '\\[' + name + '\\["(\\w+)"\\] = (\\d+)\\]', 'g');
    for (const m of text.matchAll(re)) out[name][m[1]] = Number(m[2]);
    assert.ok(Object.keys(out[name]).length > 1, `enum ${name} found in the editor package`);
  }
  return out;
}

const ENUMS = readEnums(['CompletionItemKind', 'MarkerSeverity', 'CompletionItemInsertTextRule', 'CompletionTriggerKind']);
const KIND = ENUMS.CompletionItemKind;
const SEVERITY = ENUMS.MarkerSeverity;
const TRIGGER = ENUMS.CompletionTriggerKind;
const SNIPPET = ENUMS.CompletionItemInsertTextRule.InsertAsSnippet;

// ---- fakes ----

function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    setTimeout: (fn, ms) => {
      seq += 1;
      timers.set(seq, { at: now + (ms || 0), fn });
      return seq;
    },
    clearTimeout: (id) => { timers.delete(id); },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
    count: () => timers.size,
  };
}

// The server's end of one socket: the test opens, answers and closes it.
function socketClass(log) {
  return class FakeSocket {
    constructor(url) {
      if (log.refuse) throw new Error('refused');
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      this.closeCalls = 0;
      log.sockets.push(this);
    }

    send(frame) {
      assert.equal(typeof frame, 'string', 'one text frame per message');
      assert.equal(this.readyState, 1, 'sent only while open');
      this.sent.push(JSON.parse(frame));
    }

    close() {
      this.closeCalls += 1;
      this.readyState = 2;
    }

    accept() {
      this.readyState = 1;
      if (this.onopen) this.onopen({});
    }

    push(msg) {
      if (this.onmessage) this.onmessage({ data: typeof msg === 'string' ? msg : JSON.stringify(msg) });
    }

    drop(reason) {
      this.readyState = 3;
      if (this.onclose) this.onclose({ code: 1006, reason: reason || '' });
    }

    fail() {
      if (this.onerror) this.onerror({});
    }

    take() {
      const out = this.sent;
      this.sent = [];
      return out;
    }
  };
}

function fakeMonaco() {
  const markers = [];
  const providers = [];
  const register = (kind) => (mode, provider) => {
    const p = { kind, mode, provider, disposed: false };
    providers.push(p);
    return { dispose: () => { p.disposed = true; } };
  };
  return {
    markers,
    providers,
    MarkerSeverity: SEVERITY,
    editor: { setModelMarkers: (model, owner, list) => markers.push({ model, owner, list: plain(list) }) },
    languages: {
      CompletionItemKind: KIND,
      CompletionItemInsertTextRule: ENUMS.CompletionItemInsertTextRule,
      CompletionTriggerKind: TRIGGER,
      registerCompletionItemProvider: register('completion'),
      registerHoverProvider: register('hover'),
      registerSignatureHelpProvider: register('signature'),
      registerDocumentFormattingEditProvider: register('formatting'),
    },
  };
}

function fakeModel(text) {
  const listeners = new Set();
  return {
    text,
    getValue() { return this.text; },
    setValue(t) {
      this.text = t;
      for (const fn of Array.from(listeners)) fn({});
    },
    onDidChangeContent(fn) {
      listeners.add(fn);
      return { dispose: () => listeners.delete(fn) };
    },
    listenerCount: () => listeners.size,
    getWordUntilPosition(pos) {
      const line = this.text.split('\n')[pos.lineNumber - 1] || '';
      const word = /\w*$/.exec(line.slice(0, pos.column - 1))[0];
      return { word, startColumn: pos.column - word.length, endColumn: pos.column };
    },
  };
}

// ---- harness of one client ----

const PYTHON = { id: 'python', editor_mode: 'python', lsp: 'pyright', lsp_options: '{}' };
const ALL_CAPS = {
  completionProvider: { triggerCharacters: ['.'] },
  hoverProvider: true,
  signatureHelpProvider: { triggerCharacters: ['('] },
  documentFormattingProvider: true,
};

function newContext(extra = {}) {
  const clock = fakeClock();
  const log = { sockets: [], refuse: false };
  const ctx = vm.createContext({ WebSocket: socketClass(log), setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, ...extra });
  ctx.window = ctx;
  vm.runInContext(SCRIPT, ctx, { filename: 'lsp.js' });
  return { ctx, clock, log };
}

function setup({ language = PYTHON, url = 'wss://quarn.test/ws', refuse = false } = {}) {
  const { ctx, clock, log } = newContext();
  log.refuse = refuse;
  const monaco = fakeMonaco();
  const reports = [];
  const client = new ctx.QuarnLsp.LspClient(monaco, {
    url, language, onStatus: (state, detail) => reports.push(detail === undefined ? [state] : [state, detail]),
  });
  const models = {};
  return {
    ctx, clock, log, monaco, reports, client, models,
    get socket() { return log.sockets[log.sockets.length - 1]; },
    open(name, text) {
      models[name] = fakeModel(text);
      client.open(name, models[name]);
      return models[name];
    },
    provider(kind) {
      const found = monaco.providers.filter((p) => p.kind === kind && !p.disposed);
      assert.equal(found.length, 1, `one ${kind} provider`);
      return found[0].provider;
    },
  };
}

// Started, accepted and initialised with the given capabilities; the sent messages are cleared.
async function connected(opts = {}, capabilities = ALL_CAPS, docs = []) {
  const h = setup(opts);
  for (const [name, text] of docs) h.open(name, text);
  h.client.start();
  h.socket.accept();
  const [init] = h.socket.take();
  h.socket.push({ jsonrpc: '2.0', id: init.id, result: { capabilities } });
  await flush();
  h.socket.take();
  return h;
}

// Calls a provider, answers the one request it sent (unless reply is undefined) and gives back
// the request and the provider's answer.
async function roundTrip(h, call, reply) {
  const pending = call();
  const sent = h.socket.take();
  const requests = sent.filter((m) => m.id !== undefined);
  assert.equal(requests.length, reply === undefined ? requests.length : 1, 'one request');
  const req = requests[0];
  if (reply !== undefined) h.socket.push(Object.assign({ jsonrpc: '2.0', id: req.id }, reply));
  return { req, result: plain(await pending) };
}

const pos = (lineNumber, column) => ({ lineNumber, column });

// ---- the client ----

test('endpoint address and nothing before start', async (t) => {
  const cases = [
    ['wss://quarn.test/ws', 'python', 'wss://quarn.test/ws/lsp/python'],
    ['wss://quarn.test/ws/', 'python', 'wss://quarn.test/ws/lsp/python'],
    ['wss://quarn.test/ws//', 'rust', 'wss://quarn.test/ws//lsp/rust'],
    ['ws://127.0.0.1:8080', 'go', 'ws://127.0.0.1:8080/lsp/go'],
  ];
  for (const [url, id, want] of cases) {
    await t.test(`${url} for ${id}`, () => {
      const h = setup({ url, language: { ...PYTHON, id } });
      h.open('main.py', 'x');
      assert.equal(h.client.url, want);
      assert.equal(h.log.sockets.length, 0, 'no socket before start');
      assert.deepEqual(h.reports, []);
      h.client.start();
      assert.deepEqual(h.log.sockets.map((s) => s.url), [want]);
      h.client.start();
      assert.equal(h.log.sockets.length, 1, 'a second start opens nothing');
    });
  }
});

test('status reports', async (t) => {
  const SYNTAX = (() => { try { JSON.parse('{bad'); } catch (e) { return e.message; } return ''; })();
  const init = (h) => h.socket.take().find((m) => m.method === 'initialize');
  const cases = [
    ['the socket cannot be made', { refuse: true }, async () => {}, [['connecting'], ['off', 'unavailable']]],
    ['an error event, then a close without reason', {}, async (h) => { h.socket.fail(); h.socket.drop(''); },
      [['connecting'], ['off', 'unavailable'], ['off', 'disconnected']]],
    ['handshake done, then the server closes with a reason', {}, async (h) => {
      h.socket.accept();
      h.socket.push({ jsonrpc: '2.0', id: init(h).id, result: {} });
      await flush();
      h.socket.drop('idle timeout');
    }, [['connecting'], ['on'], ['off', 'idle timeout']]],
    ['an error answer with a message', {}, async (h) => {
      h.socket.accept();
      h.socket.push({ jsonrpc: '2.0', id: init(h).id, error: { code: -32603, message: 'no pyright here' } });
      await flush();
    }, [['connecting'], ['off', 'handshake failed: no pyright here']]],
    ['an error answer with a code only', {}, async (h) => {
      h.socket.accept();
      h.socket.push({ jsonrpc: '2.0', id: init(h).id, error: { code: -32002 } });
      await flush();
    }, [['connecting'], ['off', 'handshake failed: -32002']]],
    ['an error answer that is a text', {}, async (h) => {
      h.socket.accept();
      h.socket.push({ jsonrpc: '2.0', id: init(h).id, error: 'broken' });
      await flush();
    }, [['connecting'], ['off', 'handshake failed: broken']]],
    ['no answer after 14999 ms', {}, async (h) => { h.socket.accept(); h.clock.advance(14999); await flush(); },
      [['connecting']]],
    ['no answer after 15000 ms', {}, async (h) => { h.socket.accept(); h.clock.advance(15000); await flush(); },
      [['connecting'], ['off', 'handshake failed: timeout']]],
    ['the socket closes before the answer', {}, async (h) => { h.socket.accept(); h.socket.drop(''); await flush(); },
      [['connecting'], ['off', 'disconnected'], ['off', 'handshake failed: closed']]],
    // A server's error is any JSON value; nothing in it may throw while it becomes the reason.
    ['an error whose message is no text and would not turn into one', {}, async (h) => {
      h.socket.accept();
      h.socket.push({ jsonrpc: '2.0', id: init(h).id, error: { code: -32603, message: { toString: 1 } } });
      await flush();
    }, [['connecting'], ['off', 'handshake failed: -32603']]],
    ['an error with neither a text message nor a code', {}, async (h) => {
      h.socket.accept();
      h.socket.push({ jsonrpc: '2.0', id: init(h).id, error: { message: ['no'], toString: 1 } });
      await flush();
    }, [['connecting'], ['off', 'handshake failed: {"message":["no"],"toString":1}']]],
    ['options that are no JSON', { language: { ...PYTHON, lsp_options: '{bad' } }, async (h) => {
      h.socket.accept();
      assert.deepEqual(h.socket.take(), [], 'nothing is sent');
      await flush();
    }, [['connecting'], ['off', 'handshake failed: ' + SYNTAX]]],
    ['a stopped client reports nothing more', {}, async (h) => {
      h.client.stop();
      h.socket.accept();
      h.socket.drop('gone');
      h.client.start();
      assert.equal(h.log.sockets.length, 1, 'a stopped client is not started again');
      await flush();
    }, [['connecting']]],
  ];
  for (const [name, opts, act, want] of cases) {
    await t.test(name, async () => {
      const h = setup(opts);
      h.client.start();
      await act(h);
      assert.deepEqual(h.reports, want);
    });
  }
});

test('handshake: initialize, initialized, the documents opened before, on', async (t) => {
  const h = setup();
  const main = h.open('main.py', 'import os\n');
  h.open('lib/util.py', 'X = 1\n');
  h.client.start();
  assert.deepEqual(h.socket.sent, [], 'nothing is sent while connecting');
  h.socket.accept();
  const sent = h.socket.take();
  assert.deepEqual(sent, [{
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: {
      processId: null,
      rootUri: 'file:///work',
      workspaceFolders: [{ uri: 'file:///work', name: 'work' }],
      initializationOptions: {},
      capabilities: {
        textDocument: {
          synchronization: { didSave: false, dynamicRegistration: false },
          completion: {
            completionItem: { snippetSupport: true, documentationFormat: ['markdown', 'plaintext'], insertReplaceSupport: true },
            contextSupport: true,
          },
          hover: { contentFormat: ['markdown', 'plaintext'] },
          signatureHelp: {
            signatureInformation: { documentationFormat: ['markdown', 'plaintext'], parameterInformation: { labelOffsetSupport: true } },
          },
          publishDiagnostics: { relatedInformation: false },
        },
        workspace: { workspaceFolders: true, configuration: false },
      },
    },
  }]);

  // An edit before the handshake raises the version but is not sent: the server has no document yet.
  main.setValue('import sys\n');
  h.clock.advance(150);
  assert.deepEqual(h.socket.take(), []);

  h.socket.push({ jsonrpc: '2.0', id: 1, result: { capabilities: { hoverProvider: true } } });
  await flush();
  assert.deepEqual(h.socket.take(), [
    { jsonrpc: '2.0', method: 'initialized', params: {} },
    { jsonrpc: '2.0', method: 'textDocument/didOpen',
      params: { textDocument: { uri: 'file:///work/main.py', languageId: 'python', version: 2, text: 'import sys\n' } } },
    { jsonrpc: '2.0', method: 'textDocument/didOpen',
      params: { textDocument: { uri: 'file:///work/lib/util.py', languageId: 'python', version: 1, text: 'X = 1\n' } } },
  ]);
  assert.deepEqual(h.reports, [['connecting'], ['on']]);
  assert.equal(h.client.ready, true);
  assert.deepEqual(plain(h.client.capabilities), { hoverProvider: true });

  await t.test('initialization options come from lsp_options', async (tt) => {
    const cases = [['{}', {}], ['', {}], [null, {}], ['{"cargo":{"sysroot":"discover"},"checkOnSave":false}',
      { cargo: { sysroot: 'discover' }, checkOnSave: false }]];
    for (const [options, want] of cases) {
      await tt.test(JSON.stringify(options), () => {
        const c = setup({ language: { ...PYTHON, lsp_options: options } });
        c.client.start();
        c.socket.accept();
        assert.deepEqual(c.socket.take()[0].params.initializationOptions, want);
      });
    }
  });

  await t.test('an answer without capabilities registers nothing', async () => {
    const c = await connected({}, null);
    assert.deepEqual(plain(c.client.capabilities), {});
    assert.deepEqual(c.monaco.providers, []);
    assert.deepEqual(c.reports, [['connecting'], ['on']]);
  });
});

test('messages from the server', async (t) => {
  const NOT_SUPPORTED = { code: -32601, message: 'not supported by the Quarn client' };
  const cases = [
    ['configuration with three items', { id: 7, method: 'workspace/configuration', params: { items: [{}, { section: 'python' }, {}] } },
      [{ jsonrpc: '2.0', id: 7, result: [null, null, null] }]],
    ['configuration without items', { id: 8, method: 'workspace/configuration', params: {} },
      [{ jsonrpc: '2.0', id: 8, result: [] }]],
    ...['client/registerCapability', 'client/unregisterCapability', 'workspace/semanticTokens/refresh',
      'workspace/inlayHint/refresh', 'workspace/codeLens/refresh', 'window/workDoneProgress/create'].map((method) => [
      method, { id: 'k-1', method, params: {} }, [{ jsonrpc: '2.0', id: 'k-1', result: null }]]),
    ['an unlisted request', { id: 9, method: 'workspace/applyEdit', params: { edit: {} } },
      [{ jsonrpc: '2.0', id: 9, error: NOT_SUPPORTED }]],
    ['an unlisted request with id 0', { id: 0, method: 'window/showDocument', params: {} },
      [{ jsonrpc: '2.0', id: 0, error: NOT_SUPPORTED }]],
    ['logMessage', { method: 'window/logMessage', params: { type: 3, message: 'hi' } }, []],
    ['showMessage', { method: 'window/showMessage', params: { type: 1, message: 'hi' } }, []],
    ['another notification', { method: '$/progress', params: { token: 1 } }, []],
    ['an answer to no pending request', { id: 99, result: { ok: true } }, []],
    ['a frame that is no JSON', 'Content-Length: 2\r\n\r\n{', []],
    ['a frame that is no object', '[1,2]', []],
  ];
  const h = await connected();
  for (const [name, msg, want] of cases) {
    await t.test(name, () => {
      h.socket.push(typeof msg === 'string' ? msg : { jsonrpc: '2.0', ...msg });
      assert.deepEqual(h.socket.take(), want);
      assert.deepEqual(h.reports, [['connecting'], ['on']]);
    });
  }
});

test('requests are matched by id, in any order', async () => {
  const h = await connected({}, ALL_CAPS, [['main.py', 'print(1)\n']]);
  const hover = h.provider('hover');
  const first = hover.provideHover(h.models['main.py'], pos(1, 2));
  const second = hover.provideHover(h.models['main.py'], pos(1, 4));
  const [a, b] = h.socket.take();
  assert.deepEqual([a.id, b.id], [2, 3], 'ids count on from the handshake');
  assert.deepEqual(a.params.position, { line: 0, character: 1 });
  h.socket.push({ jsonrpc: '2.0', id: b.id, result: { contents: 'second' } });
  h.socket.push({ jsonrpc: '2.0', id: a.id, result: { contents: 'first' } });
  assert.deepEqual(plain(await first), { contents: [{ value: 'first' }] });
  assert.deepEqual(plain(await second), { contents: [{ value: 'second' }] });
  assert.equal(h.clock.count(), 0, 'answered requests leave no timer');
});

test('a failed request gives the editor an empty answer', async (t) => {
  const providers = [
    ['completion', (p, m) => p.provideCompletionItems(m, pos(1, 3), { triggerKind: TRIGGER.Invoke }), { suggestions: [] }],
    ['hover', (p, m) => p.provideHover(m, pos(1, 3)), null],
    ['signature', (p, m) => p.provideSignatureHelp(m, pos(1, 3)), null],
    ['formatting', (p, m) => p.provideDocumentFormattingEdits(m, { tabSize: 4, insertSpaces: true }), []],
  ];
  // Each failure returns whether a request was sent.
  const failures = [
    ['an error answer', (h) => { const [r] = h.socket.take(); h.socket.push({ jsonrpc: '2.0', id: r.id, error: { code: -32603, message: 'x' } }); return true; }],
    ['no answer in 15000 ms', (h) => { h.socket.take(); h.clock.advance(15000); return true; }],
    ['the socket closes', (h) => { h.socket.take(); h.socket.drop('bye'); return true; }],
    ['a model that is not open', null],
    ['a client that is no longer ready', 'drop-first'],
  ];
  for (const [kind, call, empty] of providers) {
    for (const [why, fail] of failures) {
      await t.test(`${kind}: ${why}`, async () => {
        const h = await connected({}, ALL_CAPS, [['main.py', 'print(1)\n']]);
        const p = h.provider(kind);
        if (fail === null) {
          const got = await call(p, fakeModel('other'));
          assert.deepEqual(plain(got), empty);
          assert.deepEqual(h.socket.take(), [], 'nothing is asked');
          return;
        }
        if (fail === 'drop-first') {
          h.socket.drop('');
          const got = await call(p, h.models['main.py']);
          assert.deepEqual(plain(got), empty);
          return;
        }
        const pending = call(p, h.models['main.py']);
        fail(h);
        assert.deepEqual(plain(await pending), empty);
      });
    }
  }
});

test('document changes: the full text once the edits pause for 150 ms', async (t) => {
  const cases = [
    ['three edits within 150 ms', [[0, 'a'], [50, 'ab'], [90, 'abc']], [[2, 'abc']]],
    ['two edits 200 ms apart', [[0, 'a'], [200, 'ab']], [[2, 'a'], [3, 'ab']]],
    ['an edit exactly 150 ms after another', [[0, 'a'], [150, 'ab']], [[2, 'a'], [3, 'ab']]],
  ];
  for (const [name, edits, want] of cases) {
    await t.test(name, async () => {
      const h = await connected({}, ALL_CAPS, [['lib/util.py', '']]);
      const model = h.models['lib/util.py'];
      const got = [];
      let at = 0;
      for (const [when, text] of edits) {
        h.clock.advance(when - at);
        at = when;
        for (const m of h.socket.take()) got.push(m);
        model.setValue(text);
      }
      h.clock.advance(149);
      for (const m of h.socket.take()) got.push(m);
      assert.equal(got.length, want.length - 1, 'the last change waits the full 150 ms');
      h.clock.advance(1);
      for (const m of h.socket.take()) got.push(m);
      assert.deepEqual(got, want.map(([version, text]) => ({
        jsonrpc: '2.0', method: 'textDocument/didChange',
        params: { textDocument: { uri: 'file:///work/lib/util.py', version }, contentChanges: [{ text }] },
      })));
    });
  }
});

test('documents: open and close', async (t) => {
  await t.test('open once ready is announced at once, a second open of the name is nothing', async () => {
    const h = await connected({ language: { ...PYTHON, id: 'bash', editor_mode: 'shell' } });
    h.open('run.sh', 'echo hi\n');
    h.client.open('run.sh', fakeModel('other'));
    assert.deepEqual(h.socket.take(), [{ jsonrpc: '2.0', method: 'textDocument/didOpen',
      params: { textDocument: { uri: 'file:///work/run.sh', languageId: 'shell', version: 1, text: 'echo hi\n' } } }]);
  });

  await t.test('close sends didClose, cancels the timer, removes the listener and the markers', async () => {
    const h = await connected({}, ALL_CAPS, [['main.py', 'x = 1\n']]);
    const model = h.models['main.py'];
    model.setValue('x = 2\n');
    h.client.close('main.py');
    h.clock.advance(1000);
    assert.deepEqual(h.socket.take(), [{ jsonrpc: '2.0', method: 'textDocument/didClose',
      params: { textDocument: { uri: 'file:///work/main.py' } } }]);
    assert.equal(model.listenerCount(), 0);
    assert.deepEqual(h.monaco.markers.map((m) => [m.model === model, m.owner, m.list]), [[true, 'lsp', []]]);
    h.client.close('main.py');
    h.client.close('never.py');
    assert.deepEqual(h.socket.take(), [], 'closing what is not open sends nothing');
    h.socket.push({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics',
      params: { uri: 'file:///work/main.py', diagnostics: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 1 } }, message: 'late' }] } });
    assert.equal(h.monaco.markers.length, 1, 'a closed document takes no more markers');
  });

  await t.test('close before the handshake sends nothing', async () => {
    const h = setup();
    const model = h.open('main.py', '');
    h.client.start();
    h.socket.accept();
    h.socket.take();
    h.client.close('main.py');
    assert.deepEqual(h.socket.take(), []);
    assert.equal(model.listenerCount(), 0);
  });
});

test('diagnostics become markers', async (t) => {
  const range = { start: { line: 2, character: 4 }, end: { line: 3, character: 0 } };
  const at = { startLineNumber: 3, startColumn: 5, endLineNumber: 4, endColumn: 1 };
  const cases = [
    ['severity 1', { severity: 1, message: 'e' }, { severity: SEVERITY.Error, message: 'e', source: 'pyright' }],
    ['severity 2', { severity: 2, message: 'w' }, { severity: SEVERITY.Warning, message: 'w', source: 'pyright' }],
    ['severity 3', { severity: 3, message: 'i' }, { severity: SEVERITY.Info, message: 'i', source: 'pyright' }],
    ['severity 4', { severity: 4, message: 'h' }, { severity: SEVERITY.Hint, message: 'h', source: 'pyright' }],
    ['severity 5', { severity: 5, message: 'x' }, { severity: SEVERITY.Info, message: 'x', source: 'pyright' }],
    ['no severity', { message: 'x' }, { severity: SEVERITY.Info, message: 'x', source: 'pyright' }],
    ['own source and a numeric code', { severity: 1, message: 'm', source: 'Pylance', code: 42 },
      { severity: SEVERITY.Error, message: 'm', source: 'Pylance', code: '42' }],
    ['a text code', { severity: 2, message: 'm', code: 'reportMissingImports' },
      { severity: SEVERITY.Warning, message: 'm', source: 'pyright', code: 'reportMissingImports' }],
  ];
  for (const [name, diag, want] of cases) {
    await t.test(name, async () => {
      const h = await connected({}, ALL_CAPS, [['main.py', ''], ['lib/util.py', '']]);
      h.socket.push({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics',
        params: { uri: 'file:///work/lib/util.py', diagnostics: [{ range, ...diag }] } });
      assert.equal(h.monaco.markers.length, 1);
      const [m] = h.monaco.markers;
      assert.equal(m.model, h.models['lib/util.py']);
      assert.equal(m.owner, 'lsp');
      assert.deepEqual(m.list, [{ ...want, ...at }]);
    });
  }

  await t.test('a new list replaces the markers; files not open are dropped', async () => {
    const h = await connected({}, ALL_CAPS, [['main.py', '']]);
    const publish = (uri, diagnostics) => h.socket.push({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri, diagnostics } });
    publish('file:///work/main.py', [{ range, message: 'a' }, { range, message: 'b', severity: 1 }]);
    publish('file:///work/main.py', []);
    publish('file:///work/other.py', [{ range, message: 'c' }]);
    publish('file:///elsewhere/main.py', [{ range, message: 'd' }]);
    publish('file:///work/main.pyc', [{ range, message: 'e' }]);
    assert.deepEqual(h.monaco.markers.map((m) => m.list.map((x) => x.message)), [['a', 'b'], []]);
  });
});

test('completion', async (t) => {
  const wordAt = { startLineNumber: 2, startColumn: 4, endLineNumber: 2, endColumn: 8 };
  const TEXT = 'import os\nos.pat\n';
  const edit = { start: { line: 1, character: 3 }, end: { line: 1, character: 6 } };
  const editAt = { startLineNumber: 2, startColumn: 4, endLineNumber: 2, endColumn: 7 };
  const other = { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } };
  const otherAt = { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1 };
  const ask = async (h, answer, position = pos(2, 8), context = { triggerKind: TRIGGER.Invoke }) => {
    const p = h.provider('completion');
    return roundTrip(h, () => p.provideCompletionItems(h.models['main.py'], position, context), { result: answer });
  };
  const fresh = () => connected({}, ALL_CAPS, [['main.py', 'import os\nos.path\n']]);

  await t.test('kinds by name', async (tt) => {
    const names = ['Text', 'Method', 'Function', 'Constructor', 'Field', 'Variable', 'Class', 'Interface', 'Module',
      'Property', 'Unit', 'Value', 'Enum', 'Keyword', 'Snippet', 'Color', 'File', 'Reference', 'Folder',
      'EnumMember', 'Constant', 'Struct', 'Event', 'Operator', 'TypeParameter'];
    const cases = [...names.map((n, i) => [i + 1, n]), [0, 'Text'], [26, 'Text'], [undefined, 'Text'], ['3', 'Text'], [2.5, 'Text']];
    const h = await fresh();
    const { result } = await ask(h, cases.map(([kind], i) => ({ label: 'k' + i, kind })));
    for (const [i, [kind, name]] of cases.entries()) {
      await tt.test(`${kind} is ${name}`, () => assert.equal(result.suggestions[i].kind, KIND[name]));
    }
  });

  await t.test('items', async (tt) => {
    const cases = [
      ['label only: inserted over the word before the cursor', { label: 'path' },
        { label: 'path', kind: KIND.Text, insertText: 'path', range: wordAt }],
      ['a label object', { label: { label: 'join', detail: '(a, b)' }, kind: 3 },
        { label: 'join', kind: KIND.Function, insertText: 'join', range: wordAt }],
      ['insertText', { label: 'path', insertText: 'path()' },
        { label: 'path', kind: KIND.Text, insertText: 'path()', range: wordAt }],
      ['a textEdit with a range wins over insertText', { label: 'path', insertText: 'no', textEdit: { range: edit, newText: 'path' } },
        { label: 'path', kind: KIND.Text, insertText: 'path', range: editAt }],
      ['an insert-replace edit uses replace', { label: 'p', textEdit: { insert: other, replace: edit, newText: 'pathsep' } },
        { label: 'p', kind: KIND.Text, insertText: 'pathsep', range: editAt }],
      ['an edit with insert only', { label: 'p', textEdit: { insert: other, newText: 'x' } },
        { label: 'p', kind: KIND.Text, insertText: 'x', range: otherAt }],
      ['a snippet', { label: 'def', insertText: 'def ${1:name}():', insertTextFormat: 2 },
        { label: 'def', kind: KIND.Text, insertText: 'def ${1:name}():', range: wordAt, insertTextRules: SNIPPET }],
      ['plain text format is no snippet', { label: 'x', insertTextFormat: 1 },
        { label: 'x', kind: KIND.Text, insertText: 'x', range: wordAt }],
      ['detail, sort and filter texts, text documentation', { label: 'a', detail: 'str', sortText: '01', filterText: 'aa', documentation: 'doc' },
        { label: 'a', kind: KIND.Text, insertText: 'a', range: wordAt, detail: 'str', sortText: '01', filterText: 'aa', documentation: 'doc' }],
      ['markdown documentation', { label: 'a', documentation: { kind: 'markdown', value: '**b**' } },
        { label: 'a', kind: KIND.Text, insertText: 'a', range: wordAt, documentation: { value: '**b**' } }],
      ['plaintext documentation', { label: 'a', documentation: { kind: 'plaintext', value: '*b*' } },
        { label: 'a', kind: KIND.Text, insertText: 'a', range: wordAt, documentation: '*b*' }],
      ['additional edits', { label: 'a', additionalTextEdits: [{ range: other, newText: 'import a\n' }] },
        { label: 'a', kind: KIND.Text, insertText: 'a', range: wordAt, additionalTextEdits: [{ range: otherAt, text: 'import a\n' }] }],
    ];
    const h = await fresh();
    const { result } = await ask(h, cases.map((c) => c[1]));
    for (const [i, [name, , want]] of cases.entries()) {
      await tt.test(name, () => assert.deepEqual(result.suggestions[i], want));
    }
  });

  await t.test('answer forms', async (tt) => {
    const many = Array.from({ length: 500 }, (_, i) => ({ label: 'n' + i }));
    const cases = [
      ['an array of 500 items gives the first 200', many, 200, false],
      ['a list of 500, incomplete', { isIncomplete: true, items: many }, 200, true],
      ['a complete list', { isIncomplete: false, items: many.slice(0, 3) }, 3, false],
      ['null', null, 0, false],
    ];
    for (const [name, answer, count, incomplete] of cases) {
      await tt.test(name, async () => {
        const h = await fresh();
        const { result } = await ask(h, answer);
        assert.equal(result.suggestions.length, count);
        assert.deepEqual(result.suggestions.map((s) => s.label), many.slice(0, count).map((m) => m.label));
        assert.equal(!!result.incomplete, incomplete);
      });
    }
  });

  await t.test('the request', async (tt) => {
    const cases = [
      ['invoked', { triggerKind: TRIGGER.Invoke }, { triggerKind: 1 }],
      ['typed a trigger character', { triggerKind: TRIGGER.TriggerCharacter, triggerCharacter: '.' }, { triggerKind: 2, triggerCharacter: '.' }],
      ['asked again for an incomplete list', { triggerKind: TRIGGER.TriggerForIncompleteCompletions }, { triggerKind: 1 }],
    ];
    for (const [name, context, want] of cases) {
      await tt.test(name, async () => {
        const h = await fresh();
        const { req } = await ask(h, [], pos(2, 4), context);
        assert.deepEqual(req, { jsonrpc: '2.0', id: req.id, method: 'textDocument/completion',
          params: { textDocument: { uri: 'file:///work/main.py' }, position: { line: 1, character: 3 }, context: want } });
      });
    }
  });

  await t.test('trigger characters', async (tt) => {
    const cases = [[{ triggerCharacters: ['.', ':'] }, ['.', ':']], [{}, []], [true, []]];
    for (const [cap, want] of cases) {
      await tt.test(JSON.stringify(cap), async () => {
        const h = await connected({}, { completionProvider: cap });
        assert.deepEqual(plain(h.provider('completion').triggerCharacters), want);
      });
    }
  });

  // The word before the cursor of a real line: "os.pat" with the cursor after "pat".
  await t.test('the word range follows the text', async () => {
    const h = await connected({}, ALL_CAPS, [['main.py', TEXT]]);
    const { result } = await ask(h, [{ label: 'path' }], pos(2, 7));
    assert.deepEqual(result.suggestions[0].range, { startLineNumber: 2, startColumn: 4, endLineNumber: 2, endColumn: 7 });
  });
});

test('hover', async (t) => {
  const r = { start: { line: 0, character: 1 }, end: { line: 0, character: 4 } };
  const cases = [
    ['a text', { contents: 'int' }, { contents: [{ value: 'int' }] }],
    ['a code object', { contents: { language: 'python', value: 'def f(): ...' } },
      { contents: [{ value: '```python\ndef f(): ...\n```' }] }],
    ['plaintext', { contents: { kind: 'plaintext', value: 'a < b' } }, { contents: [{ value: '```\na < b\n```' }] }],
    ['markdown', { contents: { kind: 'markdown', value: '**x**' } }, { contents: [{ value: '**x**' }] }],
    ['an array in order', { contents: ['one', { language: 'c', value: 'int x;' }, 'three'] },
      { contents: [{ value: 'one' }, { value: '```c\nint x;\n```' }, { value: 'three' }] }],
    ['with a range', { contents: 'x', range: r },
      { contents: [{ value: 'x' }], range: { startLineNumber: 1, startColumn: 2, endLineNumber: 1, endColumn: 5 } }],
    ['no answer', null, null],
    ['no contents', { range: r }, null],
  ];
  for (const [name, answer, want] of cases) {
    await t.test(name, async () => {
      const h = await connected({}, ALL_CAPS, [['main.py', 'abc']]);
      const p = h.provider('hover');
      const { req, result } = await roundTrip(h, () => p.provideHover(h.models['main.py'], pos(1, 3)), { result: answer });
      assert.deepEqual(req.params, { textDocument: { uri: 'file:///work/main.py' }, position: { line: 0, character: 2 } });
      assert.equal(req.method, 'textDocument/hover');
      assert.deepEqual(result, want);
    });
  }
});

test('signature help', async (t) => {
  await t.test('trigger characters', async (tt) => {
    const cases = [
      [true, ['(', ','], []],
      [{ triggerCharacters: ['(', '<'], retriggerCharacters: [','] }, ['(', '<'], [',']],
      [{ retriggerCharacters: [')'] }, ['(', ','], [')']],
    ];
    for (const [cap, triggers, retriggers] of cases) {
      await tt.test(JSON.stringify(cap), async () => {
        const h = await connected({}, { signatureHelpProvider: cap });
        const p = h.provider('signature');
        assert.deepEqual(plain(p.signatureHelpTriggerCharacters), triggers);
        assert.deepEqual(plain(p.signatureHelpRetriggerCharacters), retriggers);
      });
    }
  });

  const sig = {
    label: 'f(a, b)', documentation: { kind: 'markdown', value: 'Adds.' },
    parameters: [{ label: 'a', documentation: 'first' }, { label: [5, 6] }], activeParameter: 1,
  };
  const cases = [
    ['with active signature and parameter', { signatures: [sig, { label: 'g()' }], activeSignature: 1, activeParameter: 0 }, {
      signatures: [
        { label: 'f(a, b)', documentation: { value: 'Adds.' }, parameters: [{ label: 'a', documentation: 'first' }, { label: [5, 6] }], activeParameter: 1 },
        { label: 'g()', parameters: [] },
      ],
      activeSignature: 1, activeParameter: 0,
    }],
    ['without them', { signatures: [{ label: 'h(x)', parameters: [{ label: 'x' }] }] },
      { signatures: [{ label: 'h(x)', parameters: [{ label: 'x' }] }], activeSignature: 0, activeParameter: 0 }],
    ['no signatures', { signatures: [] }, null],
    ['no answer', null, null],
  ];
  for (const [name, answer, want] of cases) {
    await t.test(name, async () => {
      const h = await connected({}, ALL_CAPS, [['main.py', 'f(1, 2)']]);
      const p = h.provider('signature');
      const { req, result } = await roundTrip(h, () => p.provideSignatureHelp(h.models['main.py'], pos(1, 6)), { result: answer });
      assert.equal(req.method, 'textDocument/signatureHelp');
      assert.deepEqual(req.params, { textDocument: { uri: 'file:///work/main.py' }, position: { line: 0, character: 5 } });
      assert.deepEqual(result === null ? null : result.value, want);
    });
  }
});

test('formatting', async () => {
  const h = await connected({}, ALL_CAPS, [['main.py', 'x=1\ny=2\n']]);
  const p = h.provider('formatting');
  const edits = [
    { range: { start: { line: 0, character: 1 }, end: { line: 0, character: 2 } }, newText: ' = ' },
    { range: { start: { line: 1, character: 0 }, end: { line: 2, character: 0 } }, newText: 'y = 2\n' },
  ];
  const { req, result } = await roundTrip(h, () => p.provideDocumentFormattingEdits(h.models['main.py'], { tabSize: 2, insertSpaces: false }), { result: edits });
  assert.deepEqual(req, { jsonrpc: '2.0', id: req.id, method: 'textDocument/formatting',
    params: { textDocument: { uri: 'file:///work/main.py' }, options: { tabSize: 2, insertSpaces: false } } });
  assert.deepEqual(result, [
    { range: { startLineNumber: 1, startColumn: 2, endLineNumber: 1, endColumn: 3 }, text: ' = ' },
    { range: { startLineNumber: 2, startColumn: 1, endLineNumber: 3, endColumn: 1 }, text: 'y = 2\n' },
  ]);
});

// Whatever a server sends, the handlers skip what is malformed, keep the rest and never throw.
test('malformed parts of messages are skipped', async (t) => {
  const good = { start: { line: 0, character: 1 }, end: { line: 0, character: 2 } };
  const goodAt = { startLineNumber: 1, startColumn: 2, endLineNumber: 1, endColumn: 3 };
  const open = { start: { line: 0, character: 0 }, end: null };
  const fresh = () => connected({}, ALL_CAPS, [['main.py', 'ab\n']]);

  await t.test('diagnostics: the bad entries go, the batch stays', async () => {
    const h = await fresh();
    h.socket.push({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: 'file:///work/main.py', diagnostics: [
      null, 'text', { message: 'no range' }, { range: { start: null, end: good.end }, message: 'start null' },
      { range: { start: { line: -1, character: 0 }, end: good.end }, message: 'negative line' },
      { range: { start: { line: 0.5, character: 0 }, end: good.end }, message: 'fractional line' },
      { range: good, message: { text: 'no' } },
      { range: good, message: 'kept', code: { toString: 1 }, source: { toString: 1 } },
      { range: good, message: 'kept too', code: 7, severity: 1 },
    ] } });
    assert.deepEqual(h.monaco.markers.map((m) => m.list), [[
      { severity: SEVERITY.Info, message: 'kept', source: 'pyright', ...goodAt },
      { severity: SEVERITY.Error, message: 'kept too', source: 'pyright', code: '7', ...goodAt },
    ]]);
    // The socket's handler is still whole: the next list replaces the markers.
    h.socket.push({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: 'file:///work/main.py', diagnostics: [] } });
    assert.deepEqual(h.monaco.markers.map((m) => m.list.length), [2, 0]);
  });

  const cases = [
    ['formatting [null] gives no edits', 'formatting', [null], []],
    ['formatting keeps the edits that have a range and a text', 'formatting',
      [{ range: null, newText: 'x' }, { range: good, newText: 5 }, { range: open, newText: 'y' }, { range: good, newText: 'kept' }],
      [{ range: goodAt, text: 'kept' }]],
    ['a hover whose range end is null keeps its contents', 'hover', { contents: 'int', range: open }, { contents: [{ value: 'int' }] }],
    ['a hover of null parts and a code block whose language is no text', 'hover',
      { contents: [null, 3, { language: { toString: 1 }, value: 'v' }] }, { contents: [{ value: 'v' }] }],
    ['a hover of nothing readable', 'hover', { contents: [null] }, null],
    ['a null signature is left out', 'signature',
      { signatures: [null, { label: 5 }, { label: 'f(x)', parameters: [null, { label: { toString: 1 } }, { label: 'x' }, { label: [2, 3] }] }] },
      { signatures: [{ label: 'f(x)', parameters: [{ label: 'x' }, { label: [2, 3] }] }], activeSignature: 0, activeParameter: 0 }],
    ['only null signatures give no help', 'signature', { signatures: [null] }, null],
    ['completion: bad items go, a bad edit range falls back to the word', 'completion', [
      null, { label: null }, { label: { toString: 1 } },
      { label: 'a', textEdit: { range: null, newText: 'aa' }, detail: { toString: 1 } },
      { label: 'b', additionalTextEdits: [null, { range: open, newText: 'x' }, { range: good, newText: 'import b\n' }] },
    ], [
      { label: 'a', kind: KIND.Text, insertText: 'aa', range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 3 } },
      { label: 'b', kind: KIND.Text, insertText: 'b', range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 3 },
        additionalTextEdits: [{ range: goodAt, text: 'import b\n' }] },
    ]],
  ];
  const calls = {
    formatting: (p, m) => p.provideDocumentFormattingEdits(m, { tabSize: 4, insertSpaces: true }),
    hover: (p, m) => p.provideHover(m, pos(1, 2)),
    signature: (p, m) => p.provideSignatureHelp(m, pos(1, 2)),
    completion: (p, m) => p.provideCompletionItems(m, pos(1, 3), { triggerKind: TRIGGER.Invoke }),
  };
  for (const [name, kind, answer, want] of cases) {
    await t.test(name, async () => {
      const h = await fresh();
      const p = h.provider(kind);
      const { result } = await roundTrip(h, () => calls[kind](p, h.models['main.py']), { result: answer });
      const got = kind === 'signature' ? (result && result.value) : kind === 'completion' ? result.suggestions : result;
      assert.deepEqual(got === undefined ? null : got, want);
    });
  }
});

test('providers follow the announced capabilities', async (t) => {
  const cases = [
    ['none', {}, []],
    ['hover only', { hoverProvider: true }, ['hover']],
    ['false is not announced', { hoverProvider: false, documentFormattingProvider: false }, []],
    ['all four', ALL_CAPS, ['completion', 'hover', 'signature', 'formatting']],
    ['formatting and completion', { documentFormattingProvider: {}, completionProvider: {} }, ['completion', 'formatting']],
  ];
  for (const [name, caps, kinds] of cases) {
    await t.test(name, async () => {
      const h = await connected({ language: { ...PYTHON, id: 'bash', editor_mode: 'shell', lsp: 'bash-language-server' } }, caps);
      assert.deepEqual(h.monaco.providers.map((p) => [p.kind, p.mode]), kinds.map((k) => [k, 'shell']));
    });
  }
});

test('stop', async (t) => {
  const cases = [
    ['while open: shutdown, then close', async (h) => {
      h.socket.accept();
      const [init] = h.socket.take();
      h.socket.push({ jsonrpc: '2.0', id: init.id, result: { capabilities: ALL_CAPS } });
      await flush();
      h.socket.take();
    }, [{ jsonrpc: '2.0', method: 'shutdown', params: null }], 1],
    ['while connecting: close without a message', async () => {}, [], 1],
    ['after the socket closed: nothing', async (h) => { h.socket.drop(''); }, [], 0],
  ];
  for (const [name, before, sent, closes] of cases) {
    await t.test(name, async () => {
      const h = setup();
      const a = h.open('main.py', '');
      const b = h.open('lib/util.py', '');
      h.client.start();
      await before(h);
      const reportsBefore = h.reports.length;
      a.setValue('changed');
      h.client.stop();
      h.clock.advance(1000);
      assert.deepEqual(h.socket.take(), sent);
      assert.equal(h.socket.closeCalls, closes);
      assert.equal(a.listenerCount() + b.listenerCount(), 0, 'listeners removed');
      assert.deepEqual(h.monaco.markers.map((m) => [m.owner, m.list]), [['lsp', []], ['lsp', []]], 'markers cleared');
      assert.ok(h.monaco.providers.every((p) => p.disposed), 'providers removed');
      assert.equal(h.client.docs.size, 0, 'documents forgotten');
      h.socket.drop('late');
      h.client.open('new.py', fakeModel(''));
      assert.equal(h.reports.length, reportsBefore, 'no report after stop');
      assert.equal(h.clock.count(), 0, 'no timer left');
    });
  }

  await t.test('a stop between the handshake answer and its handling registers nothing', async () => {
    const h = setup();
    h.open('main.py', '');
    h.client.start();
    h.socket.accept();
    const [init] = h.socket.take();
    h.socket.push({ jsonrpc: '2.0', id: init.id, result: { capabilities: ALL_CAPS } });
    h.client.stop();
    await flush();
    assert.deepEqual(h.monaco.providers, []);
    assert.equal(h.client.ready, false);
    assert.deepEqual(h.reports, [['connecting']]);
  });

  await t.test('a request waiting at stop gives an empty answer', async () => {
    const h = await connected({}, ALL_CAPS, [['main.py', 'x']]);
    const pending = h.provider('hover').provideHover(h.models['main.py'], pos(1, 1));
    h.client.stop();
    assert.equal(await pending, null);
  });
});

// ---- the IDE's side, from the shipped IDE script ----

const LANGUAGES = JSON.parse(/<script id="quarn-languages" type="application\/json">([\s\S]*?)<\/script>/
  .exec(fs.readFileSync(path.join(DIST, 'index.html'), 'utf8'))[1]);
const LANG = Object.fromEntries(LANGUAGES.map((l) => [l.id, l]));

function ideSection() {
  const from = IDE_SOURCE.indexOf('  // ---- lsp:');
  const to = IDE_SOURCE.indexOf('  // ---- start ----');
  assert.ok(from >= 0 && to > from, 'lsp section markers');
  const langOfFile = /\n {2}function langOfFile\([\s\S]*?\n {2}}\n/.exec(IDE_SOURCE);
  assert.ok(langOfFile, 'langOfFile in the IDE script');
  return langOfFile[0] + IDE_SOURCE.slice(from, to);
}

const IDE_SECTION = ideSection();

// One IDE of the given workspace on a page of the given host; `client` false leaves out the
// client script, `editor` false the editor component.
function ideHarness({ host = 'quarn.test', lspUrl = 'wss://quarn.test/ws', current = 'python', files = ['main.py'],
  active = null, client = true, editor = true, footer = true } = {}) {
  const listeners = [];
  const clock = fakeClock();
  const log = { sockets: [], refuse: false };
  const monaco = editor ? fakeMonaco() : null;
  const ctx = vm.createContext({
    URL, location: { hostname: host }, languages: LANGUAGES, monaco,
    WebSocket: socketClass(log), setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
    addEventListener: (type, fn) => listeners.push([type, fn]),
  });
  ctx.window = ctx;
  if (client) vm.runInContext(SCRIPT, ctx, { filename: 'lsp.js' });
  vm.runInContext(IDE_SECTION, ctx, { filename: 'ide.js (lsp section)' });

  const dot = { className: 'dot off' };
  const item = { title: 'Language server', querySelector: (sel) => (sel === '.dot' ? dot : null) };
  const name = { textContent: 'no language server' };
  const lang = LANG[current];
  const ide = {
    root: { dataset: { lspUrl } },
    lspUrl: ctx.sameLoopback(lspUrl),
    el: footer ? { lsp: item, 'lsp-name': name } : {},
    current: lang, active: lang,
    ws: { files: files.map((f) => ({ name: f, content: '# ' + f })), active: active || lang.entry_file },
    models: new Map(),
    synced: [],
  };
  // As the editor section does: a model made for a file joins the current client.
  ide.modelFor = (file) => {
    let m = ide.models.get(file.name);
    if (!m) {
      m = fakeModel(file.content);
      ide.models.set(file.name, m);
      ide.lspOpen(file.name, m);
    }
    return m;
  };
  ide.syncActiveLanguage = () => { ide.synced.push(ide.active.id); };
  ctx.installLsp(ide);
  return {
    ide, log, clock, listeners, dot, item, name,
    get socket() { return log.sockets[log.sockets.length - 1]; },
    footer: () => ({ text: name.textContent, dot: dot.className, title: item.title }),
    async handshake() {
      this.socket.accept();
      const init = this.socket.take().find((m) => m.method === 'initialize');
      this.socket.push({ jsonrpc: '2.0', id: init.id, result: { capabilities: {} } });
      await flush();
      return this.socket.take();
    },
  };
}

const opened = (sent) => sent.filter((m) => m.method === 'textDocument/didOpen').map((m) => m.params.textDocument.uri);

test('footer item', async (t) => {
  const ON = (n) => 'Completion, hover and diagnostics from ' + n + ' running in a sandbox';
  const cases = [
    ['python', 'on', undefined, 'pyright', 'dot', ON('pyright')],
    ['python', 'connecting', undefined, 'pyright · connecting', 'dot connecting', ''],
    ['python', 'off', 'unavailable', 'pyright · unavailable', 'dot off', 'unavailable'],
    ['python', 'off', 'handshake failed: timeout', 'pyright · handshake failed: timeout', 'dot off', 'handshake failed: timeout'],
    ['python', 'off', undefined, 'pyright · off', 'dot off', ''],
    ['rust', 'off', 'disconnected', 'rust-analyzer · disconnected', 'dot off', 'disconnected'],
    ['javascript', 'off', undefined, 'TypeScript service', 'dot off', ''],
    ['typescript', 'off', undefined, 'TypeScript service', 'dot off', ''],
    ['mongodb', 'off', undefined, 'TypeScript service', 'dot off', ''],
    ['java', 'off', undefined, 'no language server', 'dot off', ''],
    ['java', 'connecting', undefined, 'no language server · connecting', 'dot connecting', ''],
  ];
  for (const [id, state, detail, text, dot, title] of cases) {
    await t.test(`${id} ${state} ${detail || ''}`, () => {
      const h = ideHarness({ current: id });
      h.ide.setLspStatus(state, detail);
      assert.deepEqual(h.footer(), { text, dot, title });
    });
  }
  await t.test('a page without the item', () => {
    const h = ideHarness({ footer: false });
    assert.doesNotThrow(() => h.ide.setLspStatus('on'));
    assert.doesNotThrow(() => h.ide.startLsp());
  });
});

test('address of the endpoint', async (t) => {
  const cases = [
    ['127.0.0.1', 'ws://localhost:8123/ws', 'ws://127.0.0.1:8123/ws/lsp/python'],
    ['127.0.0.1', 'ws://localhost:8123/ws/', 'ws://127.0.0.1:8123/ws/lsp/python'],
    ['localhost', 'ws://127.0.0.1:9000', 'ws://localhost:9000/lsp/python'],
    ['[::1]', 'ws://localhost:9000/a', 'ws://[::1]:9000/a/lsp/python'],
    ['127.0.0.1', 'ws://[::1]:9000/a', 'ws://127.0.0.1:9000/a/lsp/python'],
    ['localhost', 'ws://localhost:9000', 'ws://localhost:9000/lsp/python'],
    ['quarn.test', 'wss://localhost:9000/a', 'wss://localhost:9000/a/lsp/python'],
    ['127.0.0.1', 'wss://lsp.quarn.test/a/', 'wss://lsp.quarn.test/a/lsp/python'],
    ['127.0.0.1', 'not an address', 'not an address/lsp/python'],
  ];
  for (const [host, address, want] of cases) {
    await t.test(`${address} on ${host}`, () => {
      const h = ideHarness({ host, lspUrl: address });
      h.ide.startLsp();
      assert.deepEqual(h.log.sockets.map((s) => s.url), [want]);
    });
  }
});

test('startLsp without a client', async (t) => {
  const cases = [
    ['an empty address (the desktop)', { lspUrl: '' }, 'pyright · off'],
    ['no client script', { client: false }, 'pyright · off'],
    ['no editor component', { editor: false }, 'pyright · off'],
    ['a language without a server', { current: 'java' }, 'no language server'],
    ['JavaScript', { current: 'javascript' }, 'TypeScript service'],
  ];
  for (const [name, opts, text] of cases) {
    await t.test(name, () => {
      const h = ideHarness(opts);
      h.ide.startLsp();
      assert.equal(h.log.sockets.length, 0, 'no socket');
      assert.deepEqual(h.footer(), { text, dot: 'dot off', title: '' });
      assert.equal(h.ide.models.size, 0, 'no model made');
    });
  }
});

test('startLsp opens the files of the active language and follows the workspace', async () => {
  const h = ideHarness({ files: ['main.py', 'lib/util.py', 'notes.txt', 'tool.js', 'Main.PY'] });
  h.ide.startLsp();
  assert.deepEqual(h.footer(), { text: 'pyright · connecting', dot: 'dot connecting', title: '' });
  assert.deepEqual(Array.from(h.ide.models.keys()), ['main.py', 'lib/util.py']);
  assert.deepEqual(opened(await h.handshake()), ['file:///work/main.py', 'file:///work/lib/util.py']);
  assert.equal(h.footer().text, 'pyright');

  // Models made later join when they are of the active language; closing sends didClose.
  h.ide.ws.files.push({ name: 'pkg/new.py', content: '' }, { name: 'x.js', content: '' });
  h.ide.modelFor(h.ide.ws.files.find((f) => f.name === 'pkg/new.py'));
  h.ide.modelFor(h.ide.ws.files.find((f) => f.name === 'x.js'));
  h.ide.lspClose('lib/util.py');
  assert.deepEqual(h.socket.take().map((m) => [m.method, m.params.textDocument.uri]), [
    ['textDocument/didOpen', 'file:///work/pkg/new.py'],
    ['textDocument/didClose', 'file:///work/lib/util.py'],
  ]);
});

test('a new start stops the old client, whose later events change nothing', async () => {
  const h = ideHarness();
  h.ide.startLsp();
  const first = h.socket;
  await h.handshake();
  h.ide.startLsp();
  assert.equal(h.log.sockets.length, 2);
  assert.deepEqual(first.take(), [{ jsonrpc: '2.0', method: 'shutdown', params: null }]);
  assert.equal(first.closeCalls, 1);
  first.drop('gone');
  assert.deepEqual(h.footer(), { text: 'pyright · connecting', dot: 'dot connecting', title: '' });
});

test('stopLsp and page unload', async (t) => {
  const stops = [
    ['stopLsp', (h) => h.ide.stopLsp()],
    ['pagehide', (h) => { for (const [type, fn] of h.listeners) if (type === 'pagehide') fn({}); }],
  ];
  for (const [name, stop] of stops) {
    await t.test(name, async () => {
      const h = ideHarness({ files: ['main.py', 'b.py'] });
      h.ide.startLsp();
      await h.handshake();
      stop(h);
      assert.deepEqual(h.socket.take(), [{ jsonrpc: '2.0', method: 'shutdown', params: null }]);
      assert.equal(h.socket.closeCalls, 1);
      assert.deepEqual(h.footer(), { text: 'pyright · off', dot: 'dot off', title: '' });
      h.ide.lspOpen('c.py', fakeModel(''));
      h.ide.lspClose('b.py');
      assert.equal(h.log.sockets.length, 1);
    });
  }
});

test('restartLsp takes the active language from the active file first', async (t) => {
  const cases = [
    ['a JavaScript file in the Python workspace', 'python', 'tool.js', 'javascript', 0, 'TypeScript service'],
    ['back on the entry file', 'python', 'main.py', 'python', 1, 'pyright · connecting'],
    ['a file of no language', 'python', 'notes.txt', 'python', 1, 'pyright · connecting'],
    ['the C workspace', 'c', 'main.c', 'c', 1, 'clangd · connecting'],
  ];
  for (const [name, current, active, want, sockets, text] of cases) {
    await t.test(name, () => {
      const h = ideHarness({ current, files: ['main.py', 'main.c', 'tool.js', 'notes.txt'], active });
      h.ide.active = LANG.java;
      h.ide.restartLsp();
      assert.deepEqual(h.ide.synced, [want], 'the sync sees the new active language');
      assert.equal(h.log.sockets.length, sockets);
      if (sockets) assert.ok(h.socket.url.endsWith('/lsp/' + want));
      assert.equal(h.footer().text, text);
    });
  }
});
