'use strict';
// Live collaboration on the website form of the page: two MiniBrowsers signed in as two users
// (two stand-in sites, one per browser, sharing one project and its members) in one room of a
// loopback collaboration server on the real shared-editing packages. Typing, cursors and labels,
// file operations, a viewer, run results, room file names, peers of the same name, final close
// codes, the collaboration dialog against the REST stand-in, and a changed library module.
//
// Screenshots land in artifacts/collab.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const Y = require('yjs');
const awarenessProtocol = require('y-protocols/awareness');
const encoding = require('lib0/encoding');
const { startSite } = require('./lib/site');
const { startCollabServer, TAG_RUN_RESULT } = require('./lib/collab-server');
const { collabStore, collabRoutes } = require('./lib/site-collab');
const { setServedTamper, YJS_PATH } = require('./lib/app');
const { By, Key, role, waitFor, openIde, clearToast, waitToast } = require('./fixtures/account/page');

const SHOTS = path.join(__dirname, 'artifacts', 'collab');
const ADA = { id: 1, name: 'Ada' };
const BO = { id: 2, name: 'Bo' };
const SLUG = 'duo';
const MAIN = 'print("hi")\n';

const project = (extra = {}) => Object.assign({
  slug: SLUG, name: 'Duo', language: 'python', files: [{ name: 'main.py', content: MAIN }],
  owner: { id: ADA.id }, my_role: null, collab_enabled: true,
}, extra);

// One room: the collaboration server, the shared members and one site per user.
async function openRoom({ roles = { 1: 'owner', 2: 'editor' }, users = [ADA, BO], projectExtra } = {}) {
  const byOrigin = new Map();
  const srv = await startCollabServer({
    identify: (req) => {
      const user = byOrigin.get(req.headers.origin);
      if (!user) return { close: 4401, reason: 'sign in' };
      const r = roles[user.id];
      return r ? { user, role: r } : { close: 4403, reason: 'not a member' };
    },
  });
  srv.seed(SLUG, { 'main.py': MAIN });
  const team = collabStore({ max: 5, owners: { 1: { name: 'Ada' } } });
  team.members(SLUG).push({ user_id: BO.id, name: 'Bo', avatar_url: null, role: 'editor' });
  const sites = [];
  for (const user of users) {
    const site = await startSite({
      user, projects: [{ project: project(projectExtra) }], extraRoutes: collabRoutes(team), page: { collabUrl: srv.url },
    });
    byOrigin.set(site.url, user);
    sites.push(site);
  }
  const browsers = [];
  return {
    srv, team, sites, roles, browsers,
    async open(i, where = '/ide/' + SLUG) {
      const b = await openIde(sites[i], where);
      browsers.push(b);
      return b.driver;
    },
    async close(failed) {
      for (const [i, b] of browsers.entries()) {
        if (failed) await b.screenshot(path.join(SHOTS, `failure-${Date.now()}-${i}.png`)).catch(() => {});
        await b.quit();
      }
      for (const s of sites) await s.close();
      await srv.stop();
    },
  };
}

async function withRoom(opts, fn) {
  const room = await openRoom(opts);
  let failed = false;
  try {
    await fn(room);
  } catch (err) {
    failed = true;
    throw err;
  } finally {
    await room.close(failed);
  }
}

const js = (d, code, ...args) => d.executeScript(code, ...args);
const text = async (d, name) => (await d.findElement(role(name))).getText();
const footer = (d) => js(d, 'return document.querySelector(\'[data-role="collab-text"]\').textContent;');
const modelText = (d, name) => js(d, `const m = monaco.editor.getModels().find((x) => x.uri.path.endsWith('/' + arguments[0]));
  return m ? m.getValue() : null;`, name);
const tabs = (d) => js(d, 'return Array.from(document.querySelectorAll(\'[data-role="filetabs"] .ftab\'), (t) => t.title);');

