'use strict';
// The repository dialog of the page in its website form, in MiniBrowser against the website
// stand-in: the account row in each state, push (what it sends, the result, the remembered
// target), import into a new project, disconnect, every failure toast, the way back from
// connecting an account, and answers that carry markup or addresses that are not web addresses.
//
// Screenshots of the dialog in both palettes land in artifacts/repo.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startSite } = require('./lib/site');
const { addRepoRoutes } = require('./lib/site-account');
const {
  By, Key, role, waitFor, withIde, reload, clearToast, waitToast, typeInto, ghState, openGh, storage, apiCalls,
} = require('./fixtures/account/page');

const SHOTS = path.join(__dirname, 'artifacts', 'repo');
const ADA = { id: 7, name: 'Ada' };
const PY_SAMPLE_KEY = 'quarn.u.7.ws.python';

// A site, its repository routes and a browser on the IDE page; everything ends after `fn`.
async function withRepoPage({ user = ADA, repo = {}, where = '/ide', before } = {}, fn) {
  const site = await startSite({ user });
  const gh = addRepoRoutes(site, repo);
  try {
    if (before) await before(site, gh);
  } catch (err) {
    await site.close();
    throw err;
  }
  return withIde(site, where, SHOTS, (ctx) => fn({ ...ctx, gh }));
}

// The workspace the page opens with: stored before the page loads, under the account's scope.
async function seedDraft(driver, key, files) {
  await driver.executeScript('localStorage.setItem(arguments[0], arguments[1]);', key,
    JSON.stringify({ files, active: files[0].name, stdin: '', folders: [], collapsed: [] }));
  await reload(driver);
}

async function push(driver, { repo, branch, folder, message }) {
  await typeInto(driver, 'ghrepo', repo);
  await typeInto(driver, 'ghbranch', branch);
  await typeInto(driver, 'ghpath', folder);
  await typeInto(driver, 'ghmsg', message);
  await clearToast(driver);
  await driver.findElement(role('ghpushbtn')).click();
}

test('push: what travels, the result, and the remembered target', async () => {
  await withRepoPage({ repo: { connected: true, login: 'ada-l' } }, async ({ gh, driver }) => {
    const files = [{ name: 'main.py', content: 'print("hi")\n' }, { name: 'lib/util.py', content: 'X = 1\n' }];
    await seedDraft(driver, PY_SAMPLE_KEY, files);
    const first = await openGh(driver);
    assert.equal(first.files, '2 files from this Python workspace');
    assert.equal(first.msg, 'Update from Quarn', 'an empty message gets the default');
    assert.deepEqual([first.repo, first.branch, first.path], ['', '', ''], 'nothing remembered yet');
    assert.equal(first.focus, 'ghurl', 'without a target the import address has the focus');
    assert.equal(first.result, null);

    const cases = [
      // typed folder and branch -> sent path and branch, answered branch
      ['/src/', '   ', 'src', null, 'main'],
      [' //a/b// ', ' dev ', 'a/b', 'dev', 'dev'],
      ['', '', '', null, 'main'],
    ];
    for (const [folder, branch, sentPath, sentBranch, answered] of cases) {
      const before = gh.pushes.length;
      await push(driver, { repo: ' ada/demo ', branch, folder, message: ' Add files ' });
      await waitToast(driver, 'Pushed to ada/demo on ' + answered);
      assert.equal(gh.pushes.length, before + 1, 'one push per press');
      assert.deepEqual(gh.pushes[before], { repo: 'ada/demo', branch: sentBranch, path: sentPath, message: 'Add files', files },
        `folder ${JSON.stringify(folder)}, branch ${JSON.stringify(branch)}`);
      const s = await ghState(driver);
      assert.match(s.result, new RegExp('^Pushed [0-9a-f]{7} to ada/demo on ' + answered + ' View$'));
      assert.deepEqual(s.view.target, '_blank');
      assert.deepEqual(s.view.rel.split(' ').sort(), ['noopener', 'noreferrer']);
      assert.match(s.view.href, /^https:\/\/git\.example\/ada\/demo\/commit\/[0-9a-f]{40}$/);
      assert.ok(s.view.href.includes(s.result.slice('Pushed '.length, 'Pushed '.length + 7)), 'the link is the shown commit');
      assert.deepEqual([s.repo, s.branch, s.pushText, s.pushDisabled, s.open], ['ada/demo', answered, 'Commit and push', false, true]);
      assert.deepEqual(JSON.parse(await storage(driver, 'quarn.u.7.git.ws.python')),
        { repo: 'ada/demo', branch: answered, path: sentPath });
    }

    // The same files again to the same place: nothing to commit, and no link.
    await push(driver, { repo: 'ada/demo', branch: 'main', folder: '', message: 'Again' });
    await waitToast(driver, 'Nothing to commit');
    const same = await ghState(driver);
    assert.equal(same.result, 'Nothing to commit: main already has these files.');
    assert.equal(same.view, null);

    // Reopened, the dialog offers the remembered target and focuses the message.
    await driver.findElement(role('ghclose')).click();
    await waitFor(driver, async () => !(await ghState(driver)).open, 'the dialog closed');
    const again = await openGh(driver);
    assert.deepEqual([again.repo, again.branch, again.path, again.msg, again.focus, again.result],
      ['ada/demo', 'main', '', 'Again', 'ghmsg', null]);
  });
});

