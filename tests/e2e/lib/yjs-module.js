'use strict';
// The content network's build of the pinned shared-editing library, made once per test process
// by the project's own build tool (so the bytes served are those whose digest the build embeds).
const path = require('node:path');
const { buildYjsModule, digestOf, YJS_VERSION } = require('../../../tools/build-yjs-module.js');

const YJS_PATH = '/npm/yjs@' + YJS_VERSION + '/+esm';
let built = null;

function yjsModule() {
  if (!built) built = buildYjsModule(path.join(__dirname, '..'));
  return built;
}

module.exports = { yjsModule, digestOf, YJS_PATH, YJS_VERSION };