// The footer's dot is plain while the session is on.
const liveDot = (d) => js(d, `const c = document.querySelector('[data-role="collab"]');
  return !c.hidden && c.querySelector('.dot').className === 'dot';`);
async function live(d, what) {
  await waitFor(d, () => liveDot(d), what + ': live');
}

async function shot(b, name) {
  await b.screenshot(path.join(SHOTS, name + '.png'));
}

// Types at the end of the editor's text, as a user does: a click into the text, Ctrl+End, keys.
async function typeAtEnd(d, keys) {
  const lines = await d.findElement(By.css('[data-role="editor"] .view-lines'));
  await d.actions().move({ origin: lines }).click().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(keys).perform();
}

// A peer in node on the same packages: an awareness entry of its own in the room.
async function nodePeer(srv, origin, state) {
  const ws = new WebSocket(srv.url + '/collab/' + SLUG, { headers: { origin } });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const doc = new Y.Doc();
  const aw = new awarenessProtocol.Awareness(doc);
  aw.setLocalState(state);
  const e = encoding.createEncoder();
  encoding.writeVarUint(e, 1);
  encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(aw, [doc.clientID]));
  ws.send(encoding.toUint8Array(e));
  return { close: () => { aw.destroy(); ws.close(); } };
}

test('two members in one room: typing, cursors and labels, files, a run, room names, avatars, a final close', async () => {
  await withRoom({}, async (room) => {
    const a = await room.open(0);
    const b = await room.open(1);
    await live(a, 'Ada');
    await live(b, 'Bo');
    await waitFor(b, async () => (await footer(b)) === 'live · 1 here', 'Bo sees one other');
    await waitFor(a, async () => (await text(a, 'projstate')) === 'live · owner · 1 here', 'Ada sees one other');
    assert.equal(await text(b, 'projstate'), 'live · editor · 1 here');
    assert.equal(await js(a, 'return document.querySelector(\'[data-role="collab"]\').title;'), "Edits are shared with the project's members as you type");

    // Typing in one page shows in the other.
    await typeAtEnd(a, 'x = 42');
    await waitFor(b, async () => (await modelText(b, 'main.py')) === MAIN + 'x = 42', 'the keystrokes at Bo');
    assert.equal(room.srv.files(SLUG)['main.py'], MAIN + 'x = 42');

    // Ada's caret shows in Bo's editor with her name as its label, and Bo's in Ada's.
    await typeAtEnd(b, Key.ENTER);
    const label = async (d, name) => waitFor(d, () => js(d, `
      for (const el of document.querySelectorAll('[data-role="editor"] .collab-cursor')) {
        const c = getComputedStyle(el, '::after').content;
        if (c === JSON.stringify(arguments[0])) return el.className;
      }
      return null;`, name), 'the label of ' + name);
    assert.match(await label(b, 'Ada'), /^collab-cursor peer-[0-5] cc-\d+$/);
    assert.match(await label(a, 'Bo'), /^collab-cursor peer-[0-5] cc-\d+$/);
    const avatars = (d) => js(d, 'return Array.from(document.querySelectorAll(\'[data-role="peers"] .avatar\'), (x) => [x.textContent, x.title]);');
    assert.deepEqual(await avatars(b), [['A', 'Ada is here · in main.py']]);
    const filePeers = (d) => js(d, `const f = document.querySelector('[data-role="filepeers"]');
      return f.hidden ? null : Array.from(f.children, (x) => x.title || x.textContent);`);
    assert.deepEqual(await filePeers(b), ['in this file', 'Ada is editing main.py']);
    await shot(room.browsers[0], 'ada');
    await shot(room.browsers[1], 'bo');

    // A file added, renamed and removed in one page reaches the other.
    await a.findElement(By.css('[data-role="filetabs"] .ftab-add')).click();
    await a.switchTo().activeElement().sendKeys('util.py', Key.ENTER);
    await waitFor(b, async () => (await tabs(b)).includes('util.py'), 'the new file at Bo');
    await a.findElement(By.css('[data-ide-action="explorer"]')).click();
    await a.actions().contextClick(await a.findElement(By.css('[data-file="util.py"]'))).perform();
    await a.findElement(By.xpath('//div[@class="ctxmenu"]/button[.="Rename or move"]')).click();
    const input = await a.switchTo().activeElement();
    // Its text is selected: typing replaces it.
    await input.sendKeys('lib/util.py', Key.ENTER);
    await waitFor(b, async () => JSON.stringify(await tabs(b)) === JSON.stringify(['main.py (entry file)', 'lib/util.py']), 'the rename at Bo');
    assert.deepEqual(Object.keys(room.srv.files(SLUG)).sort(), ['lib/util.py', 'main.py']);
    // The close mark shows while the pointer is over its tab.
    const tab = await a.findElement(By.css('[data-role="filetabs"] .ftab[title="lib/util.py"]'));
    await a.actions().move({ origin: tab }).perform();
    await a.actions().move({ origin: await tab.findElement(By.css('.x')) }).click().perform();
    await waitFor(b, async () => (await tabs(b)).length === 1, 'the removal at Bo');
    assert.deepEqual(Object.keys(room.srv.files(SLUG)), ['main.py']);

    // A run in one page shows its result, log row and toast in the other.
    await clearToast(b);
    await a.findElement(role('run')).click();
    await waitToast(b, 'Ada ran main.py');
    const row = await js(b, 'const r = document.querySelector(\'[data-role="runlog"] .logrow\'); return r ? Array.from(r.children, (c) => c.textContent) : null;');
    assert.equal(row[1], 'main.py · Python · Ada');
    assert.match(row[0], /^\d\d:\d\d:\d\d$/);
    assert.match(await text(b, 'output'), /x = 42/);
    assert.equal(room.srv.runResults.length, 1);
    assert.equal(room.srv.runResults[0].by, 'Ada');

    // The room says it saved: the header tells so while nothing is unsaved.
    room.srv.saved(SLUG);
    await waitFor(a, async () => (await text(a, 'projstate')) === 'live · owner · saved', 'the saved note');

    // Room file names that fail the file-name rule never show.
    room.srv.seed(SLUG, { 'bad name.py': 'x', '.env': 'y', 'ok.py': 'z' });
    await waitFor(b, async () => (await tabs(b)).includes('ok.py'), 'the valid new name');
    assert.deepEqual(await tabs(b), ['main.py (entry file)', 'ok.py']);

    // Two peers of the same name: one avatar, both counted.
    const twin = await nodePeer(room.srv, room.sites[0].url, { user: { name: 'Ada', color: 3 }, file: 'ok.py', role: 'owner', cursor: null });
    try {
      await waitFor(b, async () => (await footer(b)) === 'live · 2 here', 'two others at Bo');
      assert.deepEqual(await avatars(b), [['A', 'Ada is here · in main.py']]);
    } finally {
      twin.close();
    }

    // A final close code ends the session with the text in the header, and offers the fork.
    room.srv.closeAll(SLUG, 4403, 'not a member');
    for (const d of [a, b]) {
      await waitFor(d, async () => (await text(d, 'projstate')) === 'view only · not a member of this project', 'the closed room');
      assert.equal(await js(d, 'return document.querySelector(\'[data-role="fork"]\').hidden;'), false);
      assert.equal(await js(d, 'return document.querySelector(\'[data-role="collab"]\').hidden;'), true, 'no session, no footer item');
      assert.deepEqual(await avatars(d), []);
    }
  });
});

