'use strict';
// The account pieces of the page in its website form: the loopback rule for socket addresses
// (run from the shipped script in a bare context), signed-out work carried into the account's
// keys on sign-in, the session check that sends an expired session to sign in, and the account
// menu, in MiniBrowser against the website stand-in.
//
// Screenshots of the open account menu in both palettes land in artifacts/account.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const vm = require('node:vm');
const { distText, DIST } = require('./lib/dist');
const { startSite } = require('./lib/site');
const { By, Key, role, waitFor, withIde, reload } = require('./fixtures/account/page');

const SHOTS = path.join(__dirname, 'artifacts', 'account');
const ADA = { id: 7, name: 'Ada' };
const SESSION_CHECK_MS = 60000;

const LANGUAGES = JSON.parse(/<script id="quarn-languages" type="application\/json">([\s\S]*?)<\/script>/
  .exec(fs.readFileSync(path.join(DIST, 'index.html'), 'utf8'))[1]);
const LANG = Object.fromEntries(LANGUAGES.map((l) => [l.id, l]));

async function withPage({ user = ADA, where = '/ide', page } = {}, fn) {
  return withIde(await startSite({ user, page }), where, SHOTS, fn);
}

const where = (driver) => driver.executeScript('return location.pathname + location.search;');
const meCalls = (site) => site.requests.filter((r) => r.method === 'GET' && r.path === '/api/v1/me');

// Leaves the page for another tab and comes back: the page loses and regains the focus.
async function leaveAndReturn(driver) {
  const home = await driver.getWindowHandle();
  await driver.switchTo().newWindow('tab');
  await driver.close();
  await driver.switchTo().window(home);
}

// ---- socket addresses ----

test('socket addresses on the loopback interface take the page\'s host name', async (t) => {
  const source = distText('/static/js/ide.js');
  const block = /\n {2}const LOOPBACK = [\s\S]*?\n {2}function sameLoopback\([\s\S]*?\n {2}}\n/.exec(source);
  assert.ok(block, 'the rule in the IDE script');
  const sameLoopback = (host, address) => {
    const ctx = vm.createContext({ URL, location: { hostname: host } });
    vm.runInContext(block[0] + ';this.result = sameLoopback(' + JSON.stringify(address) + ');', ctx);
    return ctx.result;
  };
  // page host, address from the page -> address used
  const cases = [
    ['127.0.0.1', 'ws://localhost:8123/ws', 'ws://127.0.0.1:8123/ws'],
    ['localhost', 'wss://127.0.0.1:9000/collab', 'wss://localhost:9000/collab'],
    ['[::1]', 'ws://localhost:9000/a', 'ws://[::1]:9000/a'],
    ['127.0.0.1', 'ws://[::1]:9000/a?x=1', 'ws://127.0.0.1:9000/a?x=1'],
    ['::1', 'ws://127.0.0.1:9000/a', 'ws://[::1]:9000/a'],
    ['localhost', 'ws://localhost:9000/a', 'ws://localhost:9000/a'],
    ['quarn.test', 'wss://localhost:9000/a', 'wss://localhost:9000/a'],
    ['127.0.0.1', 'wss://collab.quarn.test/r', 'wss://collab.quarn.test/r'],
    ['127.0.0.1', 'ws://127.0.0.2:9000/a', 'ws://127.0.0.2:9000/a'],
    ['127.0.0.1', 'not an address', 'not an address'],
    ['127.0.0.1', '', ''],
  ];
  for (const [host, address, want] of cases) {
    await t.test(`${JSON.stringify(address)} on ${host}`, () => assert.equal(sameLoopback(host, address), want));
  }
});

