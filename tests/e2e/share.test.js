'use strict';
// Share links: the codec taken from the shipped IDE script and checked against node's zlib raw
// deflate both ways, its bound on what a link may inflate to; then, in MiniBrowser against the
// stand-in site, links made by node imported at start-up (and refused when broken or hostile),
// links made by the page read back by node, and the address length bound.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const path = require('node:path');
const zlib = require('node:zlib');
const { distText } = require('./lib/dist');
const { startSite } = require('./lib/site');
const {
  js, openPage, webSuite, clearToast, waitToast, header, stubClipboard, owned,
} = require('./fixtures/web/page');

const SHOTS = path.join(__dirname, 'artifacts', 'share');

// ---- the codec, as the page has it ----

function codecSource() {
  const src = distText('/static/js/ide.js');
  const from = src.indexOf('  // ---- share codec ----');
  const to = src.indexOf('  // ---- end of the share codec ----');
  assert.ok(from >= 0 && to > from, 'share codec markers in the IDE script');
  return src.slice(from, to);
}
const CODEC = codecSource();

// The codec with the given globals in place of the runtime's (undefined leaves one out).
function codec(globals = {}) {
  const names = Object.keys(globals);
  return new Function(...names, CODEC + '\nreturn { encodeShare, decodeShare, SHARE_PAYLOAD_MAX };')(...names.map((n) => globals[n]));
}

const b64url = (buf) => Buffer.from(buf).toString('base64url');
const fromB64url = (text) => Buffer.from(text, 'base64url');
const nodeToken = (payload, kind = 'z.') => {
  const json = Buffer.from(typeof payload === 'string' ? payload : JSON.stringify(payload));
  return kind + b64url(kind === 'z.' ? zlib.deflateRawSync(json) : json);
};
const nodeRead = (token) => {
  const data = fromB64url(token.slice(2));
  return JSON.parse((token.startsWith('z.') ? zlib.inflateRawSync(data) : data).toString('utf8'));
};

const PAYLOADS = [
  ['ascii', { v: 1, language: 'python', files: [{ name: 'main.py', content: 'print(1)\n' }], stdin: '', folders: [] }],
  ['unicode and markup', { v: 1, language: 'c', files: [{ name: 'main.c', content: '/* é ✓ 😀 </script><b> */\n' }], stdin: 'ünï', folders: ['lib'] }],
  ['one byte longer', { v: 1, language: 'go', files: [{ name: 'main.go', content: 'x' }], stdin: 'ab', folders: [] }],
  ['two bytes longer', { v: 1, language: 'go', files: [{ name: 'main.go', content: 'x' }], stdin: 'abc', folders: [] }],
];

test('codec: page and node agree on raw deflate and base64url, both ways', async () => {
  const { encodeShare, decodeShare } = codec();
  const plain = codec({ CompressionStream: undefined });
  for (const [label, payload] of PAYLOADS) {
    const token = await encodeShare(payload);
    assert.match(token, /^z\.[A-Za-z0-9_-]+$/, label + ': z. and base64url without padding');
    assert.deepEqual(nodeRead(token), payload, label + ': node inflates what the page wrote');
    assert.deepEqual(await decodeShare(nodeToken(payload)), payload, label + ': the page inflates what node wrote');
    const raw = await plain.encodeShare(payload);
    assert.equal(raw, nodeToken(payload, 'r.'), label + ': without a compression stream, r. of the UTF-8 bytes');
    assert.deepEqual(await decodeShare(raw), payload, label + ': r. reads back');
    assert.deepEqual(await decodeShare(nodeToken(payload, 'x.')), payload, label + ': another kind is read as uncompressed');
  }
});

test('codec: broken tokens are refused', async () => {
  const { decodeShare } = codec();
  const good = nodeToken(PAYLOADS[0][1]);
  const cases = [
    ['a character outside base64', 'r.ab!d'],
    ['a length base64 cannot have', 'r.abcde'],
    ['a cut deflate stream', good.slice(0, Math.floor(good.length / 2))],
    ['not UTF-8', 'r.' + b64url([0xff, 0xfe, 0x22])],
    ['not JSON', 'r.' + b64url(Buffer.from('hello'))],
    ['deflate that is no deflate', 'z.' + b64url(Buffer.from('just text here'))],
  ];
  for (const [label, token] of cases) await assert.rejects(decodeShare(token), label);
});