test('a viewer: the banner, read-only editor, room changes refused, typing undone with one toast per 4 s', async () => {
  await withRoom({ roles: { 1: 'owner', 2: 'viewer' } }, async (room) => {
    const b = await room.open(1);
    await live(b, 'Bo');
    assert.equal(await js(b, 'return document.querySelector(\'[data-role="rbanner"]\').hidden;'), false);
    assert.equal(await text(b, 'projstate'), 'live · view only');
    assert.equal(await js(b, 'return monaco.editor.getEditors()[0].getOption(monaco.editor.EditorOption.readOnly);'), true);
    await clearToast(b);
    await b.findElement(By.css('[data-role="filetabs"] .ftab-add')).click();
    await b.switchTo().activeElement().sendKeys('new.py', Key.ENTER);
    await waitToast(b, 'View only: you cannot add files');

    // A file of the same name opened from the computer changes the model: undone at once.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'collab-viewer-'));
    try {
      fs.writeFileSync(path.join(dir, 'main.py'), 'print("mine")\n');
      const pick = async () => b.findElement(By.css('body > input[type="file"]')).sendKeys(path.join(dir, 'main.py'));
      await clearToast(b);
      await pick();
      await waitToast(b, 'View only: you are a viewer on this project');
      assert.equal(await modelText(b, 'main.py'), MAIN);
      await clearToast(b);
      await js(b, 'window.__changes = 0; monaco.editor.getModels()[0].onDidChangeContent(() => { window.__changes += 1; });');
      await pick();
      await waitFor(b, () => js(b, 'return window.__changes >= 2;'), 'the second change and its undoing');
      assert.equal(await modelText(b, 'main.py'), MAIN);
      assert.equal(await js(b, 'return document.querySelector(\'[data-role="toast"]\').textContent;'), '', 'no second toast within 4 s');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    assert.equal(room.srv.files(SLUG)['main.py'], MAIN);
    assert.equal(room.srv.frames.filter((f) => f.user === 'Bo' && f.type === 0 && f.sub === 2).length, 0, 'no update ever sent');
    await shot(room.browsers[0], 'viewer');
  });
});

test('a viewer who forks leaves the room: the copy is editable and its typing stays out of the room', async () => {
  await withRoom({ roles: { 1: 'owner', 2: 'viewer' } }, async (room) => {
    const b = await room.open(1);
    await live(b, 'Bo');
    await waitFor(b, async () => (await text(b, 'projstate')) === 'live · view only', 'the viewer\'s state');
    await clearToast(b);
    await b.findElement(role('fork')).click();
    await waitToast(b, 'Forked: you can edit this copy');
    const seen = await js(b, `const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
      return {
        path: location.pathname, state: q('projstate').textContent, banner: q('rbanner').hidden, footer: q('collab').hidden,
        readOnly: monaco.editor.getEditors()[0].getOption(monaco.editor.EditorOption.readOnly),
      };`);
    assert.notEqual(seen.path, '/ide/' + SLUG);
    assert.deepEqual([seen.state, seen.banner, seen.footer, seen.readOnly], ['saved', true, true, false]);
    await typeAtEnd(b, 'y = 1');
    await waitFor(b, async () => (await modelText(b, 'main.py')) === MAIN + 'y = 1', 'the typing in the copy');
    assert.equal(await modelText(b, 'main.py'), MAIN + 'y = 1', 'the copy keeps its typing');
    // The copy's own save carries the typing; the room never had it.
    const saved = (r) => r.method === 'PATCH' && r.path === '/api/v1/projects' + seen.path.slice(4) + '/files' &&
      JSON.stringify(r.body.upsert) === JSON.stringify([{ name: 'main.py', content: MAIN + 'y = 1' }]);
    await waitFor(b, async () => room.sites[1].requests.some(saved), 'the copy saved');
    assert.equal(room.srv.files(SLUG)['main.py'], MAIN);
  });
});

// A member's own socket in node: sends the room's run-result messages as a page would.
async function nodeRunner(srv, origin) {
  const ws = new WebSocket(srv.url + '/collab/' + SLUG, { headers: { origin } });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    send(msg) {
      const e = encoding.createEncoder();
      encoding.writeVarUint(e, TAG_RUN_RESULT);
      encoding.writeVarString(e, JSON.stringify(msg));
      ws.send(encoding.toUint8Array(e));
    },
    close: () => ws.close(),
  };
}