const FOLDERS = {
  'https://git.example/ada/demo': {
    name: 'demo', language: 'python', repo: 'ada/demo', branch: 'main', path: '', added: '', skipped: 0,
    files: [{ name: 'main.py', content: 'print(1)\n' }, { name: 'util.py', content: 'X = 1\n' }],
  },
  'https://git.example/ada/tools/tree/dev/py/app': {
    name: 'app', language: 'python', repo: 'ada/tools', branch: 'dev', path: 'py/app', added: 'main.py', skipped: 3,
    files: [{ name: 'README.md', content: '# app\n' }, { name: 'main.py', content: '' },
      { name: 'lib/calc.py', content: 'def add(a, b):\n    return a + b\n' }, { name: 'lib/more.py', content: '' }],
  },
};

const IDE_STATE = `
  const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
  const tab = q('filetabs').querySelector('[aria-selected="true"]');
  return {
    where: location.pathname + location.search + location.hash,
    name: q('projname').textContent,
    tabs: Array.from(q('filetabs').querySelectorAll('[role="tab"]'), (t) => t.title),
    active: tab ? tab.title : null,
  };
`;

test('import makes a project of the folder, with and without an added entry file', async () => {
  // import address -> the active tab afterwards and the toast
  const cases = [
    ['https://git.example/ada/demo', 'main.py (entry file)', 'Imported ada/demo (main): 2 files'],
    ['https://git.example/ada/tools/tree/dev/py/app', 'lib/calc.py',
      'Imported ada/tools/py/app (dev): 4 files, 3 left out; added an empty main.py, which Quarn needs'],
  ];
  await withRepoPage({ repo: { connected: true, folders: FOLDERS } }, async ({ site, driver }) => {
    for (const [url, active, text] of cases) {
      const folder = FOLDERS[url];
      await openGh(driver);
      await typeInto(driver, 'ghurl', '  ' + url + ' ');
      await clearToast(driver);
      await driver.findElement(role('ghimport')).click();
      await waitToast(driver, text);

      assert.deepEqual(apiCalls(site, 'POST', '/github/import').pop().body, { url });
      const made = apiCalls(site, 'POST', '/projects').pop();
      assert.deepEqual(made.body, { name: folder.name, language: 'python', files: folder.files, stdin: '' });
      const stored = Array.from(site.store.projects.values()).find((e) => e.project.name === folder.name);
      const slug = stored.project.slug;
      const s = await ghState(driver);
      assert.deepEqual([s.open, s.url, s.importText, s.importDisabled], [false, '', 'Import', false]);
      const page = await driver.executeScript(IDE_STATE);
      assert.deepEqual(page, {
        where: '/ide/' + slug, name: folder.name, active,
        tabs: folder.files.map((f) => (f.name === 'main.py' ? 'main.py (entry file)' : f.name)),
      });
      assert.deepEqual(JSON.parse(await storage(driver, 'quarn.u.7.git.' + slug)),
        { repo: folder.repo, branch: folder.branch, path: folder.path }, 'the target is remembered for the project');
      const owned = JSON.parse(await storage(driver, 'quarn.u.7.projects'));
      assert.equal(owned[0].slug, slug);
      assert.equal(owned[0].key, stored.key, 'the edit key is kept');

      // The dialog of the new project offers its repository as the target.
      const again = await openGh(driver);
      assert.deepEqual([again.repo, again.branch, again.path, again.focus],
        [folder.repo, folder.branch, folder.path, 'ghmsg']);
      assert.equal(again.files, folder.files.length + ' files from ' + folder.name);
      await driver.findElement(role('ghclose')).click();
    }
  });
});

