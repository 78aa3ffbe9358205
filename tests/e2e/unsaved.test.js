'use strict';
// Typed work is never lost and a failure never reads as saved, on the website form of the page in
// MiniBrowser against the stand-in site: a share link over an edited draft, the address after an
// import, leaving a project with an unsaved change, an expired session, "Sign in to save", save
// answers that are no project and a second save while the first is out. Driven with real clicks
// and keys; the stand-in answers slowly, with redirects, web pages and empty bodies.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const zlib = require('node:zlib');
const { By, Key, until } = require('selenium-webdriver');
const { addRepoRoutes } = require('./lib/site-account');
const {
  js, role, openPage, waitReady, webSuite, clearToast, toastNow, waitToast, calls, waitCalls, header, stubClipboard, owned,
} = require('./fixtures/web/page');

const SHOTS = path.join(__dirname, 'artifacts', 'unsaved');
const suite = webSuite(SHOTS);
let d;

const ADA = { id: 'u1', name: 'Ada' };
const OWN = 'quarn.u.u1.projects';
const NO_AUTOSAVE = { 'quarn.settings': { autosave: false } };
const SAMPLE = 'import sys\n\nname = sys.stdin.readline().strip() or "world"\nprint(f"Hello, {name}!")\n';

const project = (slug, name, files, extra = {}) => Object.assign({
  slug, name, language: 'python', stdin: '', owner: { id: 'u1' }, my_role: null, updated_at: '2026-03-04T05:06:07+00:00', files,
}, extra);
const demo = () => project('demo', 'Demo', [{ name: 'main.py', content: 'print(1)\n' }]);
const other = () => project('other', 'Other', [{ name: 'main.py', content: 'print("other")\n' }]);
// Ada's site with Demo and Other, both held with their edit keys.
const twoProjects = (extra = {}) => Object.assign({ user: ADA, projects: [{ project: demo(), key: 'k1' }, { project: other(), key: 'k2' }] }, extra);
const ownedStorage = { [OWN]: [owned('demo', 'Demo', { key: 'k1' }), owned('other', 'Other', { key: 'k2' })] };

const token = (payload) => 'z.' + zlib.deflateRawSync(Buffer.from(JSON.stringify(payload))).toString('base64url');
const editorText = () => js(d, 'return monaco.editor.getEditors()[0].getValue();');
const tabs = () => js(d, `return Array.from(document.querySelectorAll('[data-role="filetabs"] .ftab'), (t) => t.title);`);
const stored = (key) => js(d, 'return JSON.parse(localStorage.getItem(arguments[0]));', key);
const where = () => js(d, 'return location.pathname + location.search + location.hash;');
const patches = (site) => calls(site, /^PATCH /);
const click = async (css) => d.findElement(By.css(css)).click();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Types at the end of the active file with real keys and waits until the editor has it.
async function typeInEditor(text) {
  await click('[data-role="editor"] .monaco-editor .view-lines');
  await d.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(text).perform();
  await d.wait(async () => (await editorText()).endsWith(text), 5000, 'the editor has the typed text');
}

async function waitState(want, ms = 8000) {
  let last = '';
  try {
    await d.wait(async () => (last = (await header(d)).state) === want, ms);
  } catch {
    throw new Error(`the header never read ${JSON.stringify(want)} (last: ${JSON.stringify(last)})`);
  }
}

// The kept change to Demo is back on top of the server's copy, marked unsaved, and the next save
// (Ctrl+S) sends it.
async function keptChangesComeBackAndSave(site) {
  assert.equal(await waitToast(d), 'Your unsaved changes to Demo are back');
  assert.equal(await editorText(), 'print(1)\n# kept');
  assert.equal((await header(d)).state, 'unsaved changes');
  await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await waitState('saved');
  assert.equal(site.store.projects.get('demo').project.files[0].content, 'print(1)\n# kept');
}

async function toastButton(label) {
  const b = await d.findElement(By.css('[data-role="toast"] button'));
  assert.equal(await b.getText(), label);
  return b;
}

// The request index of the first call that matches, or -1.
const indexOf = (site, re) => site.requests.findIndex((r) => re.test(r.method + ' ' + r.path));

// Fetches the page as the sign-in page would after signing in: a fresh load of `address`.
async function arrive(site, address) {
  await d.get(site.url + address);
  await waitReady(d);
}

test.before(async () => { d = await suite.start(); });
test.after(async () => { await suite.stop(); });