test('a peer\'s run record with words outside the record\'s own never reaches the status line, the log or a class', async () => {
  await withRoom({}, async (room) => {
    const a = await room.open(0);
    await live(a, 'Ada');
    const peer = await nodeRunner(room.srv, room.sites[1].url);
    try {
      const hostile = [
        { id: 'x1', status: 'completed evil', verdict: null, language: 'python', stdout: 'one' },
        { id: 'x2', status: 'completed', verdict: 'runtime_error evil', language: 'python', stdout: 'two' },
        { id: 'x3', verdict: 'running', language: 'python', stdout: 'three' },
        { id: 'x4', status: 'queued', verdict: null, language: 'python' },
        { id: 'x5', status: ['completed'], verdict: null, language: 'python' },
      ];
      await clearToast(a);
      for (const execution of hostile) peer.send({ by: 'Mallory', entry: 'main.py', execution });
      peer.send({ by: 'Bo', entry: 'main.py', execution: { id: 'ok1', status: 'completed', verdict: 'completed', language: 'python', stdout: 'fine', exit_code: 0, duration_ms: 5 } });
      await waitToast(a, 'Bo ran main.py');
      const seen = await js(a, `const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
        return {
          pill: q('status').className, label: q('status').textContent, stop: q('stop') ? q('stop').disabled : true,
          rows: Array.from(q('runlog').querySelectorAll('.logrow'), (r) => [r.dataset.id, r.lastElementChild.previousElementSibling.className]),
          evil: document.querySelectorAll('.evil').length,
        };`);
      assert.deepEqual(seen, {
        pill: 'pill pill-completed', label: 'completed', stop: true,
        rows: [['ok1', 'pill pill-completed']], evil: 0,
      });
      assert.match(await text(a, 'output'), /fine/);
    } finally {
      peer.close();
    }
  });
});

