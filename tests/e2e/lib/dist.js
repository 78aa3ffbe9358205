'use strict';
// The front-end files as the program serves them (before the build's settings are filled in):
// a script kept as parts in a folder "NAME.js.d/" is the file "NAME.js", its parts joined in
// name order, exactly as the embedding step joins them.

const fs = require('node:fs');
const path = require('node:path');

const DIST = path.join(__dirname, '..', '..', '..', 'dist');

// Bytes of the served file at `key` ("/static/js/ide.js"), or null when dist/ has none.
function distFile(key) {
  const rel = key.replace(/^\/+/, '');
  const file = path.resolve(DIST, rel);
  if (!file.startsWith(DIST + path.sep)) return null;
  const parts = file + '.d';
  if (file.endsWith('.js') && fs.existsSync(parts) && fs.statSync(parts).isDirectory()) {
    const names = fs.readdirSync(parts).filter((n) => fs.statSync(path.join(parts, n)).isFile()).sort();
    return Buffer.concat(names.map((n) => fs.readFileSync(path.join(parts, n))));
  }
  if (!fs.existsSync(file) || !fs.statSync(file).isFile() || path.dirname(file).endsWith('.js.d')) return null;
  return fs.readFileSync(file);
}

const distText = (key) => {
  const bytes = distFile(key);
  if (!bytes) throw new Error(`dist/ serves no ${key}`);
  return bytes.toString('utf8');
};

module.exports = { DIST, distFile, distText };