test('the page opens its language-server socket on the page\'s own loopback name', async () => {
  // A loopback server that only records the socket handshakes it is asked for.
  const upgrades = [];
  const server = http.createServer((req, res) => res.end());
  server.on('upgrade', (req, socket) => {
    upgrades.push({ host: req.headers.host, path: req.url });
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  try {
    // The page is served from 127.0.0.1; the address names localhost.
    await withPage({ page: { lspUrl: `ws://localhost:${port}/ws/` } }, async ({ driver }) => {
      await waitFor(driver, async () => upgrades.length > 0, 'the socket was opened');
      assert.deepEqual(upgrades[0], { host: `127.0.0.1:${port}`, path: '/ws/lsp/python' });
    });
  } finally {
    server.close();
    server.closeAllConnections();
  }
});

// ---- signed-out work on sign-in ----

const draft = (files, stdin = '') => JSON.stringify({ files, active: files[0].name, stdin, folders: [], collapsed: [] });
const sampleOf = (id, stdin) => draft([{ name: LANG[id].entry_file, content: LANG[id].sample }], stdin);
const edited = (id, text) => draft([{ name: LANG[id].entry_file, content: text }, { name: 'notes.txt', content: id }]);
const withFolders = (id, folders) => JSON.stringify(Object.assign(JSON.parse(sampleOf(id)), { folders }));

test('signing in carries signed-out drafts and lists into the account, never over its own work', async () => {
  // language: the signed-out draft, the account's draft -> both afterwards (null: no key)
  const drafts = [
    ['python', edited('python', 'print("draft")\n'), null, null, 'anon'],
    ['javascript', sampleOf('javascript'), null, null, null],
    ['ruby', edited('ruby', 'puts 1\n'), edited('ruby', 'puts 2\n'), 'anon', 'own'],
    ['go', edited('go', 'package main\n'), sampleOf('go'), null, 'anon'],
    ['c', sampleOf('c', '5\n'), null, null, 'anon'],
    ['bash', sampleOf('bash', ' \n\t'), edited('bash', 'echo mine\n'), null, 'own'],
    ['lua', JSON.stringify({ files: 'main.lua' }), null, null, null],
    ['rust', 'not json', null, null, null],
    // Folders made on the sample are work as well: carried over, and never overwritten.
    ['java', withFolders('java', ['lib']), null, null, 'anon'],
    ['kotlin', edited('kotlin', 'fun main() {}\n'), withFolders('kotlin', ['src']), 'anon', 'own'],
  ];
  const viewed = Array.from({ length: 60 }, (_, i) => ({ slug: 'v' + i, name: 'V' + i, language: 'python', key: null }));
  const lists = {
    'quarn.projects': [{ slug: 'a', key: 'ka' }, { slug: 'b', key: 'kb' }, { slug: 'a', key: 'again' }],
    'quarn.u.7.projects': [{ slug: 'b', key: 'own-b' }],
    'quarn.viewed': viewed,
  };
  const seeded = {};
  for (const [id, anon, own] of drafts) {
    if (anon !== null) seeded['quarn.ws.' + id] = anon;
    if (own !== null) seeded['quarn.u.7.ws.' + id] = own;
  }
  for (const [k, v] of Object.entries(lists)) seeded[k] = JSON.stringify(v);
  seeded['quarn.theme'] = 'dark';

  const READ = 'const out = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); out[k] = localStorage.getItem(k); } return out;';
  await withPage({ user: null }, async ({ site, driver }) => {
    await driver.executeScript('localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);', seeded);
    await reload(driver);
    const signedOut = await driver.executeScript(READ);
    for (const [k, v] of Object.entries(seeded)) {
      if (k !== 'quarn.ws.python') assert.equal(signedOut[k], v, `signed out, ${k} stays`);
    }

    site.setUser(ADA);
    await reload(driver);
    const got = await driver.executeScript(READ);
    for (const [id, anon, own, anonAfter, ownAfter] of drafts) {
      const pick = (which) => (which === 'anon' ? anon : which === 'own' ? own : null);
      assert.equal(got['quarn.ws.' + id] ?? null, pick(anonAfter), `${id}: the signed-out draft`);
      if (id === 'python') continue; // the page itself stores the open workspace again
      assert.equal(got['quarn.u.7.ws.' + id] ?? null, pick(ownAfter), `${id}: the account's draft`);
    }
    assert.deepEqual(JSON.parse(got['quarn.u.7.ws.python']).files, JSON.parse(drafts[0][1]).files);
    assert.deepEqual(JSON.parse(got['quarn.u.7.projects']), [{ slug: 'b', key: 'own-b' }, { slug: 'a', key: 'ka' }]);
    assert.deepEqual(JSON.parse(got['quarn.u.7.viewed']).map((e) => e.slug), viewed.slice(0, 50).map((e) => e.slug));
    assert.equal(got['quarn.projects'], undefined);
    assert.equal(got['quarn.viewed'], undefined);
    assert.equal(got['quarn.theme'], 'dark', 'preferences are per browser');

    // The page opened the carried-over draft.
    const tabs = await driver.executeScript(
      'return Array.from(document.querySelectorAll(\'[data-role="filetabs"] [role="tab"]\'), (t) => t.title);');
    assert.deepEqual(tabs, ['main.py (entry file)', 'notes.txt']);
  });
});

// ---- the session check ----

test('the session check: an expired session goes to sign in, other answers are left alone', async () => {
  // answer of /me -> where the page is afterwards
  const cases = [
    ['signed in', null, '/ide?explorer=0'],
    ['a server error', [500, 'down'], '/ide?explorer=0'],
    ['signed out', [401, 'not signed in'], '/login?next=' + encodeURIComponent('/ide?explorer=0')],
  ];
  await withPage({ where: '/ide?explorer=0' }, async ({ site, driver }) => {
    for (const [name, fail, want] of cases) {
      const before = meCalls(site).length;
      if (fail) site.failNext('GET', /^\/me$/, ...fail);
      await leaveAndReturn(driver);
      await waitFor(driver, async () => meCalls(site).length > before, `${name}: the page asked`);
      const call = meCalls(site)[before];
      assert.equal(call.headers['content-type'], undefined, 'asked directly, not through the API transport');
      assert.match(String(call.headers['cache-control'] || call.headers.pragma), /no-cache/, 'no cached answer');
      await waitFor(driver, async () => (await where(driver)) === want, `${name}: the page is at ${want}`);
    }
  });
});

test('without an account box the page never checks the session', async () => {
  await withPage({ page: { acct: false } }, async ({ site, driver }) => {
    await leaveAndReturn(driver);
    // A call the page makes after the focus came back: a check would have been asked before it.
    await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; fetch("/api/v1/after-focus").then(() => done(), () => done());');
    assert.ok(site.requests.some((r) => r.path === '/api/v1/after-focus'));
    assert.deepEqual(meCalls(site), []);
  });
});

test('the session is checked every minute without any other event', { timeout: 180000 }, async () => {
  const started = Date.now(); // before the page exists, so before its timer could start
  await withPage({}, async ({ site, driver }) => {
    site.setUser(null);
    await waitFor(driver, async () => (await where(driver)).startsWith('/login?next='), 'the page went to sign in',
      SESSION_CHECK_MS + 60000);
    const first = meCalls(site)[0];
    assert.ok(first, 'the page asked');
    assert.ok(Date.now() - started >= SESSION_CHECK_MS, 'not before a minute had passed');
    assert.equal(meCalls(site).length, 1);
  });
});

// ---- the account menu ----

test('the account menu opens from its button and closes on a second press, outside and on Escape', async () => {
  await withPage({}, async ({ b, driver }) => {
    const btn = await driver.findElement(By.css('[data-acct] .acct-btn'));
    const menuState = () => driver.executeScript(
      'const b = document.querySelector("[data-acct] .acct-btn"); const m = document.querySelector("[data-acct] .acct-menu");' +
      'return [!m.hidden, b.getAttribute("aria-expanded")];');
    assert.deepEqual(await menuState(), [false, 'false']);
    const closers = [
      ['a second press', () => btn.click()],
      ['a press outside', () => driver.findElement(role('output')).click()],
      ['Escape', () => driver.actions().sendKeys(Key.ESCAPE).perform()],
    ];
    for (const [name, close] of closers) {
      await btn.click();
      assert.deepEqual(await menuState(), [true, 'true'], `open before ${name}`);
      await close();
      assert.deepEqual(await menuState(), [false, 'false'], `closed by ${name}`);
    }
    // A press inside the box keeps it open.
    await btn.click();
    const menu = await driver.findElement(By.css('[data-acct] .acct-menu'));
    const rect = await menu.getRect();
    // On its padding above the first entry (offsets count from the element's centre).
    await driver.actions().move({ origin: menu, x: 0, y: 2 - Math.floor(rect.height / 2) }).press().release().perform();
    assert.deepEqual(await menuState(), [true, 'true'], 'a press inside the menu');

    const painted = {};
    for (const theme of ['light', 'dark']) {
      await driver.executeScript('localStorage.setItem("quarn.theme", arguments[0]);', theme);
      await reload(driver);
      await driver.findElement(By.css('[data-acct] .acct-btn')).click();
      await b.screenshot(path.join(SHOTS, `menu-${theme}.png`));
      painted[theme] = await driver.executeScript('return getComputedStyle(document.querySelector("[data-acct] .acct-menu")).backgroundColor;');
    }
    assert.notEqual(painted.light, painted.dark, 'the menu follows the palette');
  });
});