// The room's side of a file: a second text put under a name, as a peer's update brings it.
function replaceInRoom(srv, name, content) {
  const doc = srv.room(SLUG).doc;
  const map = doc.getMap('files');
  doc.transact(() => {
    map.delete(name);
    const t = new Y.Text();
    map.set(name, t);
    t.insert(0, content);
  });
}

// What the editor shows: its model's file name and text, or why there is none.
const shown = (d) => js(d, `const m = monaco.editor.getEditors()[0].getModel();
  if (!m) return 'no model';
  if (m.isDisposed()) return 'a disposed model';
  return [m.uri.path.split('/').slice(2).join('/'), m.getValue()];`);

const logRows = (d) => js(d, `return Array.from(document.querySelectorAll('[data-role="runlog"] .logrow'),
  (r) => [r.dataset.id, r.children[1].textContent]);`);

test('a room changing under the page: a peer\'s record under my run\'s id, a text replaced under its name, the entry file deleted', async () => {
  await withRoom({ users: [ADA] }, async (room) => {
    room.srv.seed(SLUG, { 'util.py': 'u = 1\n' });
    const a = await room.open(0);
    await live(a, 'Ada');
    await waitFor(a, async () => (await tabs(a)).includes('util.py'), 'the room\'s second file');

    // My own run, then a peer's record that carries the same id: both rows keep their own output.
    await a.findElement(role('run')).click();
    const [id] = (await waitFor(a, async () => (await logRows(a))[0], 'my own row'));
    await waitFor(a, async () => (await text(a, 'output')).includes('print("hi")'), 'my output');
    const peer = await nodeRunner(room.srv, room.sites[0].url);
    try {
      await clearToast(a);
      peer.send({ by: 'Bo', entry: 'util.py', execution: { id, status: 'completed', verdict: 'completed', language: 'python', stdout: 'from Bo', exit_code: 0, duration_ms: 7 } });
      await waitToast(a, 'Bo ran util.py');
    } finally {
      peer.close();
    }
    assert.deepEqual(await logRows(a), [[id, 'util.py · Python · Bo'], [id, 'main.py · Python']]);
    const logTab = By.css('[data-quarn-ide] [role="tab"][data-tab="log"]');
    await a.findElement(logTab).click();
    await (await a.findElements(By.css('[data-role="runlog"] .logrow')))[1].click();
    await waitFor(a, async () => (await text(a, 'output')).includes('print("hi")'), 'my row shows my output');
    assert.doesNotMatch(await text(a, 'output'), /from Bo/);
    await a.findElement(logTab).click();
    await (await a.findElements(By.css('[data-role="runlog"] .logrow')))[0].click();
    await waitFor(a, async () => (await text(a, 'output')).includes('from Bo'), 'the peer\'s row shows the peer\'s output');

    // A peer deletes and makes again the file I have open, in one update: the editor follows the
    // new text, and my typing reaches it.
    replaceInRoom(room.srv, 'main.py', 'print("new")\n');
    await waitFor(a, async () => JSON.stringify(await shown(a)) === JSON.stringify(['main.py', 'print("new")\n']), 'the new text in the editor');
    await typeAtEnd(a, 'z = 3');
    await waitFor(a, async () => room.srv.files(SLUG)['main.py'] === 'print("new")\nz = 3', 'my typing in the room\'s new text');
    const t = room.srv.room(SLUG).doc.getMap('files').get('main.py');
    t.insert(0, '# peer\n');
    await waitFor(a, async () => (await modelText(a, 'main.py')) === '# peer\nprint("new")\nz = 3', 'the peer\'s edit of the new text');

    // A peer deletes the entry file while it is open: the editor shows the room's other file.
    room.srv.room(SLUG).doc.getMap('files').delete('main.py');
    await waitFor(a, async () => JSON.stringify(await tabs(a)) === JSON.stringify(['util.py']), 'the entry file gone');
    assert.deepEqual(await shown(a), ['util.py', 'u = 1\n']);
    await typeAtEnd(a, 'v = 2');
    await waitFor(a, async () => room.srv.files(SLUG)['util.py'] === 'u = 1\nv = 2', 'typing in the file shown');

    // The last file deleted as well: the editor still shows a file, and the room has it.
    room.srv.room(SLUG).doc.getMap('files').delete('util.py');
    const left = await waitFor(a, async () => {
      const s = await shown(a);
      return Array.isArray(s) && s[0] !== 'util.py' ? s : null;
    }, 'a file after the last one went');
    assert.deepEqual(left, ['main.py', '']);
    assert.deepEqual(await tabs(a), ['main.py (entry file)']);
    await waitFor(a, async () => JSON.stringify(room.srv.files(SLUG)) === JSON.stringify({ 'main.py': '' }), 'the entry file back in the room');
    await typeAtEnd(a, 'w = 4');
    await waitFor(a, async () => room.srv.files(SLUG)['main.py'] === 'w = 4', 'typing in it reaches the room');
    await shot(room.browsers[0], 'room-changes');
  });
});

