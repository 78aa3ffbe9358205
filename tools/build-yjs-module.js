#!/usr/bin/env node
// Builds the self-contained ES module of the pinned shared-editing library (yjs with the lib0 it
// imports, bundled by the pinned esbuild) that the content network serves to the collaboration
// client, and writes the SHA-256 (hex) of its bytes to config/collab-library-digest.json. The
// client runs the module only when its bytes have this digest.
//
//   node tools/build-yjs-module.js [modules folder] [digest file] [module file]
//
// The modules folder defaults to tests/e2e (after `npm ci` there); the module itself is written
// only when a third argument names where.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const YJS_VERSION = '13.6.27';
const root = path.resolve(__dirname, '..');
const defaultModules = path.join(root, 'tests/e2e');

function pinned(dir, name, version) {
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'node_modules', name, 'package.json'), 'utf8'));
  if (pkg.version !== version) throw new Error(`expected ${name} ${version} in ${dir}, found ${pkg.version}`);
}

// The same inputs give the same bytes: one entry, no source paths or dates in the output.
async function buildYjsModule(dir = defaultModules) {
  pinned(dir, 'yjs', YJS_VERSION);
  const esbuild = require(require.resolve('esbuild', { paths: [dir] }));
  const out = await esbuild.build({
    stdin: { contents: "export * from 'yjs';\n", resolveDir: dir, sourcefile: 'yjs-module.js', loader: 'js' },
    absWorkingDir: dir,
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2020',
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    write: false,
    logLevel: 'silent',
  });
  return Buffer.from(out.outputFiles[0].contents);
}

const digestOf = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

async function main() {
  const dir = path.resolve(process.argv[2] || defaultModules);
  const digestFile = path.resolve(process.argv[3] || path.join(root, 'config/collab-library-digest.json'));
  const bytes = await buildYjsModule(dir);
  fs.mkdirSync(path.dirname(digestFile), { recursive: true });
  fs.writeFileSync(digestFile, JSON.stringify(digestOf(bytes)) + '\n');
  if (process.argv[4]) fs.writeFileSync(path.resolve(process.argv[4]), bytes);
  console.log(`${bytes.length} bytes, ${digestOf(bytes)} -> ${path.relative(process.cwd(), digestFile)}`);
}

module.exports = { buildYjsModule, digestOf, YJS_VERSION };
if (require.main === module) {
  main().catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
}
