'use strict';
// Presses on project calls against a slow stand-in, in MiniBrowser: while a create, fork, open
// or delete is out its button does not start another and the page says it is working; an
// answer the user has moved past is dropped (or, for a project that was made, only listed);
// and Delete asks before it removes a project on the server.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const {
  js, role, openPage, webSuite, clearToast, waitToast, calls, waitCalls, header, owned,
} = require('./fixtures/web/page');
const { holdCalls, watchAnswers, waitAnswered } = require('./fixtures/web/slow');

const SHOTS = path.join(__dirname, 'artifacts', 'project-presses');
const suite = webSuite(SHOTS);
let d;

const ADA = { id: 'u1', name: 'Ada' };
const OWN = 'quarn.u.u1.projects';
const project = (slug, name, text, extra = {}) => Object.assign({
  slug, name, language: 'python', stdin: '', owner: { id: 'u1' }, my_role: 'owner',
  files: [{ name: 'main.py', content: text }],
}, extra);

const click = async (css) => d.findElement(By.css(css)).click();
const key = (...keys) => d.actions().sendKeys(...keys).perform();
const backTab = () => d.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
const focused = () => js(d, `const e = document.activeElement;
  return e ? (e.dataset.role || e.title || e.dataset.act || e.textContent) : null;`);
const button = (css) => js(d, `const b = document.querySelector(arguments[0]);
  return b ? [b.textContent, b.getAttribute('aria-disabled') === 'true'] : null;`, css);
const editorText = () => js(d, 'return monaco.editor.getEditors()[0].getValue();');
const ownedSlugs = async () => JSON.parse(await js(d, 'return localStorage.getItem(arguments[0]);', OWN) || '[]').map((e) => e.slug);
// The page has run everything it was given up to now: one more answer has been read.
const settle = async () => {
  const before = await js(d, 'return (window.__answers || []).filter((u) => u.endsWith("/settle")).length;');
  await js(d, 'fetch("/api/v1/settle").then((r) => r.text());');
  await waitAnswered(d, /\/settle$/, before + 1);
};

test.before(async () => { d = await suite.start(); });
test.after(async () => { await suite.stop(); });

test('a second press while a create or fork is out starts nothing more; the page shows the work', async (t) => {
  await t.test('create: Save again, Enter and Ctrl+S while the first create is out', () => suite.withSite({ user: ADA }, async (site) => {
    await openPage(d, site, '/ide');
    await watchAnswers(d);
    const gate = holdCalls(site, 'POST', /^\/projects$/);
    await click('[data-welcome="sample"]');
    await click('[data-role="save"]');
    await d.findElement(By.css('[data-role="projnewrow"] input')).sendKeys(Key.ENTER);
    await waitCalls(site, /^POST \/api\/v1\/projects$/);
    assert.deepEqual(await button('[data-role="save"]'), ['Saving…', true]);
    assert.equal((await header(d)).state, 'saving…');
    await suite.screenshot('create-out.png');
    // Again by pointer, then Enter on whatever the press left focused, then Ctrl+S.
    await click('[data-role="save"]');
    await key(Key.ENTER);
    await d.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await settle();
    assert.equal(calls(site, /^POST \/api\/v1\/projects$/).length, 1, 'one create');
    assert.equal(await js(d, 'return document.querySelector(\'[data-role="projmodal"]\').hidden;'), true, 'no second new-project row');
    await clearToast(d);
    gate.release();
    assert.equal(await waitToast(d), 'Saved as Python project');
    assert.equal(site.store.projects.size, 1);
    assert.deepEqual(await button('[data-role="save"]'), ['Save', false]);
    assert.equal((await header(d)).state, 'saved');
  }));

  await t.test('fork: a second press while the first fork is out', () => suite.withSite({ user: ADA, project: project('demo', 'Demo', 'print(1)\n', { owner: { id: 'x' }, my_role: null }) }, async (site) => {
    await openPage(d, site, '/ide/demo');
    await watchAnswers(d);
    const gate = holdCalls(site, 'POST', /\/fork$/);
    await click('[data-role="fork"]');
    await waitCalls(site, /\/fork$/);
    assert.deepEqual(await button('[data-role="fork"]'), ['Forking…', true]);
    assert.equal((await header(d)).state, 'forking…');
    await click('[data-role="fork"]');
    await key(Key.ENTER);
    await settle();
    assert.equal(calls(site, /\/fork$/).length, 1, 'one fork');
    gate.release();
    assert.equal(await waitToast(d), 'Forked: you can edit this copy');
    assert.equal(site.store.projects.size, 2, 'the project and one fork');
    assert.deepEqual(await header(d), { name: 'Demo (fork)', nameTitle: 'Rename project', state: 'saved', cls: 'proj-state saved', save: 'Save', fork: null });
  }));
});