// ---- the dialog

const dialogState = (d) => js(d, `
  const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
  return {
    open: !q('collabmodal').hidden,
    sub: q('collabsub').textContent,
    switchRow: !q('collabswitchrow').hidden,
    switchOn: q('collabswitch').getAttribute('aria-checked'),
    invite: !q('collabinvite').hidden,
    link: q('collablinkrow').hidden ? null : q('collablink').value,
    members: Array.from(q('collabmembers').children, (r) => r.classList.contains('mem') ? {
      name: r.querySelector('.nm').firstChild.textContent,
      sub: r.querySelector('small').textContent,
      img: r.querySelector('.avatar img') ? r.querySelector('.avatar img').getAttribute('src') : null,
      initial: r.querySelector('.avatar img') ? null : r.querySelector('.avatar').textContent,
      here: !!r.querySelector('.presence'),
      controls: Array.from(r.querySelectorAll('select, button'), (c) => c.tagName === 'SELECT' ? c.getAttribute('aria-label') + '=' + c.value : c.textContent),
    } : r.textContent),
    invites: Array.from(q('collabinvites').children, (r) => r.textContent),
    foot: q('collabfoot').textContent,
  };`);

async function openDialog(d) {
  await d.findElement(role('collab-btn')).click();
  return waitFor(d, async () => {
    const s = await dialogState(d);
    return s.open && !(s.members.length === 1 && s.members[0] === 'Loading…') ? s : null;
  }, 'the dialog with its roster');
}

