// Language-server client of the IDE page: JSON-RPC over a WebSocket to the website's endpoint, which
// starts the language's server. Completion, hover, signature help and formatting become editor
// providers; published diagnostics become markers. The desktop page never loads this script.
// The editor component's built-in TypeScript and JavaScript service needs no server and is configured here.
(function () {
  'use strict';

  const ROOT = 'file:///work';
  const CHANGE_DEBOUNCE_MS = 150;
  const REQUEST_TIMEOUT_MS = 15000;
  const MAX_SUGGESTIONS = 200;
  const OWNER = 'lsp';
  const OPEN = 1;
  const CONNECTING = 0;

  // Completion item kinds 1 to 25 by name; the editor's enum has the same names.
  const KIND_NAMES = [
    'Text', 'Method', 'Function', 'Constructor', 'Field', 'Variable', 'Class', 'Interface', 'Module',
    'Property', 'Unit', 'Value', 'Enum', 'Keyword', 'Snippet', 'Color', 'File', 'Reference', 'Folder',
    'EnumMember', 'Constant', 'Struct', 'Event', 'Operator', 'TypeParameter'
  ];

  // Server requests that need only an empty acknowledgement.
  const ACKNOWLEDGED = [
    'client/registerCapability', 'client/unregisterCapability', 'workspace/semanticTokens/refresh',
    'workspace/inlayHint/refresh', 'workspace/codeLens/refresh', 'window/workDoneProgress/create'
  ];

  const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);

  const isText = (v) => typeof v === 'string';
  const isCode = (v) => isText(v) || (typeof v === 'number' && Number.isFinite(v));
  const isObject = (v) => v !== null && typeof v === 'object';
  const REASON_CHARS = 120;

  // A server's error is any JSON value: only its text or number parts are read, and any other
  // value as JSON text, which no value can make throw.
  function reasonOf(err) {
    if (isObject(err)) {
      if (isText(err.message) && err.message) return err.message;
      if (isCode(err.code)) return String(err.code);
    }
    if (isCode(err)) return String(err);
    let text;
    try {
      text = JSON.stringify(err);
    } catch (_) {
      text = undefined;
    }
    return isText(text) ? text.slice(0, REASON_CHARS) : 'unknown error';
  }

  const isPosition = (p) => isObject(p) && Number.isSafeInteger(p.line) && p.line >= 0 &&
    Number.isSafeInteger(p.character) && p.character >= 0;

  // An editor range, or null for anything that is not a range of two positions.
  function toRange(r) {
    if (!isObject(r) || !isPosition(r.start) || !isPosition(r.end)) return null;
    return {
      startLineNumber: r.start.line + 1,
      startColumn: r.start.character + 1,
      endLineNumber: r.end.line + 1,
      endColumn: r.end.character + 1
    };
  }

  // Edits of a text edit list; entries without a range or a text are left out.
  function toEdits(list) {
    const out = [];
    if (!Array.isArray(list)) return out;
    for (const e of list) {
      const range = isObject(e) && isText(e.newText) ? toRange(e.range) : null;
      if (range) out.push({ range: range, text: e.newText });
    }
    return out;
  }

  function toPosition(position) {
    return { line: position.lineNumber - 1, character: position.column - 1 };
  }

  // Documentation of items and signatures: text stays text, markdown becomes markdown.
  function documentation(d) {
    if (typeof d === 'string') return d;
    if (d && typeof d === 'object') {
      const value = typeof d.value === 'string' ? d.value : '';
      return d.kind === 'markdown' ? { value: value } : value;
    }
    return undefined;
  }

  function hoverBlock(c) {
    if (typeof c === 'string') return { value: c };
    if (!c || typeof c !== 'object') return { value: '' };
    const value = typeof c.value === 'string' ? c.value : '';
    if (isText(c.language)) return { value: '```' + c.language + '\n' + value + '\n```' };
    if (c.kind === 'plaintext') return { value: '```\n' + value + '\n```' };
    return { value: value };
  }

  function LspClient(monaco, opts) {
    opts = opts || {};
    this.monaco = monaco;
    this.language = opts.language || {};
    const base = typeof opts.url === 'string' ? opts.url.replace(/\/$/, '') : '';
    this.url = base + '/lsp/' + this.language.id;
    this.onStatus = typeof opts.onStatus === 'function' ? opts.onStatus : null;
    this.socket = null;
    this.nextId = 1;
    this.pending = new Map();
    this.docs = new Map();
    this.providers = [];
    this.ready = false;
    this.closed = false;
    this.started = false;
    this.capabilities = {};
  }

  LspClient.prototype.report = function (state, detail) {
    if (!this.closed && this.onStatus) this.onStatus(state, detail);
  };

  LspClient.prototype.start = function () {
    if (this.closed || this.started) return;
    this.started = true;
    this.report('connecting');
    let ws;
    try {
      ws = new WebSocket(this.url);
    } catch (_) {
      this.report('off', 'unavailable');
      return;
    }
    this.socket = ws;
    ws.onopen = () => this.handshake();
    ws.onmessage = (e) => this.receive(e && e.data);
    ws.onerror = () => this.report('off', 'unavailable');
    ws.onclose = (e) => {
      this.ready = false;
      this.failPending('closed');
      this.report('off', (e && e.reason) || 'disconnected');
    };
  };

  LspClient.prototype.failPending = function (why) {
    const waiting = Array.from(this.pending.values());
    this.pending.clear();
    for (const p of waiting) {
      clearTimeout(p.timer);
      p.reject(new Error(why));
    }
  };

  LspClient.prototype.send = function (msg) {
    const ws = this.socket;
    if (ws && ws.readyState === OPEN) ws.send(JSON.stringify(msg));
  };

  LspClient.prototype.notify = function (method, params) {
    this.send({ jsonrpc: '2.0', method: method, params: params });
  };

  LspClient.prototype.request = function (method, params) {
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error('timeout'));
      }, REQUEST_TIMEOUT_MS);
      this.pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      this.send({ jsonrpc: '2.0', id: id, method: method, params: params });
    });
  };

  LspClient.prototype.uri = function (name) {
    return ROOT + '/' + name;
  };

  LspClient.prototype.announce = function (name, doc) {
    this.notify('textDocument/didOpen', {
      textDocument: {
        uri: this.uri(name), languageId: this.language.editor_mode, version: doc.version, text: doc.model.getValue()
      }
    });
  };

  LspClient.prototype.handshake = function () {
    if (this.closed) return;
    const failed = (err) => this.report('off', 'handshake failed: ' + reasonOf(err));
    let options;
    try {
      options = JSON.parse(this.language.lsp_options || '{}');
    } catch (err) {
      failed(err);
      return;
    }
    const formats = ['markdown', 'plaintext'];
    this.request('initialize', {
      processId: null,
      rootUri: ROOT,
      workspaceFolders: [{ uri: ROOT, name: 'work' }],
      initializationOptions: options,
      capabilities: {
        textDocument: {
          synchronization: { didSave: false, dynamicRegistration: false },
          completion: {
            completionItem: { snippetSupport: true, documentationFormat: formats, insertReplaceSupport: true },
            contextSupport: true
          },
          hover: { contentFormat: formats },
          signatureHelp: {
            signatureInformation: { documentationFormat: formats, parameterInformation: { labelOffsetSupport: true } }
          },
          publishDiagnostics: { relatedInformation: false }
        },
        workspace: { workspaceFolders: true, configuration: false }
      }
    }).then((answer) => {
      if (this.closed) return;
      const caps = answer && answer.capabilities;
      this.capabilities = caps && typeof caps === 'object' ? caps : {};
      this.notify('initialized', {});
      this.ready = true;
      this.registerProviders();
      for (const [name, doc] of this.docs) this.announce(name, doc);
      this.report('on');
    }, failed);
  };

  // Nothing a server sends throws out of the socket's handler: a message that cannot be handled
  // is dropped, as a frame that is no JSON is.
  LspClient.prototype.receive = function (data) {
    if (this.closed) return;
    let msg;
    try {
      msg = JSON.parse(data);
    } catch (_) {
      return;
    }
    try {
      this.handle(msg);
    } catch (_) {
      // dropped
    }
  };

  LspClient.prototype.handle = function (msg) {
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    const hasId = msg.id !== undefined && msg.id !== null;
    if (hasId && (has(msg, 'result') || has(msg, 'error'))) {
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      clearTimeout(p.timer);
      if (msg.error !== undefined && msg.error !== null) p.reject(msg.error);
      else p.resolve(msg.result);
      return;
    }
    if (hasId && typeof msg.method === 'string') {
      this.answerServer(msg);
      return;
    }
    if (msg.method === 'textDocument/publishDiagnostics') this.diagnostics(msg.params);
  };

  LspClient.prototype.answerServer = function (msg) {
    if (msg.method === 'workspace/configuration') {
      const items = msg.params && Array.isArray(msg.params.items) ? msg.params.items : [];
      this.send({ jsonrpc: '2.0', id: msg.id, result: items.map(() => null) });
    } else if (ACKNOWLEDGED.includes(msg.method)) {
      this.send({ jsonrpc: '2.0', id: msg.id, result: null });
    } else {
      this.send({ jsonrpc: '2.0', id: msg.id, error: { code: -32601, message: 'not supported by the Quarn client' } });
    }
  };

  // A diagnostic without a range or a message is left out; the others of the list still count.
  LspClient.prototype.diagnostics = function (params) {
    if (!params || typeof params.uri !== 'string') return;
    const doc = this.docs.get(params.uri.replace(ROOT + '/', ''));
    if (!doc) return;
    const S = this.monaco.MarkerSeverity;
    const severity = { 1: S.Error, 2: S.Warning, 3: S.Info, 4: S.Hint };
    const list = Array.isArray(params.diagnostics) ? params.diagnostics : [];
    const markers = [];
    for (const d of list) {
      const range = isObject(d) && isText(d.message) ? toRange(d.range) : null;
      if (!range) continue;
      const marker = Object.assign({
        severity: has(severity, d.severity) ? severity[d.severity] : S.Info,
        message: d.message,
        source: isText(d.source) && d.source ? d.source : this.language.lsp
      }, range);
      if (isCode(d.code)) marker.code = String(d.code);
      markers.push(marker);
    }
    this.monaco.editor.setModelMarkers(doc.model, OWNER, markers);
  };

  // -- documents

  LspClient.prototype.open = function (name, model) {
    if (this.closed || this.docs.has(name)) return;
    const doc = { version: 1, model: model, timer: 0, listener: null };
    doc.listener = model.onDidChangeContent(() => {
      clearTimeout(doc.timer);
      doc.timer = setTimeout(() => {
        doc.timer = 0;
        doc.version += 1;
        // Before the handshake the server knows no document: the announcement then carries this version.
        if (!this.ready) return;
        this.notify('textDocument/didChange', {
          textDocument: { uri: this.uri(name), version: doc.version },
          contentChanges: [{ text: model.getValue() }]
        });
      }, CHANGE_DEBOUNCE_MS);
    });
    this.docs.set(name, doc);
    if (this.ready) this.announce(name, doc);
  };

  LspClient.prototype.forget = function (doc) {
    clearTimeout(doc.timer);
    doc.timer = 0;
    if (doc.listener) doc.listener.dispose();
    this.monaco.editor.setModelMarkers(doc.model, OWNER, []);
  };

  LspClient.prototype.close = function (name) {
    const doc = this.docs.get(name);
    if (!doc) return;
    this.forget(doc);
    this.docs.delete(name);
    if (this.ready) this.notify('textDocument/didClose', { textDocument: { uri: this.uri(name) } });
  };

  LspClient.prototype.uriOf = function (model) {
    for (const [name, doc] of this.docs) {
      if (doc.model === model) return this.uri(name);
    }
    return null;
  };

  // -- providers

  LspClient.prototype.registerProviders = function () {
    const L = this.monaco.languages;
    const mode = this.language.editor_mode;
    const caps = this.capabilities;
    const opt = (v) => (v && typeof v === 'object' ? v : {});
    const list = (v) => (Array.isArray(v) ? v.filter(isText) : null);
    if (caps.completionProvider) {
      this.providers.push(L.registerCompletionItemProvider(mode, {
        triggerCharacters: list(opt(caps.completionProvider).triggerCharacters) || [],
        provideCompletionItems: (model, position, context) => this.completion(model, position, context)
      }));
    }
    if (caps.hoverProvider) {
      this.providers.push(L.registerHoverProvider(mode, {
        provideHover: (model, position) => this.hover(model, position)
      }));
    }
    if (caps.signatureHelpProvider) {
      const sig = opt(caps.signatureHelpProvider);
      this.providers.push(L.registerSignatureHelpProvider(mode, {
        signatureHelpTriggerCharacters: list(sig.triggerCharacters) || ['(', ','],
        signatureHelpRetriggerCharacters: list(sig.retriggerCharacters) || [],
        provideSignatureHelp: (model, position) => this.signatureHelp(model, position)
      }));
    }
    if (caps.documentFormattingProvider) {
      this.providers.push(L.registerDocumentFormattingEditProvider(mode, {
        provideDocumentFormattingEdits: (model, options) => this.formatting(model, options)
      }));
    }
  };

  // The answer of a request about a model, or undefined when it cannot be asked or fails.
  LspClient.prototype.ask = async function (model, method, params) {
    const uri = this.uriOf(model);
    if (!uri || !this.ready) return undefined;
    try {
      return await this.request(method, Object.assign({ textDocument: { uri: uri } }, params));
    } catch (_) {
      return undefined;
    }
  };

  LspClient.prototype.completion = async function (model, position, context) {
    const L = this.monaco.languages;
    const byChar = L.CompletionTriggerKind ? L.CompletionTriggerKind.TriggerCharacter : 1;
    const triggered = !!context && context.triggerKind === byChar;
    const answer = await this.ask(model, 'textDocument/completion', {
      position: toPosition(position),
      context: { triggerKind: triggered ? 2 : 1, triggerCharacter: triggered ? context.triggerCharacter : undefined }
    });
    if (answer === undefined) return { suggestions: [] };
    const all = Array.isArray(answer) ? answer : answer && Array.isArray(answer.items) ? answer.items : [];
    const items = all.filter((item) => isObject(item) && (isText(item.label) || (isObject(item.label) && isText(item.label.label))));
    const word = model.getWordUntilPosition(position);
    const wordRange = {
      startLineNumber: position.lineNumber, startColumn: word.startColumn,
      endLineNumber: position.lineNumber, endColumn: word.endColumn
    };
    return {
      suggestions: items.slice(0, MAX_SUGGESTIONS).map((item) => this.suggestion(item, wordRange)),
      incomplete: !!answer && !Array.isArray(answer) && answer.isIncomplete === true
    };
  };

  LspClient.prototype.suggestion = function (item, wordRange) {
    const L = this.monaco.languages;
    const label = isText(item.label) ? item.label : item.label.label;
    const kindName = Number.isInteger(item.kind) && item.kind >= 1 && item.kind <= KIND_NAMES.length
      ? KIND_NAMES[item.kind - 1] : 'Text';
    let text = label;
    let range = wordRange;
    const edit = item.textEdit;
    if (isObject(edit) && isText(edit.newText)) {
      text = edit.newText;
      range = toRange(edit.range) || toRange(edit.replace) || toRange(edit.insert) || wordRange;
    } else if (typeof item.insertText === 'string') {
      text = item.insertText;
    }
    const s = { label: label, kind: L.CompletionItemKind[kindName], insertText: text, range: range };
    if (isText(item.detail)) s.detail = item.detail;
    const doc = documentation(item.documentation);
    if (doc !== undefined) s.documentation = doc;
    if (typeof item.sortText === 'string') s.sortText = item.sortText;
    if (typeof item.filterText === 'string') s.filterText = item.filterText;
    if (item.insertTextFormat === 2) s.insertTextRules = L.CompletionItemInsertTextRule.InsertAsSnippet;
    if (Array.isArray(item.additionalTextEdits)) s.additionalTextEdits = toEdits(item.additionalTextEdits);
    return s;
  };

  LspClient.prototype.hover = async function (model, position) {
    const answer = await this.ask(model, 'textDocument/hover', { position: toPosition(position) });
    if (!answer || answer.contents === undefined || answer.contents === null) return null;
    const blocks = (Array.isArray(answer.contents) ? answer.contents : [answer.contents]).filter((c) => isText(c) || isObject(c));
    if (blocks.length === 0) return null;
    const out = { contents: blocks.map(hoverBlock) };
    const range = toRange(answer.range);
    if (range) out.range = range;
    return out;
  };

  LspClient.prototype.signatureHelp = async function (model, position) {
    const answer = await this.ask(model, 'textDocument/signatureHelp', { position: toPosition(position) });
    if (!answer || !Array.isArray(answer.signatures)) return null;
    // A parameter's label is its text or its [start, end] offsets in the signature's label.
    const isLabel = (l) => isText(l) || (Array.isArray(l) && l.length === 2 && l.every((n) => Number.isSafeInteger(n) && n >= 0));
    const signatures = answer.signatures.filter((s) => isObject(s) && isText(s.label));
    if (signatures.length === 0) return null;
    const num = (v) => (typeof v === 'number' ? v : 0);
    const value = {
      signatures: signatures.map((s) => {
        const sig = {
          label: s.label,
          documentation: documentation(s.documentation),
          parameters: (Array.isArray(s.parameters) ? s.parameters : [])
            .filter((p) => isObject(p) && isLabel(p.label))
            .map((p) => ({ label: p.label, documentation: documentation(p.documentation) }))
        };
        if (typeof s.activeParameter === 'number') sig.activeParameter = s.activeParameter;
        return sig;
      }),
      activeSignature: num(answer.activeSignature),
      activeParameter: num(answer.activeParameter)
    };
    return { value: value, dispose: function () {} };
  };

  LspClient.prototype.formatting = async function (model, options) {
    const o = options || {};
    const answer = await this.ask(model, 'textDocument/formatting', {
      options: { tabSize: o.tabSize, insertSpaces: o.insertSpaces }
    });
    return toEdits(answer);
  };

  LspClient.prototype.stop = function () {
    if (this.closed) return;
    this.closed = true;
    this.ready = false;
    for (const doc of this.docs.values()) this.forget(doc);
    this.docs.clear();
    for (const p of this.providers) p.dispose();
    this.providers = [];
    this.failPending('closed');
    const ws = this.socket;
    if (ws && (ws.readyState === CONNECTING || ws.readyState === OPEN)) {
      this.notify('shutdown', null);
      ws.close();
    }
  };

  const NODE_STUB = [
    'declare module "node:fs" {',
    '  export function readFileSync(path: string | number, encoding?: string): string;',
    '  export function writeFileSync(path: string | number, data: string): void;',
    '}',
    'declare module "fs" {',
    '  export * from "node:fs";',
    '}',
    'declare var process: {',
    '  stdin: any;',
    '  stdout: { write(s: string): boolean };',
    '  argv: string[];',
    '  env: { [key: string]: string | undefined };',
    '  exit(code?: number): never;',
    '};',
    'declare function require(id: string): any;',
    'declare var console: { log(...args: any[]): void; error(...args: any[]): void };',
    ''
  ].join('\n');

  function configureBuiltinTs(monaco) {
    const ts = monaco && monaco.languages && monaco.languages.typescript;
    if (!ts || !ts.typescriptDefaults || !ts.javascriptDefaults) return;
    // The component's enum stops at ES2020; its TypeScript numbers ES2022 as 9.
    const base = {
      target: ts.ScriptTarget.ES2022 !== undefined ? ts.ScriptTarget.ES2022 : 9,
      module: ts.ModuleKind.ESNext,
      moduleResolution: ts.ModuleResolutionKind.NodeJs,
      allowNonTsExtensions: true,
      strict: true,
      noEmit: true,
      lib: ['es2022']
    };
    ts.typescriptDefaults.setCompilerOptions(base);
    ts.javascriptDefaults.setCompilerOptions(Object.assign({}, base, { allowJs: true, checkJs: true, strict: false }));
    const diagnostics = { noSemanticValidation: false, noSyntaxValidation: false };
    ts.typescriptDefaults.setDiagnosticsOptions(diagnostics);
    ts.javascriptDefaults.setDiagnosticsOptions(diagnostics);
    ts.typescriptDefaults.addExtraLib(NODE_STUB, 'file:///node-stub.d.ts');
    ts.javascriptDefaults.addExtraLib(NODE_STUB, 'file:///node-stub.d.ts');
  }

  window.QuarnLsp = { LspClient: LspClient, configureBuiltinTs: configureBuiltinTs };
})();
