#!/usr/bin/env node
// Writes config/editor-file-digests.json: the SHA-256 (hex) of every script file under "min/vs" of
// the pinned editor package, keyed by its path there. The page runs no editor script whose bytes
// are not in this table.
//
//   node tools/gen-editor-digests.js [package folder] [output file]
//
// The package folder defaults to tests/e2e/node_modules/monaco-editor (after `npm ci` there).
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const VERSION = '0.52.2';
const root = path.resolve(__dirname, '..');

function scriptFiles(dir, rel = '') {
  const out = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const sub = rel ? rel + '/' + entry.name : entry.name;
    if (entry.isDirectory()) out.push(...scriptFiles(dir, sub));
    else if (entry.isFile() && entry.name.endsWith('.js')) out.push(sub);
  }
  return out;
}

function digestTable(pkgDir) {
  const pkg = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8'));
  if (pkg.name !== 'monaco-editor' || pkg.version !== VERSION) {
    throw new Error(`expected monaco-editor ${VERSION} in ${pkgDir}, found ${pkg.name} ${pkg.version}`);
  }
  const vs = path.join(pkgDir, 'min', 'vs');
  const table = {};
  for (const rel of scriptFiles(vs).sort()) {
    table[rel] = crypto.createHash('sha256').update(fs.readFileSync(path.join(vs, rel))).digest('hex');
  }
  return table;
}

function main() {
  const pkgDir = path.resolve(process.argv[2] || path.join(root, 'tests/e2e/node_modules/monaco-editor'));
  const outFile = path.resolve(process.argv[3] || path.join(root, 'config/editor-file-digests.json'));
  const table = digestTable(pkgDir);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, JSON.stringify(table, null, 2) + '\n');
  console.log(`${Object.keys(table).length} files -> ${path.relative(process.cwd(), outFile)}`);
}

module.exports = { digestTable, VERSION };
if (require.main === module) main();