test('the dialog: roster, roles, remove, invites and revoke, the switch, and every failure text', async () => {
  await withRoom({ users: [ADA] }, async (room) => {
    const site = room.sites[0];
    room.team.owners[1].avatar_url = 'javascript:alert(1)';
    room.team.members(SLUG)[0].avatar_url = site.url + '/avatar.png';
    const a = await room.open(0);
    await live(a, 'Ada');
    assert.equal(await text(a, 'collab-label'), 'Live');
    assert.equal(await js(a, 'return document.querySelector(\'[data-role="collab-btn"]\').title;'), 'Collaborate: share this project live, invite people, manage roles');

    let s = await openDialog(a);
    assert.equal(s.sub, 'Members edit this project together, live.');
    assert.deepEqual([s.switchRow, s.switchOn, s.invite], [true, 'true', true]);
    assert.deepEqual(s.members, [
      { name: 'Ada (you)', sub: 'owner', img: null, initial: 'A', here: true, controls: [] },
      { name: 'Bo', sub: '', img: site.url + '/avatar.png', initial: null, here: false, controls: ['Role of Bo=editor', 'Remove'] },
    ]);
    assert.equal(s.foot, '1 of 5 members');
    await shot(room.browsers[0], 'dialog');

    // Role change and removal, each refreshing the roster.
    await clearToast(a);
    await a.findElement(By.css('select[aria-label="Role of Bo"] option[value="viewer"]')).click();
    await waitToast(a, 'Bo is now viewer');
    const patch = room.team.calls.find((c) => c.method === 'PATCH');
    assert.equal(patch.path, '/projects/duo/members/2');
    assert.deepEqual(patch.body, { role: 'viewer' });
    await waitFor(a, async () => (await dialogState(a)).members[1].controls[0] === 'Role of Bo=viewer', 'the refreshed roster');

    // Invites: created (link shown), listed, revoked.
    await clearToast(a);
    await a.findElement(By.css('[data-role="collabinviterole"] option[value="viewer"]')).click();
    await a.findElement(role('collabinvitebtn')).click();
    await waitToast(a, 'Invite link created: viewer, valid 7 days');
    s = await waitFor(a, async () => { const x = await dialogState(a); return x.invites.length === 1 ? x : null; }, 'the invite row');
    assert.equal(s.link, site.url + '/join/inv1');
    assert.deepEqual(s.invites, ['viewer linkexpires 2030-01-08Revoke']);
    await clearToast(a);
    await a.findElement(By.css('[data-role="collabinvites"] button')).click();
    await waitToast(a, 'Link revoked');
    await waitFor(a, async () => (await dialogState(a)).invites.length === 0, 'the revoked link gone');
    // An invite address that is not a web address is not shown.
    room.team.inviteUrl = 'javascript:alert(1)';
    await a.findElement(role('collabinvitebtn')).click();
    await waitToast(a, 'Invite link created: viewer, valid 7 days');
    assert.equal((await dialogState(a)).link, null);
    delete room.team.inviteUrl;

    // Every failure leaves the dialog and shows its text.
    const failures = [
      ['PATCH', /members\/2$/, 'no', async () => a.findElement(By.css('select[aria-label="Role of Bo"] option[value="editor"]')).click(), 'Could not change role: no'],
      ['DELETE', /members\/2$/, 'no', async () => a.findElement(By.css('button[title="Remove Bo"]')).click(), 'Could not remove: no'],
      ['POST', /invites$/, 'full', async () => a.findElement(role('collabinvitebtn')).click(), 'Could not create a link: full'],
      ['PUT', /collab$/, 'busy', async () => a.findElement(role('collabswitch')).click(), 'Could not switch: busy'],
    ];
    for (const [method, re, message, act, want] of failures) {
      await clearToast(a);
      site.failNext(method, re, 500, message);
      await act();
      await waitToast(a, want);
      assert.equal((await dialogState(a)).open, true, want);
    }
    assert.equal((await dialogState(a)).switchOn, 'true', 'a failed switch shows the state again');
    await clearToast(a);
    await a.findElement(By.css('button[title="Remove Bo"]')).click();
    await waitToast(a, 'Removed Bo');
    s = await waitFor(a, async () => { const x = await dialogState(a); return x.members.length === 2 && typeof x.members[1] === 'string' ? x : null; }, 'no members');
    assert.equal(s.members[1], 'Nobody has joined yet. Create an invite link above.');
    assert.equal(s.foot, '0 of 5 members');

    // The switch: off stops the room, on starts it again.
    await clearToast(a);
    await a.findElement(role('collabswitch')).click();
    await waitToast(a, 'Live editing is off');
    s = await dialogState(a);
    assert.deepEqual([s.switchOn, s.invite, s.sub], ['false', false, 'Share this project live with people who sign in.']);
    assert.equal(await js(a, 'return document.querySelector(\'[data-role="collab"]\').hidden;'), true);
    assert.equal(await text(a, 'collab-label'), 'Collaborate');
    await clearToast(a);
    await a.findElement(role('collabswitch')).click();
    await waitToast(a, 'Live editing is on');
    await live(a, 'Ada again');
    // The refused switch first, then off and on again; each with the JSON body only.
    assert.deepEqual(site.requests.filter((r) => r.method === 'PUT').map((r) => [r.path, r.body]), [
      ['/api/v1/projects/duo/collab', { enabled: false }], ['/api/v1/projects/duo/collab', { enabled: false }],
      ['/api/v1/projects/duo/collab', { enabled: true }]]);

    // The roster's own failures.
    for (const [status, want] of [[403, 'Only the owner and members can see who is in this project.'], [500, 'Could not load members: down']]) {
      await a.findElement(role('collabclose')).click();
      site.failNext('GET', /members$/, status, 'down');
      await a.findElement(role('collab-btn')).click();
      await waitFor(a, async () => JSON.stringify((await dialogState(a)).members) === JSON.stringify([want]), want);
    }
    await a.findElement(role('collabclose2')).click();
    assert.equal((await dialogState(a)).open, false);
  });
});