test('a share link over an edited draft: the draft comes back with Undo, and the link leaves the address', async (t) => {
  const draft = { files: [{ name: 'main.py', content: 'import util\n' }, { name: 'util.py', content: 'X = 1\n' }], active: 'util.py', stdin: 'mine', folders: [], collapsed: [] };
  const link = token({ v: 1, language: 'python', files: [{ name: 'main.py', content: 'print("shared")\n' }], stdin: '', folders: [] });
  for (const autosave of [true, false]) {
    await t.test(`autosave ${autosave ? 'on' : 'off'}`, () => suite.withSite({}, async (site) => {
      await openPage(d, site, '/ide#share=' + link, { 'quarn.ws.python': draft, 'quarn.settings': { autosave } });
      assert.equal(await waitToast(d), 'Loaded shared Python code in place of your draft');
      assert.equal(await where(), '/ide', 'the fragment is gone once imported');
      assert.deepEqual(await tabs(), ['main.py (entry file)']);
      await suite.screenshot(`share-undo-${autosave ? 'on' : 'off'}.png`);
      await (await toastButton('Undo')).click();
      assert.equal(await waitToast(d), 'Your earlier Python draft is back');
      assert.deepEqual(await tabs(), ['main.py (entry file)', 'util.py']);
      assert.equal(await editorText(), 'X = 1\n');
      assert.equal(await js(d, `return document.querySelector('[data-role="stdin"]').value;`), 'mine');
      assert.deepEqual((await stored('quarn.ws.python')).files, draft.files);
      // The shared code is not lost either: it is what Undo set aside.
      assert.deepEqual((await stored('quarn.kept.ws.python')).files, [{ name: 'main.py', content: 'print("shared")\n' }]);
      // A reload imports nothing again.
      await d.navigate().refresh();
      await waitReady(d);
      assert.deepEqual(await tabs(), ['main.py (entry file)', 'util.py']);
    }));
  }

  await t.test('over the untouched sample: no Undo; a reload after typing keeps what was typed', () => suite.withSite({}, async (site) => {
    await openPage(d, site, '/ide#share=' + link);
    assert.equal(await waitToast(d), 'Loaded shared Python code');
    assert.equal(await js(d, `return document.querySelectorAll('[data-role="toast"] button').length;`), 0);
    assert.equal(await where(), '/ide');
    await typeInEditor('# typed after');
    await d.navigate().refresh();
    await waitReady(d);
    assert.equal(await editorText(), 'print("shared")\n# typed after');
  }));
});

