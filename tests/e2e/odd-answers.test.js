'use strict';
// Odd answers of the website stand-in, in MiniBrowser: repository imports and pushes answered
// without what the page needs are failures with a true message (typed fields stay), an import
// toast counts what was loaded, and project ids "." and ".." (which the address parser would
// fold away) are refused from answers, stored lists and the embedded project.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const {
  js, openPage, webSuite, clearToast, waitToast, calls, waitCalls, header, editorSet, owned,
} = require('./fixtures/web/page');
const { role, typeInto, ghState, openGh } = require('./fixtures/account/page');
const { addRepoRoutes } = require('./lib/site-account');

const SHOTS = path.join(__dirname, 'artifacts', 'odd-answers');
const suite = webSuite(SHOTS);
let d;

const ADA = { id: 'u1', name: 'Ada' };
const OWN = 'quarn.u.u1.projects';
const LACKS = "the server's answer lacks ";
const storage = (k) => js(d, 'return localStorage.getItem(arguments[0]);', k);
const tabs = () => js(d, 'return Array.from(document.querySelectorAll(\'[data-role="filetabs"] .ftab\'), (t) => t.title);');

test.before(async () => { d = await suite.start(); });
test.after(async () => { await suite.stop(); });

const FOLDER = {
  name: 'demo', language: 'python', repo: 'ada/demo', branch: 'main', path: '', added: '', skipped: 0,
  files: [{ name: 'main.py', content: 'print(1)\n' }],
};

test('import answers without what a project needs are failures, and nothing is made', () => suite.withSite({ user: ADA }, async (site) => {
  addRepoRoutes(site, { connected: true });
  let answer;
  site.route('POST', /^\/github\/import$/, () => answer);
  // the import answer -> the toast
  const cases = [
    ['{}', {}, 'Import failed: ' + LACKS + 'name, language, files, repo, branch'],
    ['an empty body', { status: 200 }, "Import failed: the server's answer was empty"],
    ['a list', [], "Import failed: the server's answer is not an object"],
    ['a language the page does not run', Object.assign({}, FOLDER, { language: 'cobol' }), 'Import failed: ' + LACKS + 'language'],
    ['files that are no list, no branch', Object.assign({}, FOLDER, { files: 'main.py', branch: null }), 'Import failed: ' + LACKS + 'files, branch'],
  ];
  await openPage(d, site, '/ide');
  await openGh(d);
  for (const [label, body, text] of cases) {
    answer = body;
    await typeInto(d, 'ghurl', 'https://git.example/ada/demo');
    await clearToast(d);
    await d.findElement(role('ghimport')).click();
    assert.equal(await waitToast(d, label), text, label);
    const s = await ghState(d);
    assert.deepEqual([s.open, s.url, s.importText, s.importDisabled], [true, 'https://git.example/ada/demo', 'Import', false], label);
  }
  assert.equal(calls(site, /^POST \/api\/v1\/projects$/).length, 0, 'no project was made');
  assert.equal((await header(d)).state, 'not saved');
}));