test('codec: a link decodes to at most the bound, and inflating stops there', async () => {
  let produced = 0;
  // The runtime's inflater, counting what it hands out.
  class CountingInflater {
    constructor(format) {
      const ds = new DecompressionStream(format);
      this.writable = ds.writable;
      this.readable = ds.readable.pipeThrough(new TransformStream({
        transform(chunk, ctl) { produced += chunk.length; ctl.enqueue(chunk); },
      }));
    }
  }
  const { decodeShare, SHARE_PAYLOAD_MAX: MAX } = codec({ DecompressionStream: CountingInflater });
  assert.ok(MAX >= 1024 * 1024 && MAX <= 8 * 1024 * 1024, 'a bound of a few MiB');
  const jsonOf = (n) => '"' + 'a'.repeat(n - 2) + '"';
  for (const kind of ['z.', 'r.']) {
    assert.equal((await decodeShare(nodeToken(jsonOf(MAX), kind))).length, MAX - 2, kind + ' exactly at the bound');
    await assert.rejects(decodeShare(nodeToken(jsonOf(MAX + 1), kind)), /too large/, kind + ' one byte over');
  }
  // 256 MiB of one letter inside a JSON text: a few hundred KB of deflate.
  const deflater = zlib.createDeflateRaw({ level: 9 });
  const parts = [];
  deflater.on('data', (c) => parts.push(c));
  const chunk = Buffer.alloc(1024 * 1024, 0x61);
  deflater.write('"');
  for (let i = 0; i < 256; i++) deflater.write(chunk);
  deflater.end('"');
  await new Promise((r) => deflater.on('end', r));
  const bomb = 'z.' + b64url(Buffer.concat(parts));
  produced = 0;
  await assert.rejects(decodeShare(bomb), /too large/);
  assert.ok(produced < MAX + 2 * 1024 * 1024, `inflated ${produced} bytes before stopping`);
});

// ---- in the page ----

const suite = webSuite(SHOTS);
let d;
test.before(async () => { d = await suite.start(); });
test.after(async () => { await suite.stop(); });

const tabs = () => js(d, `return Array.from(document.querySelectorAll('[data-role="filetabs"] .ftab'), (t) => t.title);`);
const stored = (id) => js(d, 'return JSON.parse(localStorage.getItem(arguments[0]));', 'quarn.ws.' + id);

test('importing a link made by node', async (t) => {
  await t.test('invalid names are dropped before the first 16 are kept; texts stay text', () => suite.withSite({}, async (site) => {
    const files = [{ name: 'main.py', content: '<b id="inj">bold?</b>\n' }, { name: 'bad name.py', content: 'x' }, { name: '.env', content: 'x' },
      { name: 'lib//x.py', content: 'x' }, { name: 'nocontent.py' }];
    for (let i = 1; i <= 15; i++) files.push({ name: `f${String(i).padStart(2, '0')}.py`, content: `# ${i}\n` });
    const token = nodeToken({ v: 1, language: 'python', files, stdin: 'from the link', folders: ['lib', '../up', 'lib/deep', 7] });
    await openPage(d, site, '/ide#share=' + token);
    assert.equal(await waitToast(d), 'Loaded shared Python code');
    const kept = ['main.py', 'nocontent.py'].concat(Array.from({ length: 14 }, (_, i) => `f${String(i + 1).padStart(2, '0')}.py`));
    assert.deepEqual(await tabs(), ['main.py (entry file)'].concat(kept.slice(1)));
    const ws = await stored('python');
    assert.deepEqual(ws.files.map((f) => f.name), kept);
    assert.deepEqual([ws.files[1].content, ws.active, ws.stdin, ws.folders, ws.collapsed], ['', 'main.py', 'from the link', ['lib', 'lib/deep'], []]);
    assert.deepEqual(await js(d, `return [monaco.editor.getEditors()[0].getValue(), document.querySelectorAll('#inj').length,
      document.querySelector('[data-role="stdin"]').value];`), ['<b id="inj">bold?</b>\n', 0, 'from the link']);
    await suite.screenshot('imported.png');
  }));

  await t.test('an r. link of another language makes it current; an open project is left', () => suite.withSite({ user: { id: 'u1', name: 'Ada' }, project: { slug: 'demo', name: 'Demo', language: 'python', files: [{ name: 'main.py', content: '' }] } }, async (site) => {
    const token = nodeToken({ v: 1, language: 'rust', files: [{ name: 'main.rs', content: 'fn main() {}\n' }], stdin: '' }, 'r.');
    await openPage(d, site, '/ide/demo#share=' + token);
    assert.equal(await waitToast(d), 'Loaded shared Rust code');
    assert.equal(await js(d, 'return location.pathname;'), '/ide');
    assert.equal((await header(d)).state, 'not saved');
    assert.equal(await js(d, `return document.querySelector('[data-role="foot-lang"]').textContent;`), 'Rust');
    assert.deepEqual((await js(d, 'return JSON.parse(localStorage.getItem("quarn.u.u1.ws.rust"));')).folders, []);
  }));

  const refused = [
    ['the entry file beyond the first 16', 'That share link is not valid',
      () => nodeToken({ v: 1, language: 'python', files: Array.from({ length: 16 }, (_, i) => ({ name: `f${i}.py`, content: '' })).concat({ name: 'main.py', content: '' }) })],
    ['a language outside the list', 'That share link is not valid', () => nodeToken({ v: 1, language: 'cobol', files: [{ name: 'main.cob', content: '' }] })],
    ['files that are no list', 'That share link is not valid', () => nodeToken({ v: 1, language: 'python', files: { name: 'main.py' } })],
    ['a payload that is no object', 'That share link is not valid', () => nodeToken([1, 2])],
    ['a broken token', 'That share link could not be read', () => 'z.%%%'],
    ['a link inflating far past the bound', 'That share link could not be read',
      () => 'z.' + b64url(zlib.deflateRawSync(Buffer.concat([Buffer.from('"'), Buffer.alloc(24 * 1024 * 1024, 0x61), Buffer.from('"')]), { level: 9 }))],
  ];
  for (const [label, message, make] of refused) {
    await t.test(label, () => suite.withSite({}, async (site) => {
      await openPage(d, site, '/ide#share=' + make());
      assert.equal(await waitToast(d, label), message);
      assert.deepEqual(await tabs(), ['main.py (entry file)']);
      assert.equal(await stored('python'), null, 'the draft stays as it was');
    }));
  }
});

