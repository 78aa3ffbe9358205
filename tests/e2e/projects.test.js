'use strict';
// Saved projects on the website form of the page, in MiniBrowser against the stand-in site: the
// header's states, change tracking and what one save sends, the autosave wait, create, fork,
// delete and open with their failures, the project dialog, the embedded project, the welcome's
// recent list, runs by reference and addresses built from hostile slugs.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const {
  js, role, openPage, webSuite, clearToast, toastNow, waitToast, calls, waitCalls, header, stubClipboard, editorSet, owned,
} = require('./fixtures/web/page');

const SHOTS = path.join(__dirname, 'artifacts', 'projects');
const suite = webSuite(SHOTS);
let d;

const ADA = { id: 'u1', name: 'Ada' };
const OWN = 'quarn.u.u1.projects';
const VIEWED = 'quarn.u.u1.viewed';
const demo = (extra = {}) => Object.assign({
  slug: 'demo', name: 'Demo', language: 'python', stdin: 'in\n', owner: { id: 'someone' }, my_role: null,
  updated_at: '2026-03-04T05:06:07+00:00',
  files: [{ name: 'main.py', content: 'print(1)\n' }, { name: 'a.py', content: 'A = 1\n' }, { name: 'b.py', content: 'B = 2\n' }],
}, extra);
// The site and storage of a project this browser owns (holds the edit key of).
const ownedDemo = (extra = {}) => ({
  site: { user: ADA, projects: [{ project: demo(extra), key: 'k1' }] },
  storage: { [OWN]: [owned('demo', 'Demo', { key: 'k1' })] },
});

const patches = (site) => calls(site, /^PATCH /);
const click = async (css) => d.findElement(By.css(css)).click();
const press = (css) => js(d, 'document.querySelector(arguments[0]).click();', css);
// A choice in a select, made by clicking its option.
const choose = (css, value) => d.findElement(By.css(`${css} option[value="${value}"]`)).click();

test.before(async () => { d = await suite.start(); });
test.after(async () => { await suite.stop(); });