test('a hostile slug or texts in the import answers stay inside their place', async () => {
  const HOSTILE = '<img src=x onerror="document.title=\'pwned\'">';
  await withRepoPage({ repo: { connected: true } }, async ({ site, driver }) => {
    site.route('POST', /^\/github\/import$/, () => ({
      name: HOSTILE, language: 'python', repo: HOSTILE, branch: 'b<i>', path: '', added: '', skipped: 0,
      files: [{ name: 'main.py', content: 'print(2)\n' }],
    }));
    site.route('POST', /^\/projects$/, ({ body }) => ({
      project: { slug: '../teams/mine', name: body.name, language: 'python', files: body.files, stdin: '', owner: { id: 7 }, my_role: 'owner' },
      edit_key: 'k-1',
    }));
    await openGh(driver);
    await typeInto(driver, 'ghurl', 'https://git.example/x');
    await clearToast(driver);
    await driver.findElement(role('ghurl')).sendKeys(Key.ENTER);
    await waitToast(driver, 'Imported ' + HOSTILE + ' (b<i>): 1 files');
    const page = await driver.executeScript(IDE_STATE);
    assert.equal(page.where, '/ide/..%2Fteams%2Fmine');
    assert.equal(page.name, HOSTILE);
    assert.deepEqual(await driver.executeScript('return [document.title, document.querySelectorAll("img").length];'), ['Quarn', 0]);
    assert.deepEqual(JSON.parse(await storage(driver, 'quarn.u.7.git.../teams/mine')), { repo: HOSTILE, branch: 'b<i>', path: '' });
  });
});

test('an empty repository, message or address focuses its field and makes no call', async () => {
  await withRepoPage({ repo: { connected: true } }, async ({ site, driver }) => {
    await openGh(driver);
    const cases = [
      ['no repository', { repo: '  ', message: 'm' }, 'ghpushbtn', 'ghrepo'],
      ['a blank message', { repo: 'a/b', message: '   ' }, 'ghpushbtn', 'ghmsg'],
      ['Enter in a blank message', { repo: 'a/b', message: ' ' }, 'enter', 'ghmsg'],
      ['a blank import address', { url: '  ' }, 'ghimport', 'ghurl'],
    ];
    for (const [name, fields, press, focus] of cases) {
      if (fields.url !== undefined) await typeInto(driver, 'ghurl', fields.url);
      else {
        await typeInto(driver, 'ghrepo', fields.repo);
        await typeInto(driver, 'ghmsg', fields.message);
      }
      await driver.findElement(role('ghbranch')).click();
      if (press === 'enter') await driver.findElement(role('ghmsg')).sendKeys(Key.ENTER);
      else await driver.findElement(role(press)).click();
      await waitFor(driver, async () => (await ghState(driver)).focus === focus, `${name}: ${focus} has the focus`);
    }
    const calls = site.requests.filter((r) => r.path.startsWith('/api/v1/github/') || r.path === '/api/v1/projects');
    assert.deepEqual(calls, []);
  });
});

