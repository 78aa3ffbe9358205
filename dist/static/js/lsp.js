// Language-server client of the IDE page. This build has no language-server endpoint, so a client never
// opens a connection: started, it reports "off" with "unavailable" and the editor keeps its own features.
// The editor component's built-in TypeScript and JavaScript service needs no server and is configured here.
(function () {
  'use strict';

  function LspClient(monaco, opts) {
    opts = opts || {};
    this.monaco = monaco;
    this.url = typeof opts.url === 'string' ? opts.url.replace(/\/$/, '') : '';
    this.language = opts.language || null;
    this.onStatus = typeof opts.onStatus === 'function' ? opts.onStatus : function () {};
    this.ready = false;
    this.closed = false;
    this.docs = new Map();
  }

  LspClient.prototype.report = function (state, detail) {
    if (!this.closed) this.onStatus(state, detail);
  };

  LspClient.prototype.start = function () {
    this.report('off', 'unavailable');
  };

  LspClient.prototype.stop = function () {
    this.closed = true;
    this.ready = false;
    this.docs.clear();
  };

  LspClient.prototype.open = function (name, model) {
    if (!this.closed && !this.docs.has(name)) this.docs.set(name, model);
  };

  LspClient.prototype.close = function (name) {
    this.docs.delete(name);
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