test('header: every state text, kind and button', async (t) => {
  const cases = [
    ['signed out, nothing open', { site: {}, at: '/ide' },
      { name: 'Untitled', nameTitle: 'Save to name this project', state: 'not saved', cls: 'proj-state ', save: 'Sign in to save', fork: null }],
    ['signed in, nothing open', { site: { user: ADA }, at: '/ide' },
      { name: 'Untitled', nameTitle: 'Save to name this project', state: 'not saved', cls: 'proj-state ', save: 'Save as project', fork: null }],
    ["signed in, someone else's project", { site: { user: ADA, project: demo() }, at: '/ide/demo' },
      { name: 'Demo', nameTitle: 'Rename project', state: 'view only · fork to edit', cls: 'proj-state readonly', save: null, fork: 'Fork' }],
    ["signed out, someone else's project", { site: { project: demo() }, at: '/ide/demo' },
      { name: 'Demo', nameTitle: 'Rename project', state: 'view only · fork to edit', cls: 'proj-state readonly', save: null, fork: 'Sign in to fork' }],
    ['the editor role without a key', { site: { user: ADA, project: demo({ my_role: 'editor' }) }, at: '/ide/demo' },
      { name: 'Demo', nameTitle: 'Rename project', state: 'saved', cls: 'proj-state saved', save: 'Save', fork: null }],
    ['an edit key held', Object.assign({ at: '/ide/demo' }, ownedDemo()),
      { name: 'Demo', nameTitle: 'Rename project', state: 'saved', cls: 'proj-state saved', save: 'Save', fork: null }],
  ];
  for (const [label, c, want] of cases) {
    await t.test(label, () => suite.withSite(c.site, async (site) => {
      await openPage(d, site, c.at, c.storage);
      assert.deepEqual(await header(d), want);
      assert.equal(await js(d, `return document.querySelector('[data-role="projnew"]').hidden;`), !c.site.user);
    }));
  }

  await t.test('unsaved, saving and failed, in both palettes', () => suite.withSite(ownedDemo().site, async (site) => {
    let release;
    let gate;
    let failing = false;
    site.route('PATCH', /\/files$/, async () => {
      await gate;
      return failing ? { status: 500, body: { error: { message: 'disk full' } } } : null;
    });
    for (const theme of ['light', 'dark']) {
      await openPage(d, site, '/ide/demo', Object.assign({ 'quarn.theme': theme, 'quarn.settings': { autosave: false } }, ownedDemo().storage));
      gate = new Promise((r) => { release = r; });
      await suite.screenshot(`header-saved-${theme}.png`);
      await editorSet(d, theme === 'light' ? 'print(2)\n' : 'print(3)\n');
      assert.deepEqual(await header(d), { name: 'Demo', nameTitle: 'Rename project', state: 'unsaved changes', cls: 'proj-state dirty', save: 'Save', fork: null });
      await suite.screenshot(`header-dirty-${theme}.png`);
      failing = theme === 'dark';
      await click('[data-role="save"]');
      assert.deepEqual((await header(d)).state, 'saving…');
      assert.equal((await header(d)).cls, 'proj-state saving');
      await suite.screenshot(`header-saving-${theme}.png`);
      await clearToast(d);
      release();
      if (failing) {
        assert.equal(await waitToast(d, 'of the failed save'), 'Save failed: disk full');
        assert.equal((await header(d)).state, 'save failed');
        assert.equal((await header(d)).cls, 'proj-state dirty');
        await suite.screenshot('header-failed-dark.png');
      } else {
        await d.wait(async () => (await header(d)).state === 'saved', 5000);
      }
    }
    // The failed save's change is sent again by the next one.
    failing = false;
    await click('[data-role="save"]');
    await d.wait(async () => (await header(d)).state === 'saved', 5000);
    const last = patches(site).at(-1);
    assert.deepEqual(last.body, { upsert: [{ name: 'main.py', content: 'print(3)\n' }], delete: [] });
    assert.equal(site.store.projects.get('demo').project.files[0].content, 'print(3)\n');
  }));

  await t.test('view only: save and rename are refused, fork makes an editable copy', () => suite.withSite({ user: ADA, project: demo() }, async (site) => {
    for (const theme of ['dark', 'light']) {
      await openPage(d, site, '/ide/demo', { 'quarn.theme': theme });
      await suite.screenshot(`header-view-only-${theme}.png`);
    }
    await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    assert.equal(await waitToast(d), 'View only: fork it to save changes');
    await clearToast(d);
    await click('[data-role="projname"]');
    assert.equal(await waitToast(d), 'View only: fork it to rename');
    await clearToast(d);
    await click('[data-role="fork"]');
    assert.equal(await waitToast(d), 'Forked: you can edit this copy');
    const fork = calls(site, /^POST \/api\/v1\/projects\/demo\/fork$/);
    assert.equal(fork.length, 1);
    const slug = JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', OWN))[0].slug;
    assert.equal(await js(d, 'return location.pathname;'), '/ide/' + slug);
    assert.deepEqual(await header(d), { name: 'Demo (fork)', nameTitle: 'Rename project', state: 'saved', cls: 'proj-state saved', save: 'Save', fork: null });
    assert.equal(site.store.projects.get(slug).key, JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', OWN))[0].key);
  }));
});

test('what one save sends', async (t) => {
  const NO_AUTOSAVE = { 'quarn.settings': { autosave: false } };
  const save = async () => {
    await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  };
  // Each case acts on the owned project (main.py, a.py, b.py) and then saves once.
  const cases = [
    ['nothing changed (a tab was only activated): no call, the unsaved state clears', async () => {
      await click('[data-role="filetabs"] .ftab[title="a.py"]');
      assert.equal((await header(d)).state, 'unsaved changes');
    }, null],
    ['a file added and removed again travels in neither list', async () => {
      await js(d, `document.querySelector('[data-ide-action="newFile"]').click();`);
      await d.findElement(By.css('.ftab-new input')).sendKeys('tmp.py', Key.ENTER);
      await press('[data-role="filetabs"] .ftab[title="tmp.py"] .x');
    }, null],
    ['a file removed and added again travels in upsert, empty', async () => {
      await press('[data-role="filetabs"] .ftab[title="b.py"] .x');
      await js(d, `document.querySelector('[data-ide-action="newFile"]').click();`);
      await d.findElement(By.css('.ftab-new input')).sendKeys('b.py', Key.ENTER);
    }, { upsert: [{ name: 'b.py', content: '' }], delete: [] }],
    ['a removed file travels in delete', async () => {
      await press('[data-role="filetabs"] .ftab[title="a.py"] .x');
    }, { upsert: [], delete: ['a.py'] }],
    ['a renamed file: the new name in upsert, the old one in delete; changes in the order made', async () => {
      await editorSet(d, 'print(5)\n');
      await js(d, `document.querySelector('[data-ide-action="explorer"]').click();`);
      await press('[data-role="explorer"] .f[data-file="a.py"] .act');
      const input = await d.findElement(By.css('[data-role="explorer"] input'));
      // The box opens with the name selected: typing replaces it.
      await input.sendKeys('lib/a.py', Key.ENTER);
    }, { upsert: [{ name: 'main.py', content: 'print(5)\n' }, { name: 'lib/a.py', content: 'A = 1\n' }], delete: ['a.py'] }],
    ['standard input alone', async () => {
      await d.findElement(role('stdin')).sendKeys('more');
    }, { upsert: [], delete: [], stdin: 'in\nmore' }],
  ];
  for (const [label, act, want] of cases) {
    await t.test(label, () => suite.withSite(ownedDemo().site, async (site) => {
      await openPage(d, site, '/ide/demo', Object.assign({}, NO_AUTOSAVE, ownedDemo().storage));
      await act();
      await save();
      if (want) {
        const [p] = await waitCalls(site, /^PATCH /);
        assert.equal(p.path, '/api/v1/projects/demo/files');
        assert.equal(p.headers['x-edit-key'], 'k1');
        assert.deepEqual(p.body, want);
      }
      await d.wait(async () => (await header(d)).state === 'saved', 5000, 'the header shows saved');
      if (!want) assert.equal(patches(site).length, 0, 'no call');
    }));
  }

  await t.test('renaming from the header: same, empty or blank names save nothing; Escape cancels', () => suite.withSite(ownedDemo().site, async (site) => {
    await openPage(d, site, '/ide/demo', Object.assign({}, NO_AUTOSAVE, ownedDemo().storage));
    const rename = async (text, key = Key.ENTER) => {
      await click('[data-role="projname"]');
      const input = await d.findElement(By.css('[data-role="proj"] input'));
      assert.equal(await input.getAttribute('maxlength'), '80');
      const [value, from, to] = await js(d, 'const e = document.activeElement; return [e.value, e.selectionStart, e.selectionEnd];');
      assert.deepEqual([value, from, to], ['Demo', 0, 4], 'the box holds the name, selected');
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      if (text) await input.sendKeys(text);
      await input.sendKeys(key);
    };
    for (const name of ['Demo', '', '   ', '  Demo  ']) await rename(name);
    await rename('Other', Key.ESCAPE);
    assert.equal(patches(site).length, 0);
    assert.equal((await header(d)).name, 'Demo');
    await rename('  Renamed  ');
    const [p] = await waitCalls(site, /^PATCH /);
    assert.deepEqual(p.body, { upsert: [], delete: [], name: 'Renamed' });
    await d.wait(async () => (await header(d)).state === 'saved', 5000);
    assert.equal((await header(d)).name, 'Renamed');
    assert.equal(JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', OWN))[0].name, 'Renamed');
  }));

  await t.test('the editor role saves without a key header', () => suite.withSite({ user: ADA, project: demo({ my_role: 'editor', owner: { id: 'u1' } }) }, async (site) => {
    await openPage(d, site, '/ide/demo', NO_AUTOSAVE);
    await editorSet(d, 'print(9)\n');
    await save();
    const [p] = await waitCalls(site, /^PATCH /);
    assert.equal(p.headers['x-edit-key'], undefined);
    assert.deepEqual(p.body.upsert, [{ name: 'main.py', content: 'print(9)\n' }]);
  }));
});

test('autosave: 1500 ms after the last change, each change restarting the wait', () => suite.withSite(ownedDemo().site, async (site) => {
  await openPage(d, site, '/ide/demo', ownedDemo().storage);
  // Two edits 400 ms apart, timed in the page: one save must follow the second by 1500 ms.
  const edits = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const m = monaco.editor.getEditors()[0].getModel();
    const times = [Date.now()]; m.setValue('print("first")\\n');
    setTimeout(() => { times.push(Date.now()); m.setValue('print("second")\\n'); done(times); }, 400);`);
  const [p] = await waitCalls(site, /^PATCH /);
  await new Promise((r) => setTimeout(r, 1600));
  assert.equal(patches(site).length, 1, 'one save for both changes');
  assert.deepEqual(p.body, { upsert: [{ name: 'main.py', content: 'print("second")\n' }], delete: [] });
  assert.ok(p.at - edits[1] >= 1450, `saved ${p.at - edits[1]} ms after the last change`);
  await d.wait(async () => (await header(d)).state === 'saved', 5000);

  // With the autosave setting off a change waits for Ctrl+S.
  await js(d, `document.querySelector('[data-setting="autosave"]').click();`);
  await editorSet(d, 'print("third")\n');
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(patches(site).length, 1);
  assert.equal((await header(d)).state, 'unsaved changes');
}));

test('creating a project: the new-project row, teams, address and toasts', async (t) => {
  await t.test('signed in with teams: the row, Escape, Create with a team', () => suite.withSite({ user: ADA, teams: [{ slug: 'red', name: 'Red' }, { slug: 'blue', name: 'Blue' }] }, async (site) => {
    await openPage(d, site, '/ide');
    await press('[data-welcome="sample"]');
    await editorSet(d, 'print("mine")\n');
    await click('[data-role="save"]');
    const input = await d.findElement(By.css('[data-role="projnewrow"] input'));
    assert.equal(await input.getAttribute('value'), 'Python project');
    assert.equal(await input.getAttribute('placeholder'), 'Project name');
    assert.equal(await js(d, 'return document.activeElement === arguments[0] && arguments[0].selectionEnd === arguments[0].value.length;', input), true);
    await d.wait(() => js(d, `return !document.querySelector('[data-role="projnewrow"] select').hidden;`), 5000, 'teams shown');
    assert.deepEqual(await js(d, `return Array.from(document.querySelectorAll('[data-role="projnewrow"] option'), (o) => [o.value, o.textContent]);`),
      [['', 'Just me'], ['red', 'Team: Red'], ['blue', 'Team: Blue']]);
    await input.sendKeys(Key.ESCAPE);
    assert.equal(await js(d, `return [document.querySelector('[data-role="projmodal"]').hidden, document.querySelector('[data-role="projnewrow"]').children.length];`).then(String), 'false,0');
    await click('[data-role="projnew"]');
    const again = await d.findElement(By.css('[data-role="projnewrow"] input'));
    await d.wait(() => js(d, `return !document.querySelector('[data-role="projnewrow"] select').hidden;`), 5000);
    await again.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE, Key.ENTER);
    assert.equal(await js(d, 'return document.activeElement === arguments[0];', again), true, 'an empty name refocuses the box');
    await again.sendKeys('Sorting');
    await choose('[data-role="projnewrow"] select', 'red');
    await click('[data-role="projnewrow"] .btn.pri');
    assert.equal(await waitToast(d), 'Saved to Red: Sorting');
    const [post] = calls(site, /^POST \/api\/v1\/projects$/);
    assert.deepEqual(post.body, { name: 'Sorting', language: 'python', files: [{ name: 'main.py', content: 'print("mine")\n' }], stdin: '', team: 'red' });
    assert.equal(calls(site, /^GET \/api\/v1\/teams\/mine$/).length, 1, 'teams fetched once');
    const slug = Array.from(site.store.projects.keys())[0];
    assert.equal(await js(d, 'return location.pathname;'), '/ide/' + slug);
    assert.equal(await js(d, `return document.querySelector('[data-role="projmodal"]').hidden;`), true);
    assert.deepEqual(await header(d), { name: 'Sorting', nameTitle: 'Rename project', state: 'saved', cls: 'proj-state saved', save: 'Save', fork: null });
    const list = JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', OWN));
    assert.deepEqual(list.map((e) => [e.slug, e.name, e.language, e.key, e.team]), [[slug, 'Sorting', 'python', site.store.projects.get(slug).key, 'Red']]);
    // An owned project open: the row offers a copy of it; without teams the choice stays hidden.
    await click('[data-ide-action="projects"]');
    await click('[data-role="projnew"]');
    assert.equal(await d.findElement(By.css('[data-role="projnewrow"] input')).getAttribute('value'), 'Sorting copy');
  }));

  await t.test('a failing team list counts as no teams: the choice stays hidden, nothing is shown', () => suite.withSite({ user: ADA }, async (site) => {
    site.failNext('GET', /^\/teams\/mine$/, 500, 'teams down');
    await openPage(d, site, '/ide');
    await click('[data-ide-action="projects"]');
    await click('[data-role="projnew"]');
    await waitCalls(site, /teams\/mine/);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await js(d, `return document.querySelector('[data-role="projnewrow"] select').hidden;`), true);
    assert.equal(await toastNow(d), '', 'a failed team fetch shows nothing');
  }));

  await t.test('signed out: saving sends the page to sign in, keeping the workspace', () => suite.withSite({}, async (site) => {
    await openPage(d, site, '/ide?explorer=0');
    await press('[data-welcome="sample"]');
    await editorSet(d, 'print("draft")\n');
    await click('[data-role="save"]');
    await d.wait(() => js(d, 'return location.pathname === "/login";'), 5000);
    assert.equal(await js(d, 'return location.search;'), '?next=' + encodeURIComponent('/ide?explorer=0'));
    assert.equal(JSON.parse(await js(d, 'return localStorage.getItem("quarn.ws.python");')).files[0].content, 'print("draft")\n');
    assert.equal(calls(site, /^POST /).length, 0);
  }));
});

test('failures: every call ends in its toast and the state survives', async (t) => {
  const cases = [
    ['create', { user: ADA }, '/ide', null, 'POST', /^\/projects$/, async () => {
      await click('[data-role="save"]');
      await d.findElement(By.css('[data-role="projnewrow"] input')).sendKeys(Key.ENTER);
    }, 'Could not save: quota reached', { name: 'Untitled', state: 'not saved' }],
    ['fork', { user: ADA, project: demo() }, '/ide/demo', null, 'POST', /\/fork$/, () => click('[data-role="fork"]'),
      'Fork failed: quota reached', { name: 'Demo', state: 'view only · fork to edit' }],
    ['open', { user: ADA, project: demo() }, '/ide', { [OWN]: [owned('demo', 'Demo')] }, 'GET', /^\/projects\/demo$/, async () => {
      await click('[data-ide-action="projects"]');
      await click('[data-role="projlist"] .prow .btn');
    }, 'Could not open: quota reached', { name: 'Untitled', state: 'not saved' }],
    ['delete', Object.assign({}, ownedDemo().site), '/ide', ownedDemo().storage, 'DELETE', /^\/projects\/demo$/, async () => {
      await click('[data-ide-action="projects"]');
      await click('[data-role="projlist"] .prow [title="Delete project"]');
      await click('[data-role="projlist"] .prow [data-act="confirm"]');
    }, 'Delete failed: quota reached', { name: 'Untitled', state: 'not saved' }],
  ];
  for (const [label, siteOpts, at, storage, method, re, act, message, keep] of cases) {
    await t.test(label, () => suite.withSite(siteOpts, async (site) => {
      await openPage(d, site, at, storage);
      site.failNext(method, re, 403, 'quota reached');
      await act();
      assert.equal(await waitToast(d, label), message);
      const h = await header(d);
      assert.deepEqual({ name: h.name, state: h.state }, keep);
      if (storage) assert.deepEqual(JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', OWN)).map((e) => e.slug), ['demo']);
    }));
  }

  await t.test('open and delete answered 404: the slug leaves the owned list', () => suite.withSite({ user: ADA }, async (site) => {
    await openPage(d, site, '/ide', { [OWN]: [owned('gone', 'Gone'), owned('lost', 'Lost')] });
    await click('[data-ide-action="projects"]');
    await click('[data-role="projlist"] .prow[data-slug="gone"] .btn');
    assert.equal(await waitToast(d), 'Could not open: Project not found');
    assert.deepEqual(await js(d, `return Array.from(document.querySelectorAll('[data-role="projlist"] .prow'), (r) => r.dataset.slug);`), ['lost']);
    await clearToast(d);
    await click('[data-role="projlist"] .prow[data-slug="lost"] [title="Delete project"]');
    await click('[data-role="projlist"] .prow[data-slug="lost"] [data-act="confirm"]');
    assert.equal(await waitToast(d), 'Project deleted');
    assert.equal(JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', OWN)).length, 0);
    assert.equal(calls(site, /^DELETE \/api\/v1\/projects\/lost$/).length, 1);
  }));
});

test('project dialog: lists, filter, search, order, count, rows and their buttons', () => suite.withSite({ user: ADA, projects: [{ project: demo(), key: 'k1' }] }, async (site) => {
  const mine = [
    owned('demo', 'Demo', { key: 'k1', updated_at: '2026-03-04T05:06:07+00:00' }),
    owned('zeta', 'zeta sorter', { language: 'javascript', updated_at: '2026-05-01T00:00:00+00:00', team: 'Red' }),
    owned('alpha', 'Alpha', { language: 'nolang', updated_at: undefined }),
    owned('beta', 'Beta demo', { language: 'c', updated_at: '2026-04-01T00:00:00+00:00' }),
  ];
  const viewed = [owned('seen', 'Seen it', { key: null, language: 'rust' })];
  await openPage(d, site, '/ide', { [OWN]: mine, [VIEWED]: viewed });
  await stubClipboard(d);
  await click('[data-ide-action="projects"]');
  const state = () => js(d, `const m = document.querySelector('[data-role="projmodal"]');
    return { rows: Array.from(m.querySelectorAll('.prow'), (r) => [r.querySelector('.nm').firstChild.textContent, r.querySelector('small').textContent,
        Array.from(r.querySelectorAll('button'), (b) => b.textContent + (b.title ? '/' + b.title : '')).join(' ')]),
      empty: Array.from(m.querySelectorAll('.empty > *'), (e) => e.textContent),
      count: m.querySelector('[data-role="projcount"]').textContent,
      langs: Array.from(m.querySelectorAll('[data-role="projlang"] option'), (o) => [o.value, o.textContent]),
      tabs: Array.from(m.querySelectorAll('.projtabs [role="tab"]'), (t) => t.getAttribute('aria-selected')) };`);
  let s = await state();
  assert.deepEqual(s.rows.map((r) => r[0]), ['zeta sorter', 'Beta demo', 'Demo', 'Alpha'], 'newest first, a missing date last');
  assert.deepEqual(s.rows[0], ['zeta sorter', 'JavaScript (Node.js) · zeta · 2026-05-01 · team Red', 'Open Link/Copy link Delete/Delete project']);
  assert.deepEqual(s.rows[3], ['Alpha', 'nolang · alpha', 'Open Link/Copy link Delete/Delete project']);
  assert.deepEqual(s.langs, [['', 'All languages'], ['c', 'C'], ['javascript', 'JavaScript (Node.js)'], ['nolang', 'nolang'], ['python', 'Python']]);
  assert.equal(s.count, '4 projects');
  assert.deepEqual(s.tabs, ['true', 'false']);
  await suite.screenshot('dialog-light.png');

  await d.findElement(role('projsearch')).sendKeys('  DEMO ');
  s = await state();
  assert.deepEqual([s.rows.map((r) => r[0]), s.count], [['Beta demo', 'Demo'], '2 projects of 4']);
  await choose('[data-role="projlang"]', 'c');
  s = await state();
  assert.deepEqual([s.rows.map((r) => r[0]), s.count], [['Beta demo'], '1 project of 4']);
  await d.findElement(role('projsearch')).sendKeys('zz');
  s = await state();
  assert.deepEqual([s.empty, s.count], [['No matches', 'Try another search or clear the language filter.'], '0 projects of 4']);
  await d.findElement(role('projsearch')).clear();
  await js(d, `const s = document.querySelector('[data-role="projsearch"]'); s.dispatchEvent(new Event('input'));`);
  await choose('[data-role="projsort"]', 'name');
  s = await state();
  assert.deepEqual(s.rows.map((r) => r[0]), ['Beta demo'], 'the language filter stays while offered');
  await choose('[data-role="projlang"]', '');
  s = await state();
  assert.deepEqual(s.rows.map((r) => r[0]), ['Alpha', 'Beta demo', 'Demo', 'zeta sorter'], 'by name');

  // Link: the public address, copied or shown.
  await click('[data-role="projlist"] .prow[data-slug="beta"] [title="Copy link"]');
  assert.equal(await waitToast(d), 'Link copied');
  assert.deepEqual(await js(d, 'return window.__copied;'), [site.url + '/p/beta']);
  await stubClipboard(d, true);
  await clearToast(d);
  await click('[data-role="projlist"] .prow[data-slug="beta"] [title="Copy link"]');
  assert.equal(await waitToast(d), site.url + '/p/beta');

  // The viewed tab: a keyless row is removed from that list without a call.
  await click('.projtabs [data-ptab="viewed"]');
  s = await state();
  assert.deepEqual(s.tabs, ['false', 'true']);
  assert.deepEqual(s.rows, [['Seen it', 'Rust · seen · 2026-01-01 · view only', 'Open Link/Copy link Remove/Remove from this list']]);
  assert.deepEqual(s.langs, [['', 'All languages'], ['rust', 'Rust']]);
  await click('[data-role="projlist"] .prow [title="Remove from this list"]');
  s = await state();
  assert.deepEqual([s.empty, s.count], [['Nothing viewed yet', "Projects you open from someone else's link show up here."], '0 projects']);
  assert.equal(await js(d, 'return localStorage.getItem(arguments[0]);', VIEWED), '[]');

  // Open: the project becomes the open one, its row is marked, the dialog closes.
  await click('.projtabs [data-ptab="mine"]');
  await click('[data-role="projlist"] .prow[data-slug="demo"] .btn');
  await d.wait(() => js(d, `return document.querySelector('[data-role="projmodal"]').hidden;`), 5000);
  assert.equal(await js(d, 'return location.pathname;'), '/ide/demo');
  assert.deepEqual(await js(d, `return Array.from(document.querySelectorAll('[data-role="filetabs"] .ftab'), (t) => t.title);`), ['main.py (entry file)', 'a.py', 'b.py']);
  assert.equal(await js(d, `return document.querySelector('[data-role="stdin"]').value;`), 'in\n');
  assert.equal((await header(d)).state, 'saved');
  assert.equal(await js(d, 'return localStorage.getItem(arguments[0]);', VIEWED), '[]', 'an owned project is not remembered as viewed');
  await js(d, `document.documentElement.setAttribute('data-theme', 'dark');`);
  await click('[data-ide-action="projects"]');
  assert.equal(await js(d, `return document.querySelector('.prow.on').dataset.slug;`), 'demo');
  await suite.screenshot('dialog-dark.png');

  // Delete: the open project is closed; a keyless owned entry is only dropped.
  await clearToast(d);
  await click('[data-role="projlist"] .prow[data-slug="demo"] [title="Delete project"]');
  await click('[data-role="projlist"] .prow[data-slug="demo"] [data-act="confirm"]');
  assert.equal(await waitToast(d), 'Project deleted');
  const del = calls(site, /^DELETE /);
  assert.deepEqual(del.map((r) => [r.path, r.headers['x-edit-key']]), [['/api/v1/projects/demo', 'k1']]);
  assert.equal(await js(d, 'return location.pathname;'), '/ide');
  assert.equal((await header(d)).state, 'not saved');
  await js(d, `localStorage.setItem(arguments[0], JSON.stringify([{ slug: 'nokey', name: 'No key', language: 'python', key: null }]));`, OWN);
  await click('.projtabs [data-ptab="mine"]');
  await click('[data-role="projlist"] .prow[data-slug="nokey"] [title="Remove from this list"]');
  assert.equal(calls(site, /^DELETE /).length, 1, 'no call without a key');
  s = await state();
  assert.deepEqual(s.empty, ['No projects yet', 'Save the workspace you are editing and it appears here. Projects are saved on the server; the edit key stays in this browser.', 'Create a project from this workspace']);
  await click('[data-role="projlist"] .empty button');
  assert.equal(await js(d, `return document.querySelectorAll('[data-role="projnewrow"] input').length;`), 1);
  s = await state();
  assert.equal(s.empty.length, 2, 'no create button while the row shows');
  await d.actions().sendKeys(Key.ESCAPE).perform();
}));

test('embedded project at start-up, the welcome recent list and runs by reference', async (t) => {
  await t.test('an embedded project becomes the workspace; its language becomes current', () => suite.withSite({ user: ADA, project: demo({ language: 'javascript', files: [{ name: 'lib.js', content: 'x' }, { name: 'main.js', content: 'console.log(1)' }] }) }, async (site) => {
    await openPage(d, site, '/ide/demo');
    assert.deepEqual(await js(d, `return [document.querySelector('[data-role="foot-lang"]').textContent,
      Array.from(document.querySelectorAll('[data-role="filetabs"] .ftab'), (t) => t.title), document.querySelector('.ftab.on').title,
      monaco.editor.getEditors()[0].getValue(), document.querySelector('[data-role="stdin"]').value];`),
    ['JavaScript (Node.js)', ['lib.js', 'main.js (entry file)'], 'main.js (entry file)', 'console.log(1)', 'in\n']);
    assert.deepEqual(JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', VIEWED)).map((e) => [e.slug, e.key]), [['demo', null]]);
    assert.equal(calls(site, /projects\/demo/).length, 0, 'no call to open it');
  }));

  await t.test('a project answer keeps only what a workspace can hold: allowed names, each once, 16 files with the entry file', () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ name: `f${i}.py`, content: '' }));
    const files = [{ name: 'a.py', content: 'A' }, { name: '../up.py', content: 'x' }, { name: 'a.py', content: 'again' },
      { name: 'x//y.py', content: 'x' }, { name: 7, content: 'x' }, { name: '/abs.py', content: 'x' }, ...many];
    return suite.withSite({ user: ADA, project: demo({ files }) }, async (site) => {
      await openPage(d, site, '/ide/demo');
      const tabs = await js(d, `return Array.from(document.querySelectorAll('[data-role="filetabs"] .ftab'), (t) => t.title);`);
      assert.deepEqual(tabs, ['main.py (entry file)', 'a.py'].concat(many.slice(0, 14).map((f) => f.name)));
      await suite.screenshot('project-files-kept.png');
      await click('[data-role="filetabs"] .ftab[title="a.py"]');
      assert.equal(await js(d, 'return monaco.editor.getEditors()[0].getValue();'), 'A', 'the first file of a name');
    });
  });

  for (const [label, embed] of [['not JSON', '{"slug":'], ['a language outside the list', JSON.stringify(demo({ language: 'cobol' }))]]) {
    await t.test('an embedded project that is ' + label + ' is ignored', () => suite.withSite({ user: ADA, page: { embed } }, async (site) => {
      await openPage(d, site, '/ide/demo');
      assert.deepEqual(await header(d), { name: 'Untitled', nameTitle: 'Save to name this project', state: 'not saved', cls: 'proj-state ', save: 'Save as project', fork: null });
      assert.equal(await js(d, `return document.querySelector('[data-role="foot-lang"]').textContent;`), 'Python');
    }));
  }

  await t.test('signed in: the account projects, newest first, the first 8; a click opens one', () => suite.withSite({ user: ADA, project: demo() }, async (site) => {
    site.store.mine = Array.from({ length: 9 }, (_, i) => ({
      slug: i === 8 ? 'demo' : 's' + i, name: 'P' + i, language: i === 1 ? 'x-lang' : 'python', team: i === 2 ? 'Red' : null, role: 'owner',
      updated_at: '2026-01-0' + (i + 1) + 'T00:00:00+00:00',
    }));
    await openPage(d, site, '/ide');
    await d.wait(() => js(d, `return document.querySelectorAll('[data-role="welcome-recent"] button').length === 8;`), 5000);
    const rows = await js(d, `return Array.from(document.querySelectorAll('[data-role="welcome-recent"] button'), (b) => [b.firstChild.textContent, b.querySelector('span').textContent]);`);
    assert.deepEqual(rows.slice(0, 2), [['P8', 'Python · owner · 2026-01-09'], ['P7', 'Python · owner · 2026-01-08']]);
    assert.deepEqual(rows.slice(-2), [['P2', 'Python · team Red · 2026-01-03'], ['P1', 'x-lang · owner · 2026-01-02']]);
    await click('[data-role="welcome-recent"] button[data-slug="demo"]');
    await d.wait(() => js(d, 'return location.pathname === "/ide/demo";'), 5000);
    assert.equal(await js(d, `return document.querySelector('[data-role="welcome"]').hidden;`), true);
    assert.equal((await header(d)).name, 'Demo');
  }));

  await t.test('signed out: the stored lists; a failing account list shows the hint', () => suite.withSite({}, async (site) => {
    await openPage(d, site, '/ide', { 'quarn.projects': [owned('a', 'Mine', { updated_at: '2026-02-01' })], 'quarn.viewed': [owned('b', 'Theirs', { key: null, updated_at: '2026-03-01' })] });
    assert.deepEqual(await js(d, `return Array.from(document.querySelectorAll('[data-role="welcome-recent"] button'), (b) => b.textContent);`),
      ['TheirsPython · viewed · 2026-03-01', 'MinePython · yours · 2026-02-01']);
    await suite.withSite({ user: ADA }, async (site2) => {
      site2.failNext('GET', /^\/projects\/mine$/, 500, 'down');
      await openPage(d, site2, '/ide');
      await d.wait(() => js(d, `return document.querySelector('[data-role="welcome-recent"]').textContent === 'No projects yet. Save the workspace to get a link you can share.';`), 5000);
    });
  }));

  await t.test('Execute on an editable project saves first, then runs it by reference', () => suite.withSite(ownedDemo().site, async (site) => {
    await openPage(d, site, '/ide/demo', Object.assign({ 'quarn.settings': { autosave: false } }, ownedDemo().storage));
    await editorSet(d, 'print("ref")\n');
    await click('[data-role="run"]');
    await waitCalls(site, /^GET \/api\/v1\/executions\//);
    const seq = calls(site, /^(PATCH|POST) /);
    assert.deepEqual(seq.map((r) => r.method + ' ' + r.path), ['PATCH /api/v1/projects/demo/files', 'POST /api/v1/executions']);
    assert.deepEqual(seq[1].body, { project: 'demo', stdin: 'in\n', entry: 'main.py' });
    await d.wait(() => js(d, `return document.querySelector('[data-role="output"]').textContent.includes('print("ref")');`), 5000, 'the saved copy ran');
  }));

  await t.test('the download action saves the active file as the editor holds it', () => suite.withSite(ownedDemo().site, async (site) => {
    await openPage(d, site, '/ide/demo', ownedDemo().storage);
    await click('[data-role="filetabs"] .ftab[title="a.py"]');
    await editorSet(d, 'A = 42\n');
    // The link the page clicks is caught, and the text behind its address read back.
    await js(d, `window.__saved = null; HTMLAnchorElement.prototype.click = function () {
      const name = this.download; fetch(this.href).then((r) => r.text()).then((text) => { window.__saved = [name, text]; }); };`);
    await click('[data-ide-action="download"]');
    await d.wait(() => js(d, 'return !!window.__saved;'), 5000);
    assert.deepEqual(await js(d, 'return window.__saved;'), ['a.py', 'A = 42\n']);
  }));

  await t.test('another language leaves the project', () => suite.withSite(ownedDemo().site, async (site) => {
    await openPage(d, site, '/ide/demo', ownedDemo().storage);
    await click('[data-role="foot-lang"]');
    await d.findElement(role('langsearch')).sendKeys('rust', Key.ENTER);
    await d.wait(() => js(d, 'return location.pathname === "/ide";'), 5000);
    assert.equal((await header(d)).state, 'not saved');
  }));
});

test('hostile slugs and names stay in their place', () => suite.withSite({ user: ADA }, async (site) => {
  const slug = '../teams/mine';
  const evil = '<img src=x onerror="window.__pwned=1">';
  site.addProject(demo({ slug, name: evil, my_role: 'owner' }), 'kx');
  await openPage(d, site, '/ide', { [OWN]: [owned(slug, evil, { key: 'kx' })] });
  await d.wait(() => js(d, `return document.querySelectorAll('[data-role="welcome-recent"] button').length === 0;`), 5000);
  await stubClipboard(d);
  await click('[data-ide-action="projects"]');
  assert.equal(await js(d, `return document.querySelector('.prow .nm').firstChild.textContent;`), evil);
  await click('[data-role="projlist"] .prow [title="Copy link"]');
  await click('[data-role="projlist"] .prow .btn');
  await d.wait(() => js(d, `return document.querySelector('[data-role="projmodal"]').hidden;`), 5000);
  assert.equal(await js(d, 'return location.pathname;'), '/ide/..%2Fteams%2Fmine');
  assert.equal((await header(d)).name, evil);
  await editorSet(d, 'print(0)\n');
  await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await waitCalls(site, /^PATCH /);
  await click('[data-ide-action="share"]');
  await click('[data-ide-action="projects"]');
  await click('[data-role="projlist"] .prow [title="Delete project"]');
  await click('[data-role="projlist"] .prow [data-act="confirm"]');
  await waitCalls(site, /^DELETE /);
  assert.deepEqual(calls(site, /projects\/\.\./).map((r) => r.method + ' ' + r.path), [
    'GET /api/v1/projects/..%2Fteams%2Fmine', 'PATCH /api/v1/projects/..%2Fteams%2Fmine/files', 'DELETE /api/v1/projects/..%2Fteams%2Fmine']);
  assert.equal(calls(site, /teams\/mine$/).length, 0, 'no call reached another path');
  assert.deepEqual(await js(d, 'return window.__copied;'), [site.url + '/p/..%2Fteams%2Fmine', site.url + '/p/..%2Fteams%2Fmine']);
  assert.equal(await js(d, `return [window.__pwned, document.querySelectorAll('img[src="x"]').length];`).then(String), ',0');
}));

test('a run id from the answer stays one segment of the record\'s path', () => suite.withSite({}, async (site) => {
  const id = '../projects/demo?x=1';
  site.route('POST', /^\/executions$/, () => ({ status: 201, body: { id, status: 'queued', verdict: null } }));
  site.route('GET', /^\/executions\/([^/]+)$/, ({ match }) => ({
    id, language: 'python', status: 'completed', verdict: 'completed', stdout: 'record ' + match[1], exit_code: 0, duration_ms: 1,
  }));
  await openPage(d, site, '/ide', { 'quarn.ws.python': { files: [{ name: 'main.py', content: 'print(2)\n' }], active: 'main.py', stdin: '' } });
  await click('[data-role="run"]');
  await d.wait(() => js(d, `return document.querySelector('[data-role="output"]').textContent.includes('record ');`), 5000, 'the record was shown');
  assert.match(await js(d, `return document.querySelector('[data-role="output"]').textContent;`), /record \.\.\/projects\/demo\?x=1/);
  assert.deepEqual(calls(site, /^GET \/api\/v1\/(executions|projects)/).map((r) => r.path), ['/api/v1/executions/..%2Fprojects%2Fdemo%3Fx%3D1']);
}));