test('the account row in every state', async () => {
  const next = encodeURIComponent('/ide?github=1');
  // user, configured, connected -> what the dialog shows
  const cases = [
    ['signed out', null, true, false, {
      sub: 'Import a repository folder as a project, or commit and push these files.',
      account: ['Not signed in', 'Sign in to import into a project or to push.'],
      accountLink: { text: 'Sign in', href: '/login?next=' + next }, accountButton: null,
      push: true, importDisabled: true, pushDisabled: true,
    }],
    ['signed out, no repository service', null, false, false, {
      sub: 'Import a public repository folder as a project.',
      account: ['Not signed in', 'Sign in to import into a project or to push.'],
      accountLink: { text: 'Sign in', href: '/login?next=' + next }, accountButton: null,
      push: false, importDisabled: true, pushDisabled: true,
    }],
    ['signed in, no repository service', ADA, false, false, {
      sub: 'Import a public repository folder as a project.',
      account: null, accountLink: null, accountButton: null,
      push: false, importDisabled: false, pushDisabled: true,
    }],
    ['signed in, not connected', ADA, true, false, {
      sub: 'Import a repository folder as a project, or commit and push these files.',
      account: ['GitHub not connected', 'Connect to commit and push, and to import private repositories.'],
      accountLink: { text: 'Connect GitHub', href: '/github/connect?next=' + next }, accountButton: null,
      push: true, importDisabled: false, pushDisabled: true,
    }],
    ['connected', ADA, true, true, {
      sub: 'Import a repository folder as a project, or commit and push these files.',
      account: ['Connected as @ada-l', 'Pushes are made as this account; private repositories it can see import too.'],
      accountLink: null, accountButton: 'Disconnect',
      push: true, importDisabled: false, pushDisabled: false,
    }],
  ];
  await withRepoPage({}, async ({ site, gh, driver }) => {
    for (const [name, user, configured, connected, want] of cases) {
      site.setUser(user);
      Object.assign(gh.state, { configured, connected, login: connected ? 'ada-l' : null });
      await reload(driver);
      const s = await openGh(driver);
      const got = {};
      for (const k of Object.keys(want)) got[k] = s[k];
      assert.deepEqual(got, want, name);
      await driver.findElement(role('ghclose2')).click();
    }
  });
});

test('the account row follows the page address into its return path', async () => {
  await withRepoPage({ user: null, where: '/ide/some-slug?explorer=1#x' }, async ({ driver }) => {
    const s = await openGh(driver);
    assert.equal(s.accountLink.href, '/login?next=' + encodeURIComponent('/ide/some-slug?explorer=1&github=1'));
  });
});

test('while a call runs its button says so, and pressing again sends nothing more', async () => {
  await withRepoPage({ repo: { connected: true, folders: FOLDERS } }, async ({ site, driver }) => {
    const held = [];
    const hold = (re) => site.route('POST', re, () => new Promise((resolve) => held.push(resolve)).then(() => null));
    hold(/^\/github\/import$/);
    hold(/^\/github\/push$/);
    const cases = [
      ['import', 'ghurl', 'https://git.example/ada/demo', 'ghimport', 'importText', 'importDisabled', 'Importing…', 'Import', '/github/import'],
      ['push', 'ghmsg', 'One commit', 'ghpushbtn', 'pushText', 'pushDisabled', 'Pushing…', 'Commit and push', '/github/push'],
    ];
    for (const [name, field, text, button, label, off, busy, idle, call] of cases) {
      if (!(await ghState(driver)).open) await openGh(driver); // a finished import closes it
      await typeInto(driver, 'ghrepo', 'ada/demo');
      await typeInto(driver, field, text);
      await driver.findElement(role(button)).click();
      await waitFor(driver, async () => held.length === 1, `${name}: the call is under way`);
      const s = await ghState(driver);
      assert.deepEqual([s[label], s[off]], [busy, true], name);
      await driver.findElement(role(field)).sendKeys(Key.ENTER);
      await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; fetch("/api/v1/after-press").then(() => done(), () => done());');
      assert.equal(apiCalls(site, 'POST', call).length, 1, `${name}: one call`);
      await clearToast(driver);
      held.shift()(); // the held call now falls through to the stand-in's own answer
      await waitFor(driver, async () => (await ghState(driver))[label] === idle, `${name}: the button is back`);
    }
    assert.equal(held.length, 0);
  });
});