// A free port of four digits: the address bound is tested where the exact lengths are reachable.
async function siteOnShortPort(opts) {
  for (let port = 9000 + Math.floor(Math.random() * 900); port < 10000; port++) {
    const free = await new Promise((resolve) => {
      const s = net.createServer().once('error', () => resolve(false)).listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (!free) continue;
    try {
      return await startSite(Object.assign({ port }, opts));
    } catch {
      // taken meanwhile: the next one
    }
  }
  throw new Error('no free four-digit port');
}

test('making a link in the page', async (t) => {
  const ws = { files: [{ name: 'main.py', content: 'print("é")\n' }, { name: 'lib/u.py', content: 'U = 1\n' }], active: 'lib/u.py', stdin: 'typed', folders: ['lib', 'empty'], collapsed: ['lib'] };

  await t.test('copied: node reads the payload back', () => suite.withSite({}, async (site) => {
    await openPage(d, site, '/ide', { 'quarn.ws.python': ws });
    await stubClipboard(d);
    await d.findElement({ css: '[data-ide-action="share"]' }).click();
    const msg = await waitToast(d);
    const [addr] = await js(d, 'return window.__copied;');
    assert.ok(addr.startsWith(site.url + '/ide#share=z.'), addr);
    assert.equal(msg, 'Share link copied (' + Math.round(addr.length / 1024) + ' KB)');
    assert.deepEqual(nodeRead(addr.slice(addr.indexOf('#share=') + 7)), {
      v: 1, language: 'python', files: ws.files, stdin: 'typed', folders: ['lib', 'empty'],
    });
  }));

  await t.test('the clipboard refuses: the link goes to the address bar', () => suite.withSite({}, async (site) => {
    await openPage(d, site, '/ide', { 'quarn.ws.python': ws });
    await stubClipboard(d, true);
    await d.findElement({ css: '[data-ide-action="share"]' }).click();
    assert.equal(await waitToast(d), 'Link is in the address bar');
    const hash = await js(d, 'return location.hash;');
    assert.equal(nodeRead(hash.slice(7)).stdin, 'typed');
    assert.equal(await js(d, 'return location.pathname;'), '/ide');
  }));

  await t.test('with a project open, its public link', () => suite.withSite({ user: { id: 'u1', name: 'Ada' }, project: { slug: 'demo', name: 'Demo', files: [] } }, async (site) => {
    await openPage(d, site, '/ide/demo', { 'quarn.u.u1.projects': [owned('demo', 'Demo')] });
    for (const [refuse, want] of [[false, 'Project link copied'], [true, site.url + '/p/demo']]) {
      await stubClipboard(d, refuse);
      await clearToast(d);
      await d.findElement({ css: '[data-ide-action="share"]' }).click();
      assert.equal(await waitToast(d), want);
    }
    assert.deepEqual(await js(d, 'return window.__copied;'), []);
  }));

  await t.test('an address of 30000 characters is copied, one of 30001 refused', async () => {
    const site = await siteOnShortPort({});
    try {
      const prefix = site.url + '/ide#share=r.';
      // The entry file's length that gives an address of exactly `total` characters.
      const contentFor = (total) => {
        for (let m = 20000; m < 24000; m++) {
          const payload = { v: 1, language: 'python', files: [{ name: 'main.py', content: 'x'.repeat(m) }], stdin: '', folders: [] };
          if (prefix.length + b64url(Buffer.from(JSON.stringify(payload))).length === total) return 'x'.repeat(m);
        }
        throw new Error('no content gives ' + total);
      };
      for (const [total, want] of [[30000, 'Share link copied (29 KB)'], [30001, 'Too much code for a link (29 KB)']]) {
        await openPage(d, site, '/ide', { 'quarn.ws.python': { files: [{ name: 'main.py', content: contentFor(total) }], active: 'main.py', stdin: '', folders: [] } });
        await stubClipboard(d);
        await js(d, 'window.CompressionStream = undefined;');
        await d.findElement({ css: '[data-ide-action="share"]' }).click();
        assert.equal(await waitToast(d), want);
        const copied = await js(d, 'return window.__copied;');
        assert.deepEqual(copied.map((a) => a.length), total === 30000 ? [30000] : []);
      }
    } finally {
      await site.close();
    }
  });
});
