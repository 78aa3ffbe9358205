'use strict';
// The page runs an editor script only when its bytes match this table, so the table must match the
// pinned package exactly: a stale or partial table breaks the editor, a loose one lets code through.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '../..');
const { digestTable, VERSION } = require(path.join(root, 'tools/gen-editor-digests.js'));
const committed = JSON.parse(fs.readFileSync(path.join(root, 'config/editor-file-digests.json'), 'utf8'));
const pkgDir = path.join(__dirname, 'node_modules/monaco-editor');

test('the committed table equals the digests of the installed package', () => {
  const installed = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8'));
  assert.equal(installed.version, VERSION);
  const fresh = digestTable(pkgDir);
  const changed = Object.keys(fresh).filter((k) => committed[k] !== fresh[k]);
  const extra = Object.keys(committed).filter((k) => !(k in fresh));
  assert.deepEqual({ changed, extra }, { changed: [], extra: [] });
});

test('the table covers what the loader brings in, and only scripts', () => {
  const needed = [
    'loader.js',
    'editor/editor.main.js',
    'base/worker/workerMain.js',
    'basic-languages/python/python.js',
    'basic-languages/cpp/cpp.js',
    'basic-languages/javascript/javascript.js',
    'language/typescript/tsMode.js',
    'language/typescript/tsWorker.js',
    'nls.messages.de.js',
  ];
  for (const rel of needed) assert.ok(rel in committed, rel + ' has no digest');
  for (const [rel, digest] of Object.entries(committed)) {
    assert.match(rel, /^[a-z0-9][a-zA-Z0-9._/-]*\.js$/, rel);
    assert.ok(!rel.split('/').includes('..'), rel);
    assert.match(digest, /^[0-9a-f]{64}$/, rel);
  }
  assert.ok(!('editor/editor.main.css' in committed));
});

test('the generator refuses a package that is not the pinned version', () => {
  const cases = [
    { name: 'monaco-editor', version: '0.52.0' },
    { name: 'monaco-editor', version: '0.53.0' },
    { name: 'other-editor', version: VERSION },
  ];
  for (const pkg of cases) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'digests-'));
    try {
      fs.mkdirSync(path.join(dir, 'min/vs'), { recursive: true });
      fs.writeFileSync(path.join(dir, 'min/vs/loader.js'), 'x');
      fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify(pkg));
      assert.throws(() => digestTable(dir), /expected monaco-editor 0\.52\.2/, JSON.stringify(pkg));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

// The collaboration client runs the library module only when its bytes have the digest the build
// embeds; the module is rebuilt from the pinned packages and must come out byte for byte the same.
const library = require(path.join(root, 'tools/build-yjs-module.js'));

test('the committed library digest equals a fresh build of the pinned module, twice over', async () => {
  const committedDigest = JSON.parse(fs.readFileSync(path.join(root, 'config/collab-library-digest.json'), 'utf8'));
  assert.match(committedDigest, /^[0-9a-f]{64}$/);
  const first = await library.buildYjsModule(__dirname);
  const second = await library.buildYjsModule(__dirname);
  assert.ok(first.equals(second), 'two builds differ');
  assert.equal(library.digestOf(first), committedDigest);
  // Self-contained: nothing left for the browser to resolve.
  assert.doesNotMatch(first.toString('utf8'), /\bfrom\s*["'](?!\.)[^"']+["']|\brequire\(/);
});

test('the library build refuses a yjs that is not the pinned version', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'yjs-pin-'));
  try {
    fs.mkdirSync(path.join(dir, 'node_modules/yjs'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'node_modules/yjs/package.json'), JSON.stringify({ name: 'yjs', version: '13.6.28' }));
    await assert.rejects(library.buildYjsModule(dir), /expected yjs 13\.6\.27/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