test('a member leaves from the dialog', async () => {
  await withRoom({}, async (room) => {
    const b = await room.open(1);
    await live(b, 'Bo');
    assert.equal(await js(b, 'return document.querySelector(\'[data-role="collab-btn"]\').title;'), 'People in this project');
    const s = await openDialog(b);
    assert.deepEqual([s.switchRow, s.invite], [false, false]);
    assert.deepEqual(s.members.map((m) => [m.name, m.sub, m.here, m.controls]), [['Ada', 'owner', false, []], ['Bo (you)', 'editor', true, ['Leave']]]);
    await clearToast(b);
    await b.findElement(By.css('[data-role="collabmembers"] button')).click();
    await waitFor(b, () => js(b, 'return location.pathname === "/ide";'), 'the page after leaving');
    assert.deepEqual(room.team.members(SLUG), []);
  });
});

test('a changed library module never runs: the room is never joined', async () => {
  setServedTamper(YJS_PATH);
  try {
    await withRoom({ users: [ADA] }, async (room) => {
      const a = await room.open(0);
      await waitFor(a, async () => (await footer(a)) === 'live · collaboration library not loaded', 'the refused library');
      assert.equal(await js(a, 'return typeof window.Y;'), 'undefined');
      assert.equal(room.srv.frames.length, 0, 'no socket message reached the room');
      assert.equal(await tabs(a).then((t) => t.length), 1);
    });
  } finally {
    setServedTamper(null);
  }
});