test('opens: the newest press wins, a repeated press adds nothing, a late answer is dropped', async (t) => {
  const two = () => ({
    site: { user: ADA, projects: [{ project: project('a', 'Slow A', 'print("A")\n'), key: 'ka' }, { project: project('b', 'Quick B', 'print("B")\n'), key: 'kb' }] },
    storage: { [OWN]: [owned('a', 'Slow A', { key: 'ka' }), owned('b', 'Quick B', { key: 'kb', updated_at: '2025-01-01T00:00:00+00:00' })] },
  });
  const B_SHOWN = { where: '/ide/b', name: 'Quick B', text: 'print("B")\n' };
  const shown = async () => ({ where: await js(d, 'return location.pathname;'), name: (await header(d)).name, text: await editorText() });
  // The page with A and B, and an Open of A that the server holds: its gate.
  const openSlowA = async (site) => {
    await openPage(d, site, '/ide', two().storage);
    await watchAnswers(d);
    const gate = holdCalls(site, 'GET', /^\/projects\/a$/);
    await click('[data-ide-action="projects"]');
    await click('.prow[data-slug="a"] .btn');
    await waitCalls(site, /^GET \/api\/v1\/projects\/a$/);
    return gate;
  };

  await t.test('slow A then quick B: B stays when A answers', () => suite.withSite(two().site, async (site) => {
    const gate = await openSlowA(site);
    assert.deepEqual(await button('.prow[data-slug="a"] .btn'), ['Opening…', true]);
    assert.equal((await header(d)).state, 'opening…');
    await suite.screenshot('open-out.png');
    // The same Open again adds no call.
    await click('.prow[data-slug="a"] .btn');
    await settle();
    assert.equal(calls(site, /^GET \/api\/v1\/projects\/a$/).length, 1);
    await click('.prow[data-slug="b"] .btn');
    await d.wait(async () => (await shown()).where === '/ide/b', 5000, 'B opened');
    assert.deepEqual(await shown(), B_SHOWN);
    gate.release();
    await waitAnswered(d, /\/projects\/a$/);
    assert.deepEqual(await shown(), B_SHOWN, 'the late answer of A was dropped');
    assert.equal((await header(d)).state, 'saved');
  }));

  await t.test('a late failure of a replaced open says nothing', () => suite.withSite(two().site, async (site) => {
    const gate = await openSlowA(site);
    await click('.prow[data-slug="b"] .btn');
    await d.wait(async () => (await shown()).where === '/ide/b', 5000, 'B opened');
    await clearToast(d);
    gate.release({ status: 500, body: { error: { message: 'A broke' } } });
    await waitAnswered(d, /\/projects\/a$/);
    assert.equal(await js(d, 'return document.querySelector(\'[data-role="toast"]\').textContent;'), '');
    assert.deepEqual(await shown(), B_SHOWN);
  }));

  // A project made after the user moved on is kept in the list, not put over what they opened.
  await t.test('a create answered after another project was opened is only listed', () => suite.withSite(two().site, async (site) => {
    await openPage(d, site, '/ide', two().storage);
    await watchAnswers(d);
    const gate = holdCalls(site, 'POST', /^\/projects$/);
    await click('[data-ide-action="projects"]');
    await click('[data-role="projnew"]');
    // The box opens focused with its text selected: typing replaces it.
    await d.findElement(By.css('[data-role="projnewrow"] input'));
    await key(Key.BACK_SPACE, 'Made meanwhile', Key.ENTER);
    await waitCalls(site, /^POST \/api\/v1\/projects$/);
    await click('[data-ide-action="projects"]');
    await click('.prow[data-slug="b"] .btn');
    await d.wait(async () => (await shown()).where === '/ide/b', 5000, 'B opened');
    await clearToast(d);
    gate.release();
    assert.equal(await waitToast(d), 'Saved as Made meanwhile: open it from Projects');
    assert.deepEqual(await shown(), B_SHOWN);
    const made = Array.from(site.store.projects.values()).find((e) => e.project.name === 'Made meanwhile');
    assert.deepEqual(await ownedSlugs(), [made.project.slug, 'a', 'b']);
  }));
});

