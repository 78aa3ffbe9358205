'use strict';
// The projects and repository dialogs by keyboard, in MiniBrowser against the stand-in site:
// Tab and Shift+Tab stay inside an open dialog, closing it by any way gives the focus back to
// what opened it, a header rename ended with a key keeps the focus on the name; and at a
// narrow window a long project name stays inside the repository dialog in both palettes.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { js, openPage, webSuite, owned } = require('./fixtures/web/page');
const { addRepoRoutes } = require('./lib/site-account');
const { holdCalls } = require('./fixtures/web/slow');

const SHOTS = path.join(__dirname, 'artifacts', 'dialog-focus');
const suite = webSuite(SHOTS);
let d;

const ADA = { id: 'u1', name: 'Ada' };
const OWN = 'quarn.u.u1.projects';
const demo = (name = 'Demo') => ({
  slug: 'demo', name, language: 'python', stdin: '', owner: { id: 'u1' }, my_role: 'owner',
  files: [{ name: 'main.py', content: 'print(1)\n' }],
});
const ownedDemo = (name) => ({ user: ADA, projects: [{ project: demo(name), key: 'k1' }] });
const ownedStorage = (name = 'Demo') => ({ [OWN]: [owned('demo', name, { key: 'k1' }), owned('other', 'Other')] });

const key = (...keys) => d.actions().sendKeys(...keys).perform();
const backTab = () => d.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
const hidden = (r) => js(d, 'return document.querySelector(\'[data-role="\' + arguments[0] + \'"]\').hidden;', r);
// Where the focus is: inside the dialog (and on which control), or the element outside.
const focusIn = (r) => js(d, `const m = document.querySelector('[data-role="' + arguments[0] + '"]');
  const e = document.activeElement;
  const name = !e || e === document.body ? 'body' : e.dataset.role || e.dataset.ideAction || e.title || e.getAttribute('aria-label') || e.textContent;
  return { inside: !!e && m.contains(e), name, ring: !!e && e.matches(':focus-visible') };`, r);

test.before(async () => { d = await suite.start(); });
test.after(async () => { await suite.stop(); });

// dialog, the button that opens it (and its name as focusIn gives it), the ways it is closed, and
// how many different stops Tab must at least reach in it
const DIALOGS = [
  ['projects', '[data-ide-action="projects"]', 'projects', 'projmodal', ['Escape', 'projclose', 'projclose2', 'backdrop'], 5],
  ['repository', '[data-ide-action="github"]', 'github', 'ghmodal', ['Escape', 'ghclose', 'ghclose2'], 5],
  ['language', '[data-role="foot-lang"]', 'foot-lang', 'langmodal', ['Escape', 'langclose', 'backdrop'], 5],
  // A project that is not live yet: the close button, the switch and Close.
  ['collaboration', '[data-role="collab-btn"]', 'collab-btn', 'collabmodal', ['Escape', 'collabclose', 'collabclose2', 'backdrop'], 3],
];

test('Tab stays inside each open dialog, and closing gives the focus back to the button that opened it', async (t) => {
  for (const [label, opener, openerName, modal, closers, fewestStops] of DIALOGS) {
    await t.test(label, () => suite.withSite(ownedDemo(), async (site) => {
      addRepoRoutes(site, { connected: true });
      await openPage(d, site, '/ide/demo', ownedStorage());
      for (const closer of closers) {
        await d.findElement(By.css(opener)).click();
        await d.wait(async () => !(await hidden(modal)) && (await focusIn(modal)).inside, 5000, `${label} opened with the focus inside`);
        const stops = new Set();
        for (const [step, n] of [[() => key(Key.TAB), 30], [backTab, 30]]) {
          for (let i = 0; i < n; i++) {
            await step();
            const f = await focusIn(modal);
            assert.ok(f.inside, `${label}: stop ${i} is inside the dialog (focus on ${f.name})`);
            assert.ok(f.ring, `${label}: stop ${i} (${f.name}) shows its focus ring`);
            stops.add(f.name);
          }
        }
        assert.ok(stops.size >= fewestStops, `${label}: the stops go round the dialog's controls (${[...stops].join(', ')})`);
        if (closer === 'Escape') await key(Key.ESCAPE);
        else if (closer === 'backdrop') {
          // A press on the backdrop, beside the panel.
          await d.actions().move({ origin: d.findElement(By.css(`[data-role="${modal}"]`)), x: 0, y: 300 }).click().perform();
        } else await d.findElement(By.css(`[data-role="${closer}"]`)).click();
        await d.wait(() => hidden(modal), 5000, `${label}: ${closer} closed it`);
        const back = await focusIn(modal);
        assert.deepEqual([back.inside, back.name], [false, openerName], `${label}: after ${closer} the focus is on the opener`);
      }
    }));
  }

  await t.test('the repository dialog opened from the projects dialog gives the focus back to the projects button', () => suite.withSite(ownedDemo(), async (site) => {
    addRepoRoutes(site, { connected: true });
    await openPage(d, site, '/ide/demo', ownedStorage());
    await d.findElement(By.css('[data-ide-action="projects"]')).click();
    await d.findElement(By.css('[data-role="projgh"]')).click();
    await d.wait(async () => !(await hidden('ghmodal')) && (await focusIn('ghmodal')).inside, 5000, 'the repository dialog has the focus');
    await key(Key.ESCAPE);
    const back = await focusIn('ghmodal');
    assert.deepEqual([back.inside, back.name], [false, 'projects']);
  }));
});