test('the projects dialog hands over to the repository dialog; Escape closes it', async () => {
  await withRepoPage({ repo: { connected: true } }, async ({ driver }) => {
    await driver.findElement(By.css('[data-ide-action="projects"]')).click();
    await waitFor(driver, async () => driver.executeScript('return !document.querySelector(\'[data-role="projmodal"]\').hidden;'), 'the projects dialog opened');
    await driver.findElement(role('projgh')).click();
    await waitFor(driver, async () => (await ghState(driver)).open, 'the repository dialog opened');
    assert.equal(await driver.executeScript('return document.querySelector(\'[data-role="projmodal"]\').hidden;'), true);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.equal((await ghState(driver)).open, false);
  });
});

test('signed out, an import sends the page to sign in and makes no call', async () => {
  await withRepoPage({ user: null, where: '/ide?explorer=0' }, async ({ site, driver }) => {
    await openGh(driver);
    await typeInto(driver, 'ghurl', 'https://git.example/ada/demo');
    await driver.findElement(role('ghurl')).sendKeys(Key.ENTER);
    await waitFor(driver, async () => (await driver.executeScript('return location.pathname + location.search;')) ===
      '/login?next=' + encodeURIComponent('/ide?explorer=0'), 'the page went to sign in');
    assert.deepEqual(apiCalls(site, 'POST', '/github/import'), []);
  });
});

test('disconnect, and a disconnect that fails', async () => {
  await withRepoPage({ repo: { connected: true, login: 'ada-l' } }, async ({ site, driver }) => {
    await openGh(driver);
    site.failNext('DELETE', /^\/github$/, 503, 'the repository service is down');
    await clearToast(driver);
    await driver.findElement(By.css('[data-role="ghaccount"] button')).click();
    await waitToast(driver, 'Could not disconnect: the repository service is down');
    let s = await ghState(driver);
    assert.deepEqual([s.open, s.account[0], s.pushDisabled], [true, 'Connected as @ada-l', false]);

    await clearToast(driver);
    await driver.findElement(By.css('[data-role="ghaccount"] button')).click();
    await waitToast(driver, 'GitHub disconnected');
    s = await ghState(driver);
    assert.deepEqual([s.open, s.account[0], s.accountLink.text, s.pushDisabled], [true, 'GitHub not connected', 'Connect GitHub', true]);
    assert.equal(apiCalls(site, 'DELETE', '/github').length, 2);
    assert.ok(apiCalls(site, 'GET', '/github').length >= 2, 'the status is fetched again');
  });
});

test('failures: every toast, the dialog stays open and the buttons come back', async () => {
  await withRepoPage({ repo: { connected: true, folders: { 'https://git.example/ada/demo': {
    name: 'demo', language: 'python', files: [{ name: 'main.py', content: '' }], repo: 'ada/demo', branch: 'main',
    path: '', added: '', skipped: 0,
  } } } }, async ({ site, driver }) => {
    // A status that fails counts as no repository service and no account.
    site.failNext('GET', /^\/github$/, 500, 'status broke');
    let s = await openGh(driver);
    assert.deepEqual([s.sub, s.account, s.push], ['Import a public repository folder as a project.', null, false]);
    await driver.findElement(role('ghclose')).click();
    s = await openGh(driver);
    assert.equal(s.push, true);

    const cases = [
      ['an unknown address', null, 'https://git.example/nobody/none', 'Import failed: No repository folder at https://git.example/nobody/none'],
      ['the import call', ['POST', /^\/github\/import$/, 429, 'rate limited, try in a minute'], 'https://git.example/ada/demo', 'Import failed: rate limited, try in a minute'],
      ['the project call', ['POST', /^\/projects$/, 507, 'project storage is full'], 'https://git.example/ada/demo', 'Import failed: project storage is full'],
    ];
    for (const [name, fail, url, text] of cases) {
      if (fail) site.failNext(...fail);
      await typeInto(driver, 'ghurl', url);
      await clearToast(driver);
      await driver.findElement(role('ghurl')).sendKeys(Key.ENTER);
      await waitToast(driver, text);
      s = await ghState(driver);
      assert.deepEqual([s.open, s.importText, s.importDisabled, s.url], [true, 'Import', false, url], name);
    }
    assert.equal(site.store.projects.size, 0, 'no project was made');

    site.failNext('POST', /^\/github\/push$/, 502, 'upstream timed out');
    await push(driver, { repo: 'ada/demo', branch: '', folder: '', message: 'm' });
    await waitToast(driver, 'Push failed: upstream timed out');
    s = await ghState(driver);
    assert.deepEqual([s.open, s.pushText, s.pushDisabled, s.result], [true, 'Commit and push', false, null]);
    assert.equal(await storage(driver, 'quarn.u.7.git.ws.python'), null, 'a failed push remembers no target');
  });
});