test('an import toast counts what the project holds', () => suite.withSite({ user: ADA }, async (site) => {
  const gh = addRepoRoutes(site, { connected: true });
  const others = Array.from({ length: 16 }, (_, i) => ({ name: `m${String(i).padStart(2, '0')}.py`, content: `X = ${i}\n` }));
  gh.folders['https://git.example/ada/big'] = {
    name: 'big', language: 'python', repo: 'ada/big', branch: 'main', path: 'src', added: '', skipped: 2,
    files: [{ name: 'main.py', content: 'print(0)\n' }, { name: '../up.py', content: '' }, ...others.slice(0, 8),
      { name: '.env', content: 'SECRET=1' }, { name: 'a//b.py', content: '' }, ...others.slice(8)],
  };
  gh.folders['https://git.example/ada/lib'] = {
    name: 'lib', language: 'python', repo: 'ada/lib', branch: 'dev', path: '', added: '', skipped: 0,
    files: [{ name: 'util.py', content: 'U = 1\n' }],
  };
  // import address -> the toast, the files sent to make the project, the tabs and the active tab
  const cases = [
    ['https://git.example/ada/big', 'Imported ada/big/src (main): 16 files, 6 left out',
      ['main.py', ...others.slice(0, 15).map((f) => f.name)], ['main.py (entry file)', ...others.slice(0, 15).map((f) => f.name)], 'main.py (entry file)'],
    ['https://git.example/ada/lib', 'Imported ada/lib (dev): 2 files; added an empty main.py, which Quarn needs',
      ['main.py', 'util.py'], ['main.py (entry file)', 'util.py'], 'util.py'],
  ];
  await openPage(d, site, '/ide');
  for (const [url, text, sent, shown, active] of cases) {
    await openGh(d);
    await typeInto(d, 'ghurl', url);
    await clearToast(d);
    await d.findElement(role('ghurl')).sendKeys(Key.ENTER);
    assert.equal(await waitToast(d, url), text);
    assert.deepEqual(calls(site, /^POST \/api\/v1\/projects$/).pop().body.files.map((f) => f.name), sent, url);
    assert.deepEqual(await tabs(), shown, url);
    assert.equal(await js(d, 'return document.querySelector(".ftab.on").title;'), active, url);
  }
}));

test('push answers that do not say where the files went are failures, and the typed fields stay', () => suite.withSite({ user: ADA }, async (site) => {
  addRepoRoutes(site, { connected: true });
  let answer = null;
  site.route('POST', /^\/github\/push$/, () => answer);
  // the push answer -> the toast and the result line (null: none shown)
  const cases = [
    ['{}', {}, 'Push failed: ' + LACKS + 'repo, branch, commit', null],
    ['an empty body', { status: 200 }, "Push failed: the server's answer was empty", null],
    ['no commit', { repo: 'ada/demo', branch: 'dev', unchanged: false, url: 'https://git.example/c' }, 'Push failed: ' + LACKS + 'commit', null],
    ['unchanged needs no commit', { repo: 'ada/demo', branch: 'dev', unchanged: true }, 'Nothing to commit', 'Nothing to commit: dev already has these files.'],
  ];
  await openPage(d, site, '/ide');
  await openGh(d);
  const typed = { repo: 'ada/demo', branch: 'dev', path: 'src', msg: 'Ship it' };
  for (const [label, body, text, result] of cases) {
    // A good push first, so that its result line is there to be wrongly left standing.
    answer = null;
    for (const [r, v] of [['ghrepo', typed.repo], ['ghbranch', typed.branch], ['ghpath', typed.path], ['ghmsg', typed.msg]]) await typeInto(d, r, v);
    await clearToast(d);
    await d.findElement(role('ghpushbtn')).click();
    await waitToast(d, 'the good push');
    await d.executeScript('localStorage.removeItem("quarn.u.u1.git.ws.python");');
    await typeInto(d, 'ghbranch', typed.branch);
    answer = body;
    await clearToast(d);
    await d.findElement(role('ghmsg')).sendKeys(Key.ENTER);
    assert.equal(await waitToast(d, label), text, label);
    const s = await ghState(d);
    assert.deepEqual({ repo: s.repo, branch: s.branch, path: s.path, msg: s.msg }, typed, `${label}: the fields as typed`);
    assert.deepEqual([s.open, s.pushText, s.pushDisabled, s.result], [true, 'Commit and push', false, result], label);
    assert.equal(await storage('quarn.u.u1.git.ws.python') !== null, result !== null, `${label}: a target only after a push`);
  }
}));

const demo = (extra = {}) => Object.assign({
  slug: 'demo', name: 'Demo', language: 'python', stdin: '', owner: { id: 'u1' }, my_role: 'owner',
  files: [{ name: 'main.py', content: 'print(1)\n' }],
}, extra);
// Calls whose path a "." or ".." segment would fold, or that a fold produced.
const folded = (site) => calls(site, /^\w+ \/api\/v1\/(projects\/\.\.?(\/|$)|files$|fork$)/);