test('a header rename ended with Enter or Escape keeps the focus on the name', () => suite.withSite(ownedDemo(), async (site) => {
  await openPage(d, site, '/ide/demo', Object.assign({ 'quarn.settings': { autosave: false } }, ownedStorage()));
  // The save that carries the new name is held: the name shows before the server has answered.
  const saves = holdCalls(site, 'PATCH', /^\/projects\/demo\/files$/);
  const name = () => js(d, 'const e = document.activeElement; return [e.dataset.role || e.tagName, e.textContent];');
  for (const [typed, end, shown] of [['Renamed', Key.ENTER, 'Renamed'], ['Dropped', Key.ESCAPE, 'Renamed']]) {
    await d.findElement(By.css('[data-role="projname"]')).click();
    await d.findElement(By.css('[data-role="proj"] input'));
    await key(Key.BACK_SPACE, typed, end);
    assert.deepEqual(await name(), ['projname', shown], `after ${typed}`);
    // The name is still reached by the keyboard: Enter opens the box again.
    await key(Key.ENTER);
    assert.equal(await js(d, 'return document.activeElement.getAttribute("aria-label");'), 'Project name');
    await key(Key.ESCAPE);
  }
  await d.wait(() => saves.count === 1, 5000, 'the rename went out once');
  saves.release();
  await d.wait(() => js(d, 'return document.querySelector(\'[data-role="projstate"]\').textContent === "saved";'), 5000);
  assert.equal(await js(d, 'return document.querySelector(\'[data-role="projname"]\').textContent;'), 'Renamed');
}));

test('at a 720 px window a long project name stays inside the repository dialog, in both palettes', async (t) => {
  const LONG = [
    ['one word', 'A'.repeat(80)],
    ['words', 'The quite long name of a project that somebody typed into the box at length'],
  ];
  try {
    await d.manage().window().setRect({ width: 720, height: 820 });
    for (const [label, projectName] of LONG) {
      await t.test(label, () => suite.withSite(ownedDemo(projectName), async (site) => {
        addRepoRoutes(site, { connected: true });
        for (const theme of ['light', 'dark']) {
          await openPage(d, site, '/ide/demo', Object.assign({ 'quarn.theme': theme }, ownedStorage(projectName)));
          await d.findElement(By.css('[data-ide-action="github"]')).click();
          await d.wait(async () => !(await hidden('ghmodal')), 5000);
          const box = await js(d, `const q = (r) => document.querySelector('[data-role="' + r + '"]');
            const r = (e) => e.getBoundingClientRect();
            const panel = r(q('ghmodal').querySelector('.modal-panel'));
            return { width: innerWidth, panelRight: panel.right, panelLeft: panel.left, files: r(q('ghfiles')), push: r(q('ghpushbtn')),
              text: q('ghfiles').textContent, scrolls: q('ghmodal').scrollWidth > q('ghmodal').clientWidth };`);
          assert.ok(box.width <= 720, `the window is narrow (${box.width})`);
          assert.equal(box.text, '1 file from ' + projectName);
          assert.ok(box.push.right <= box.panelRight, `${theme}: "Commit and push" ends inside the panel (${box.push.right} > ${box.panelRight})`);
          assert.ok(box.files.right <= box.push.left, `${theme}: the file line ends before the button`);
          assert.ok(box.files.left >= box.panelLeft, `${theme}: the file line starts inside the panel`);
          assert.equal(box.scrolls, false, `${theme}: nothing reaches past the dialog`);
          await suite.screenshot(`long-name-${label.replace(/ /g, '-')}-${theme}.png`);
        }
      }));
    }
  } finally {
    await d.manage().window().setRect({ width: 1280, height: 820 });
  }
});