test('a link the share action put into the address bar leaves it once the code changes', () => suite.withSite({}, async (site) => {
  await openPage(d, site, '/ide');
  await click('[data-welcome="sample"]');
  await stubClipboard(d, true);
  await click('[data-ide-action="share"]');
  assert.equal(await waitToast(d), 'Link is in the address bar');
  assert.match(await where(), /^\/ide#share=z\./);
  // Running or sharing again changes nothing: the link still describes the code.
  await clearToast(d);
  await click('[data-ide-action="share"]');
  await waitToast(d);
  assert.match(await where(), /^\/ide#share=z\./);
  await typeInEditor('# since');
  assert.equal(await where(), '/ide');
  await d.navigate().refresh();
  await waitReady(d);
  assert.equal(await editorText(), SAMPLE + '# since');
}));

// ---- leaving a project ----

const openFromDialog = async (slug) => {
  await click('[data-ide-action="projects"]');
  await click(`[data-role="projlist"] .prow[data-slug="${slug}"] .btn`);
};

test('leaving a project with an unsaved change saves it first', async (t) => {
  // how the user leaves, the call that leaves, where the page is afterwards
  const ways = [
    ['opening another project', null, async () => openFromDialog('other'), /^GET \/api\/v1\/projects\/other$/, '/ide/other'],
    ['creating a project', null, async () => {
      await click('[data-ide-action="projects"]');
      await click('[data-role="projnew"]');
      await click('[data-role="projnewrow"] .btn.pri');
    }, /^POST \/api\/v1\/projects$/, /^\/ide\/demo-copy-/],
    ['signing out from the account menu', null, async () => {
      await click('[data-acct] .acct-btn');
      await click('[data-acct] .acct-menu a[href="/logout"]');
    }, null, '/logout'],
    ['importing a repository folder', (site) => addRepoRoutes(site, {
      folders: { 'https://git.example/a/b': { name: 'b', language: 'python', files: [{ name: 'main.py', content: 'print("b")\n' }], repo: 'a/b', branch: 'main', path: '', added: '', skipped: 0 } },
    }), async () => {
      await click('[data-ide-action="github"]');
      await d.findElement(role('ghurl')).sendKeys('https://git.example/a/b', Key.ENTER);
    }, /^POST \/api\/v1\/github\/import$/, /^\/ide\/b-/],
  ];
  for (const [label, routes, leave, leavingCall, after] of ways) {
    for (const autosave of label === 'opening another project' ? [false, true] : [false]) {
      await t.test(`${label}, autosave ${autosave ? 'on (within its wait)' : 'off'}`, () => suite.withSite(twoProjects(), async (site) => {
        if (routes) routes(site);
        await openPage(d, site, '/ide/demo', Object.assign({ 'quarn.settings': { autosave } }, ownedStorage));
        await typeInEditor('# kept');
        await leave();
        const [p] = await waitCalls(site, /^PATCH \/api\/v1\/projects\/demo\/files$/);
        assert.deepEqual(p.body, { upsert: [{ name: 'main.py', content: 'print(1)\n# kept' }], delete: [] });
        await d.wait(async () => (typeof after === 'string' ? (await where()) === after : after.test(await where())), 8000, 'the page left the project');
        if (leavingCall) assert.ok(indexOf(site, leavingCall) > site.requests.indexOf(p), 'saved before leaving');
        assert.equal(site.store.projects.get('demo').project.files[0].content, 'print(1)\n# kept');
        assert.equal(patches(site).length, 1);
      }));
    }
  }

  await t.test('a failed save stops the leaving; "Leave anyway" goes on and the change comes back with the project', () => suite.withSite(twoProjects(), async (site) => {
    await openPage(d, site, '/ide/demo', Object.assign({}, NO_AUTOSAVE, ownedStorage));
    await typeInEditor('# kept');
    site.failNext('PATCH', /\/files$/, 503, 'down for a moment');
    await openFromDialog('other');
    assert.equal(await waitToast(d), 'Save failed: down for a moment. The changes stay in this browser');
    assert.equal(await where(), '/ide/demo');
    assert.equal(indexOf(site, /^GET \/api\/v1\/projects\/other$/), -1, 'the other project was not opened');
    assert.equal((await header(d)).state, 'save failed');
    await suite.screenshot('leave-failed.png');
    await (await toastButton('Leave anyway')).click();
    await d.wait(async () => (await where()) === '/ide/other', 8000);
    assert.equal(await editorText(), 'print("other")\n');
    assert.deepEqual(await stored('quarn.u.u1.unsaved.demo'), { files: [{ name: 'main.py', content: 'print(1)\n# kept' }], deleted: [] });
    await clearToast(d);
    await openFromDialog('demo');
    await keptChangesComeBackAndSave(site);
    assert.equal(await stored('quarn.u.u1.unsaved.demo'), null, 'nothing kept once saved');
  }));

  await t.test('edits made to a view-only project go to its fork', () => suite.withSite({ user: ADA, project: project('theirs', 'Theirs', [{ name: 'main.py', content: 'print(1)\n' }], { owner: { id: 'u2' } }) }, async (site) => {
    await openPage(d, site, '/ide/theirs', NO_AUTOSAVE);
    await typeInEditor('# mine');
    await click('[data-role="fork"]');
    const [p] = await waitCalls(site, /^PATCH /);
    assert.match(p.path, /^\/api\/v1\/projects\/theirs-fork-[0-9a-f]+\/files$/);
    assert.deepEqual(p.body.upsert, [{ name: 'main.py', content: 'print(1)\n# mine' }]);
    await waitState('saved');
    assert.equal(site.store.projects.get('theirs').project.files[0].content, 'print(1)\n', 'the original is untouched');
  }));

  // The engine under automation answers the question itself, so what the page asked is read from
  // the unload event of a real navigation: a listener after the page's records whether it was
  // cancelled (the question) in this tab's session storage, which outlives the page.
  await t.test('leaving the page while a change is unsaved or a save is out asks first', () => suite.withSite(twoProjects(), async (site) => {
    let release = () => {};
    site.route('PATCH', /\/files$/, () => new Promise((r) => { release = () => r(null); }));
    addRepoRoutes(site, { configured: true, connected: false });
    // Follows a link that leaves the page, the repository dialog's "Connect GitHub"; true when
    // the page asked first.
    const leaveByLink = async () => {
      await js(d, `sessionStorage.removeItem('asked');
        window.addEventListener('beforeunload', (e) => sessionStorage.setItem('asked', String(e.defaultPrevented)));`);
      await click('[data-ide-action="github"]');
      const a = await d.wait(until.elementLocated(By.css('[data-role="ghaccount"] a')), 8000);
      await d.wait(until.elementIsVisible(a), 8000);
      await a.click();
      await d.wait(async () => (await where()).startsWith('/github/connect'), 8000, 'the link was followed');
      return (await js(d, `return sessionStorage.getItem('asked');`)) === 'true';
    };
    await openPage(d, site, '/ide/demo', Object.assign({}, NO_AUTOSAVE, ownedStorage));
    assert.equal(await leaveByLink(), false, 'nothing unsaved: no question');
    await arrive(site, '/ide/demo');
    await typeInEditor('# kept');
    assert.equal(await leaveByLink(), true, 'asked while unsaved');
    assert.deepEqual((await stored('quarn.u.u1.unsaved.demo')).files, [{ name: 'main.py', content: 'print(1)\n# kept' }]);
    await arrive(site, '/ide/demo');
    assert.equal(await editorText(), 'print(1)\n# kept', 'the change came back after the page was left');
    // A save that is out asks too, with nothing left unsent.
    await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await waitCalls(site, /^PATCH /);
    assert.equal((await header(d)).state, 'saving…');
    assert.equal(await leaveByLink(), true, 'asked while a save is out');
    release();
  }));
});

// ---- signing in ----

test('an expired session: the unsaved change survives the way through sign-in', () => suite.withSite(twoProjects(), async (site) => {
  await openPage(d, site, '/ide/demo', Object.assign({}, NO_AUTOSAVE, ownedStorage));
  site.setUser(null);
  site.route('PATCH', /\/files$/, () => (site.user ? null : { status: 401, body: { error: { message: 'Sign in again' } } }));
  await typeInEditor('# kept');
  await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  assert.equal(await waitToast(d, 'of the refused save'), 'Save failed: Sign in again');
  assert.equal((await header(d)).state, 'save failed');
  // The session check on the window's return sends the page to sign in.
  const home = await d.getWindowHandle();
  await d.switchTo().newWindow('tab');
  await d.close();
  await d.switchTo().window(home);
  await d.wait(async () => (await where()).startsWith('/login?next='), 8000, 'sent to sign in');
  assert.equal(await where(), '/login?next=' + encodeURIComponent('/ide/demo'));
  site.setUser(ADA);
  await arrive(site, '/ide/demo');
  await keptChangesComeBackAndSave(site);
}));

test('"Sign in to save" keeps the code, whatever the autosave setting, and the account\'s own draft too', async (t) => {
  const earlier = { files: [{ name: 'main.py', content: 'print("earlier")\n' }], active: 'main.py', stdin: '', folders: [], collapsed: [] };
  for (const autosave of [false, true]) {
    for (const accountDraft of [null, earlier]) {
      await t.test(`autosave ${autosave ? 'on' : 'off'}, ${accountDraft ? 'the account has an edited draft' : 'no account draft'}`, () => suite.withSite({}, async (site) => {
        const storage = { 'quarn.settings': { autosave } };
        if (accountDraft) storage['quarn.u.u1.ws.python'] = accountDraft;
        await openPage(d, site, '/ide', storage);
        await click('[data-welcome="sample"]');
        await typeInEditor('# mine');
        await click('[data-role="save"]');
        await d.wait(async () => (await where()).startsWith('/login'), 8000);
        site.setUser(ADA);
        await arrive(site, '/ide');
        assert.equal(await editorText(), SAMPLE + '# mine');
        if (!accountDraft) return;
        assert.equal(await waitToast(d), 'Your Python code is here; the account\'s earlier draft is kept');
        await suite.screenshot(`sign-in-kept-${autosave ? 'on' : 'off'}.png`);
        await (await toastButton('Show earlier draft')).click();
        assert.equal(await editorText(), 'print("earlier")\n');
        assert.equal((await stored('quarn.u.u1.kept.ws.python')).files[0].content, SAMPLE + '# mine');
        await d.navigate().refresh();
        await waitReady(d);
        assert.equal(await editorText(), 'print("earlier")\n', 'the choice is stored');
      }));
    }
  }
});

// ---- what counts as saved ----

test('a save answered with something other than a project is a failure that says what came back', async (t) => {
  const PAGE = '<!doctype html><html><body><h1>Oops</h1></body></html>';
  const cases = [
    ['a redirect to the sign-in page', { status: 302, headers: { Location: '/login?next=%2Fide%2Fdemo' }, raw: '' },
      'Save failed: the server sent a web page after sending the call on to /login'],
    ['a web page', { status: 200, headers: { 'Content-Type': 'text/html; charset=utf-8' }, raw: PAGE }, 'Save failed: the server sent a web page'],
    ['an empty body', { status: 200, raw: '' }, 'Save failed: the server sent an empty answer'],
    ['JSON that is no project', { status: 200, body: { ok: true } }, 'Save failed: the server\'s answer is not a project'],
  ];
  for (const [label, answer, message] of cases) {
    await t.test(label, () => suite.withSite(twoProjects(), async (site) => {
      let odd = true;
      site.route('PATCH', /\/files$/, () => (odd ? answer : null));
      await openPage(d, site, '/ide/demo', Object.assign({}, NO_AUTOSAVE, ownedStorage));
      await typeInEditor('# kept');
      await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      assert.equal(await waitToast(d, label), message);
      assert.deepEqual(await header(d).then((h) => [h.state, h.cls]), ['save failed', 'proj-state dirty']);
      // The change is sent again by the next save.
      odd = false;
      await clearToast(d);
      await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      await waitState('saved');
      assert.deepEqual(patches(site).at(-1).body.upsert, [{ name: 'main.py', content: 'print(1)\n# kept' }]);
    }));
  }
});

test('"saved" only once every change is answered; saves go out one after another', () => suite.withSite(twoProjects(), async (site) => {
  const answered = [];
  site.route('PATCH', /\/files$/, async () => {
    await sleep(3000);
    answered.push(Date.now());
    return null;
  });
  await openPage(d, site, '/ide/demo', Object.assign({}, NO_AUTOSAVE, ownedStorage));
  // Every state the header shows, with the page's time.
  await js(d, `window.__states = [];
    const s = document.querySelector('[data-role="projstate"]');
    new MutationObserver(() => window.__states.push([Date.now(), s.textContent])).observe(s, { childList: true, characterData: true, subtree: true });`);
  await typeInEditor('# one');
  await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await waitCalls(site, /^PATCH /);
  await typeInEditor(' two');
  assert.equal((await header(d)).state, 'unsaved changes');
  await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await sleep(500);
  assert.equal(patches(site).length, 1, 'the second save waits for the first answer');
  await waitCalls(site, /^PATCH /, 2);
  assert.ok(patches(site)[1].at >= answered[0], 'sent after the first was answered');
  await waitState('saved', 10000);
  const states = await js(d, 'return window.__states;');
  const firstSaved = states.find(([, s]) => s === 'saved');
  assert.ok(firstSaved[0] >= answered[1] - 50, `"saved" shown ${answered[1] - firstSaved[0]} ms before the last answer`);
  assert.deepEqual(patches(site).map((p) => p.body.upsert[0].content), ['print(1)\n# one', 'print(1)\n# one two']);
  assert.equal(site.store.projects.get('demo').project.files[0].content, 'print(1)\n# one two');
}));

// ---- one walk across them ----

test('a walk: type, share, reload, sign in, leave', () => suite.withSite({ projects: [{ project: other(), key: 'k2' }] }, async (site) => {
  await openPage(d, site, '/ide');
  await click('[data-welcome="sample"]');
  await typeInEditor('# walk');
  await stubClipboard(d, true);
  await click('[data-ide-action="share"]');
  assert.equal(await waitToast(d), 'Link is in the address bar');
  await typeInEditor(' more');
  await d.navigate().refresh();
  await waitReady(d);
  assert.equal(await editorText(), SAMPLE + '# walk more', 'the reload kept what was typed after the link');
  await click('[data-role="save"]');
  await d.wait(async () => (await where()).startsWith('/login'), 8000);
  site.setUser(ADA);
  await arrive(site, '/ide');
  assert.equal(await editorText(), SAMPLE + '# walk more');
  await click('[data-role="save"]');
  await click('[data-role="projnewrow"] .btn.pri');
  assert.equal(await waitToast(d), 'Saved as Python project');
  await js(d, 'localStorage.setItem(arguments[0], arguments[1]);', OWN,
    JSON.stringify((await stored(OWN)).concat(owned('other', 'Other', { key: 'k2' }))));
  await typeInEditor(' edited');
  await openFromDialog('other');
  await d.wait(async () => (await where()) === '/ide/other', 8000);
  const slug = Array.from(site.store.projects.keys()).find((s) => s.startsWith('python-project-'));
  assert.equal(site.store.projects.get(slug).project.files[0].content, SAMPLE + '# walk more edited');
  assert.equal((await header(d)).state, 'saved');
}));