test('back from connecting: "github" in the address opens the dialog once and leaves the address', async () => {
  await withRepoPage({ repo: { connected: true }, where: '/ide?explorer=0&github=1#share=' }, async ({ site, driver }) => {
    const s = await waitFor(driver, async () => {
      const st = await ghState(driver);
      return st.open ? st : null;
    }, 'the dialog opened by itself');
    assert.equal(s.account[0], 'Connected as @octo');
    const where = await driver.executeScript('return location.pathname + location.search + location.hash;');
    assert.equal(where, '/ide?explorer=0#share=');
    assert.equal(apiCalls(site, 'GET', '/github').length, 1);
    await reload(driver);
    assert.equal((await ghState(driver)).open, false, 'a reload does not open it again');
  });
});

test('answers with markup or other addresses are shown as text', async () => {
  const HOSTILE = '<img src=x onerror="document.title=\'pwned\'">';
  // the answer's url -> the View link's address, or none
  const cases = [
    ['https://git.example/c/1', 'https://git.example/c/1'],
    ['http://git.example/c/2', 'http://git.example/c/2'],
    ['javascript:document.title="pwned"', null],
    ['data:text/html,<b>x</b>', null],
    ['  ', null],
    [null, null],
  ];
  await withRepoPage({ repo: { connected: true, login: HOSTILE } }, async ({ site, driver }) => {
    let answerUrl = null;
    site.route('POST', /^\/github\/push$/, ({ body }) => ({
      repo: HOSTILE, branch: '<b>main</b>', commit: '0123456789abcdef', url: answerUrl, unchanged: false,
    }));
    let s = await openGh(driver);
    assert.equal(s.account[0], 'Connected as @' + HOSTILE);
    for (const [url, want] of cases) {
      answerUrl = url;
      await push(driver, { repo: 'a/b', branch: '', folder: '', message: 'm' });
      await waitToast(driver, 'Pushed to ' + HOSTILE + ' on <b>main</b>');
      s = await ghState(driver);
      assert.equal(s.result, 'Pushed 0123456 to ' + HOSTILE + ' on <b>main</b>' + (want ? ' View' : ''), String(url));
      assert.ok(s.resultMarkup, 'no element but the link');
      assert.equal(s.view && s.view.href, want, String(url));
      assert.equal(s.repo, HOSTILE);
    }
    const marks = await driver.executeScript(
      'return [document.title, document.querySelectorAll("[data-quarn-ide] img, [data-role=toast] *:not(button)").length];');
    assert.deepEqual(marks, ['Quarn', 0]);
  });
});

test('screenshots of the dialog in both palettes', async () => {
  await withRepoPage({ repo: { connected: true, login: 'ada-l' } }, async ({ site, b, driver }) => {
    const panels = {};
    for (const theme of ['light', 'dark']) {
      site.setUser(ADA);
      await driver.executeScript('localStorage.setItem("quarn.theme", arguments[0]);', theme);
      await reload(driver);
      await openGh(driver);
      await push(driver, { repo: 'ada/demo', branch: 'main', folder: 'src', message: 'Update from Quarn' });
      await waitToast(driver, theme === 'light' ? 'Pushed to ada/demo on main' : 'Nothing to commit');
      await b.screenshot(path.join(SHOTS, `connected-${theme}.png`));
      panels[theme] = await driver.executeScript(
        'return [".modal-panel", ".acct"].map((s) => getComputedStyle(document.querySelector("[data-role=ghmodal] " + s)).backgroundColor);');
      site.setUser(null);
      await reload(driver);
      await openGh(driver);
      await b.screenshot(path.join(SHOTS, `signed-out-${theme}.png`));
    }
    assert.notDeepEqual(panels.light, panels.dark, 'the dialog follows the palette');
  });
});