test('project ids "." and "..": refused from answers, lists and the embedded project', async (t) => {
  // label, site, address, storage, the press, the toast
  const answers = [
    ['an open answer', { user: ADA, projects: [{ project: demo(), key: 'k1' }] }, { [OWN]: [owned('demo', 'Demo', { key: 'k1' })] },
      (site) => site.route('GET', /^\/projects\/demo$/, () => demo({ slug: '..' })),
      async () => {
        await d.findElement(By.css('[data-ide-action="projects"]')).click();
        await d.findElement(By.css('.prow[data-slug="demo"] .btn')).click();
      }, 'Could not open: the server sent no project'],
    ['a create answer', { user: ADA }, null,
      (site) => site.route('POST', /^\/projects$/, () => ({ project: demo({ slug: '.' }), edit_key: 'k' })),
      async () => {
        await d.findElement(By.css('[data-role="save"]')).click();
        await d.findElement(By.css('[data-role="projnewrow"] input')).sendKeys(Key.ENTER);
      }, 'Could not save: the server sent no project'],
  ];
  for (const [label, siteOpts, store, setUp, press, text] of answers) {
    await t.test(label, () => suite.withSite(siteOpts, async (site) => {
      setUp(site);
      await openPage(d, site, '/ide', store);
      await press();
      assert.equal(await waitToast(d, label), text);
      assert.deepEqual([await js(d, 'return location.pathname;'), (await header(d)).state], ['/ide', 'not saved']);
      await editorSet(d, 'print("typed")\n');
      await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      assert.deepEqual(folded(site), []);
    }));
  }

  await t.test('a save answer does not move the open project', () => suite.withSite({ user: ADA, projects: [{ project: demo(), key: 'k1' }] }, async (site) => {
    site.route('PATCH', /^\/projects\/demo\/files$/, () => (calls(site, /^PATCH /).length === 1 ? demo({ slug: '..' }) : null));
    await openPage(d, site, '/ide/demo', { [OWN]: [owned('demo', 'Demo', { key: 'k1' })], 'quarn.settings': { autosave: false } });
    for (const text of ['print(2)\n', 'print(3)\n']) {
      await editorSet(d, text);
      await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
      await waitCalls(site, /^PATCH /, text === 'print(2)\n' ? 1 : 2);
    }
    assert.deepEqual(calls(site, /^PATCH /).map((r) => r.path), ['/api/v1/projects/demo/files', '/api/v1/projects/demo/files']);
    assert.equal(await js(d, 'return location.pathname;'), '/ide/demo');
  }));

  await t.test('stored lists and the account list', () => suite.withSite({ user: ADA }, async (site) => {
    site.store.mine = ['..', '.', 'fine'].map((slug) => ({ slug, name: 'P ' + slug, language: 'python', team: null, role: 'owner', updated_at: '2026-01-01' }));
    await openPage(d, site, '/ide', { [OWN]: ['..', '.', 'good'].map((slug) => owned(slug, 'Row ' + slug)) });
    await d.wait(() => js(d, 'return document.querySelectorAll(\'[data-role="welcome-recent"] button\').length > 0;'), 5000);
    assert.deepEqual(await js(d, 'return Array.from(document.querySelectorAll(\'[data-role="welcome-recent"] button\'), (b) => b.dataset.slug);'), ['fine']);
    await d.findElement(By.css('[data-ide-action="projects"]')).click();
    assert.deepEqual(await js(d, 'return Array.from(document.querySelectorAll(".prow"), (r) => r.dataset.slug);'), ['good']);
    assert.equal(await js(d, 'return document.querySelector(\'[data-role="projcount"]\').textContent;'), '1 project');
  }));

  await t.test('an embedded project', () => suite.withSite({ user: ADA, page: { embed: JSON.stringify(demo({ slug: '..' })) } }, async (site) => {
    await openPage(d, site, '/ide/x', { [OWN]: [owned('..', 'Demo', { key: 'k1' })] });
    assert.equal((await header(d)).name, 'Untitled');
    await editorSet(d, 'print("typed")\n');
    await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await d.wait(() => js(d, 'return !document.querySelector(\'[data-role="projmodal"]\').hidden;'), 5000, 'Ctrl+S asks for a new project');
    assert.deepEqual(folded(site), []);
    assert.equal(calls(site, /^PATCH /).length, 0);
  }));
});