test('Delete asks first: keyboard and pointer, Cancel, Escape, and a press while the delete is out', () => suite.withSite({
  user: ADA, projects: [{ project: project('demo', 'Demo', 'x'), key: 'k1' }, { project: project('keep', 'Keep', 'y'), key: 'k2' }],
}, async (site) => {
  await openPage(d, site, '/ide', { [OWN]: [owned('demo', 'Demo', { key: 'k1' }), owned('keep', 'Keep', { key: 'k2', updated_at: '2025-01-01T00:00:00+00:00' })] });
  await watchAnswers(d);
  await click('[data-ide-action="projects"]');
  // From the search box, Tab to the first row's Delete as a keyboard user does.
  for (let i = 0; i < 8 && (await focused()) !== 'Delete project'; i++) await key(Key.TAB);
  assert.equal(await focused(), 'Delete project');
  const question = () => js(d, `const r = document.querySelector('.prow[data-slug="demo"]');
    const q = r.querySelector('.q'); return q ? q.textContent : null;`);

  await key(Key.ENTER);
  assert.equal(await question(), 'Delete it on the server? This cannot be undone.');
  assert.equal(await focused(), 'cancel', 'the question waits on Cancel');
  assert.equal(await js(d, 'return document.activeElement.matches(":focus-visible");'), true, 'reached by keyboard, with its ring');
  await suite.screenshot('delete-question-light.png');
  await js(d, 'document.documentElement.setAttribute("data-theme", "dark");');
  await suite.screenshot('delete-question-dark.png');
  await js(d, 'document.documentElement.setAttribute("data-theme", "light");');
  await key(Key.ENTER);
  assert.deepEqual([await question(), await focused()], [null, 'Delete project'], 'Cancel');
  await key(Key.ENTER);
  await key(Key.ESCAPE);
  assert.deepEqual([await question(), await focused()], [null, 'Delete project'], 'Escape cancels only the question');
  assert.equal(await js(d, 'return document.querySelector(\'[data-role="projmodal"]\').hidden;'), false);
  await settle();
  assert.equal(calls(site, /^DELETE /).length, 0, 'no delete without the answer');

  // Confirmed: one call, even with a second press while it is out.
  const gate = holdCalls(site, 'DELETE', /^\/projects\/demo$/);
  await key(Key.ENTER);
  await backTab();
  assert.equal(await focused(), 'confirm');
  await key(Key.ENTER);
  await waitCalls(site, /^DELETE /);
  assert.deepEqual(await button('.prow[data-slug="demo"] [data-act="delete"]'), ['Deleting…', true]);
  assert.equal(await focused(), 'Delete project');
  await key(Key.ENTER);
  await settle();
  assert.equal(calls(site, /^DELETE /).length, 1);
  await clearToast(d);
  gate.release();
  assert.equal(await waitToast(d), 'Project deleted');
  assert.deepEqual(await ownedSlugs(), ['keep']);
  assert.equal(await focused(), 'projsearch', 'the focus stays in the dialog');

  // By pointer: Delete, then the question's Delete.
  await click('.prow[data-slug="keep"] [data-act="delete"]');
  assert.equal(calls(site, /^DELETE /).length, 1);
  await clearToast(d);
  await click('.prow[data-slug="keep"] [data-act="confirm"]');
  assert.equal(await waitToast(d), 'Project deleted');
  assert.deepEqual(calls(site, /^DELETE /).map((r) => [r.path, r.headers['x-edit-key']]),
    [['/api/v1/projects/demo', 'k1'], ['/api/v1/projects/keep', 'k2']]);
  assert.equal(site.store.projects.size, 0);
}));
