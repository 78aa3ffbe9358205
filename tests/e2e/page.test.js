'use strict';
// The start page and its style sheets in the real window: the element contract the IDE script relies on,
// the head order, the embedded language list, both palettes (forced and from the system), the theme on
// first paint, the split's grid, the narrow layout and what the desktop sheet hides. Then the two website
// clients, run from the shipped scripts in a bare context, which must stay idle without any network.
//
// QUARN_SHOTS=<folder> also saves screenshots of both palettes there.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const DIST = path.join(__dirname, '../../dist');

const REQUIRED_ROLES = ['run', 'theme', 'langmodal', 'langtitle', 'langsub', 'langsearch', 'langgrid', 'langclose',
  'editor', 'filetabs', 'stdin', 'status', 'meta', 'output', 'about', 'dot', 'foot-status', 'foot-lang', 'cursor',
  'limits'];
const OPTIONAL_ROLES = ['explorer', 'gutter', 'split', 'welcome', 'welcome-who', 'welcome-recent', 'runlog', 'lsp',
  'lsp-name', 'collab', 'collab-text', 'collab-btn', 'collab-label', 'peers', 'filepeers', 'rbanner', 'projname',
  'projstate', 'save', 'fork', 'projmodal', 'collabmodal', 'ghmodal', 'proj'];
const SUMMARY_KEYS = ['id', 'name', 'version', 'extension', 'editor_mode', 'entry_file', 'sample',
  'run_time_limit_secs', 'run_memory_bytes', 'lsp', 'lsp_options'];
const FONT_QUERY = '/css2?family=IBM+Plex+Sans:wght@400;500;600;700&family=IBM+Plex+Mono:wght@400;500&display=swap';

const LIGHT = { ground: 'rgb(246, 245, 243)', ink: 'rgb(20, 20, 20)', rail: 'rgb(20, 20, 20)', scheme: 'light' };
const DARK = { ground: 'rgb(18, 17, 16)', ink: 'rgb(244, 241, 238)', rail: 'rgb(12, 12, 11)', scheme: 'dark' };

// The two palettes as the light-system window computed them, for the dark-system launch to compare with.
let lightSystemPalettes = null;

const run = (app, body, ...args) => app.driver.executeScript(body, ...args);

async function frames(app) {
  await app.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

// Sets data-theme (null removes it) and reads the palette: every custom property of tokens.css as computed
// on the root, plus the colours actually painted.
async function palette(app, theme) {
  return run(app, `
    const root = document.documentElement;
    if (arguments[0] === null) root.removeAttribute('data-theme'); else root.setAttribute('data-theme', arguments[0]);
    const names = new Set();
    for (const sheet of document.styleSheets) {
      if (!sheet.href || !sheet.href.endsWith('/static/css/tokens.css')) continue;
      const walk = (rules) => { for (const r of rules) { if (r.style) for (const n of r.style) if (n.startsWith('--')) names.add(n); if (r.cssRules) walk(r.cssRules); } };
      walk(sheet.cssRules);
    }
    const cs = getComputedStyle(root);
    const tokens = {};
    for (const n of [...names].sort()) tokens[n] = cs.getPropertyValue(n).trim();
    return {
      tokens,
      ground: getComputedStyle(document.body).backgroundColor,
      ink: getComputedStyle(document.body).color,
      rail: getComputedStyle(document.querySelector('.rail')).backgroundColor,
      scheme: cs.colorScheme,
    };`, theme);
}

function checkPainted(got, want, label) {
  for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${label}: ${k}`);
}

test('start page in the window', async (t) => {
  const { launchApp } = require('./lib/app');
  const app = await launchApp();
  try {
    await t.test('every role of the element contract is there once, in its place', async () => {
      const got = await run(app, `
        const root = document.querySelector('[data-quarn-ide]');
        const count = (sel, within) => within.querySelectorAll(sel).length;
        const roles = {};
        for (const r of arguments[0]) roles[r] = count('[data-role="' + r + '"]', root);
        return {
          roots: document.querySelectorAll('[data-quarn-ide]').length,
          attrs: [root.getAttribute('data-default-language'), root.getAttribute('data-lsp-url'), root.getAttribute('data-collab-url')],
          roles,
          ioTab: count('.ide-side [role="tab"][data-tab="io"]', root),
          toastOutside: !!document.querySelector('[data-role="toast"]') && !root.querySelector('[data-role="toast"]'),
          list: document.querySelectorAll('script#quarn-languages[type="application/json"]').length,
          settings: [...document.querySelectorAll('[data-setting]')].map((e) => e.getAttribute('data-setting')),
          actions: [...document.querySelectorAll('.rail [data-ide-action]')].map((e) => e.getAttribute('data-ide-action')),
          pops: [...document.querySelectorAll('[data-pop]')].map((e) => e.getAttribute('data-pop') + ':' + e.hidden),
        };`, [...REQUIRED_ROLES, ...OPTIONAL_ROLES]);
      assert.equal(got.roots, 1);
      assert.deepEqual(got.attrs, ['python', '', '']);
      for (const r of [...REQUIRED_ROLES, ...OPTIONAL_ROLES]) assert.equal(got.roles[r], 1, `role ${r}`);
      assert.equal(got.ioTab, 1);
      assert.ok(got.toastOutside, 'the toast sits outside the IDE root');
      assert.equal(got.list, 1);
      assert.deepEqual(got.settings, ['theme', 'fontSize', 'tabSize', 'wordWrap', 'minimap', 'suggest', 'autosave']);
      assert.deepEqual(got.actions, ['explorer', 'newFile', 'openFile', 'copy', 'reset', 'shortcuts', 'settings']);
      assert.deepEqual(got.pops, ['shortcuts:true', 'settings:true']);
    });

    await t.test('head: theme script before any style sheet, bridge blocking, settings filled in', async () => {
      const got = await run(app, `
        const d = (e) => {
          if (e.tagName === 'SCRIPT') return e.src ? 'script ' + new URL(e.src).pathname + (e.defer || e.async ? ' deferred' : '') : 'inline script';
          if (e.tagName === 'LINK') return 'link ' + e.rel + (e.hasAttribute('crossorigin') ? ' crossorigin' : '');
          if (e.tagName === 'META') return 'meta ' + (e.getAttribute('charset') || e.getAttribute('name'));
          return e.tagName.toLowerCase();
        };
        const sheets = [...document.querySelectorAll('head link[rel="stylesheet"]')].slice(0, 4).map((l) => l.href);
        const body = [...document.body.children];
        const tail = body.slice(body.indexOf(document.querySelector('body > .ws')) + 1).slice(0, 3).map((e) => e.id || d(e));
        // The editor's loader appends its own scripts to the head later: only the page's own head counts.
        return { head: [...document.head.children].slice(0, 12).map(d), sheets, tail, html: document.documentElement.outerHTML,
                 lang: document.documentElement.lang, title: document.title };`);
      assert.deepEqual(got.head, ['meta utf-8', 'meta viewport', 'title', 'inline script', 'link preconnect',
        'link preconnect crossorigin', 'link stylesheet', 'link stylesheet', 'link stylesheet', 'link stylesheet',
        'link preconnect crossorigin', 'script /native.js']);
      assert.ok(got.sheets[0].endsWith(FONT_QUERY), got.sheets[0]);
      assert.deepEqual(got.sheets.slice(1).map((h) => new URL(h).pathname),
        ['/static/css/tokens.css', '/static/css/app.css', '/desktop.css']);
      assert.deepEqual(got.tail, ['quarn-languages', 'script /static/js/markup.js deferred', 'script /static/js/ide.js deferred']);
      assert.equal(got.lang, 'en');
      assert.equal(got.title, 'Quarn');
      assert.ok(!got.html.includes('@QUARN_'), 'a build setting was left unsubstituted');
    });

    await t.test('embedded language list: 29 rows of 11 keys in page order', async () => {
      // Key order is read in the page: objects lose it on their way out of the window.
      const [list, keys] = await run(app, `const l = JSON.parse(document.getElementById("quarn-languages").textContent);
        return [l, l.map((r) => Object.keys(r))];`);
      assert.equal(list.length, 29);
      keys.forEach((k, i) => assert.deepEqual(k, SUMMARY_KEYS, list[i].id));
      assert.equal(list[0].id, 'python');
      assert.equal(list[28].id, 'mongodb');
      for (const row of list) {
        for (const k of SUMMARY_KEYS.slice(0, 7)) assert.equal(typeof row[k], 'string', `${row.id}.${k}`);
        assert.ok(Number.isInteger(row.run_time_limit_secs) && row.run_time_limit_secs > 0, row.id);
        assert.ok(Number.isInteger(row.run_memory_bytes) && row.run_memory_bytes > 0, row.id);
        assert.ok(row.lsp === null || typeof row.lsp === 'string', row.id);
        assert.equal(row.lsp === null, row.lsp_options === null, `${row.id}: lsp and lsp_options go together`);
      }
      assert.equal(new Set(list.map((r) => r.id)).size, 29);
      const shared = (ext) => list.filter((r) => r.extension === ext).map((r) => r.id);
      assert.deepEqual(shared('sql'), ['postgresql', 'mysql']);
      assert.deepEqual(shared('js'), ['javascript', 'mongodb']);
    });

    await t.test('the top bar shows only Execute and the theme button', async () => {
      const visible = await run(app, `
        return [...document.querySelector('.ide-top').querySelectorAll('*')]
          .filter((e) => e.getClientRects().length > 0 && e.hasAttribute('data-role'))
          .map((e) => e.getAttribute('data-role'));`);
      assert.deepEqual(visible, ['run', 'theme']);
    });

    await t.test('welcome view on the desktop: two equal columns, Start with four buttons, and Shortcuts', async () => {
      const got = await run(app, `
        const w = document.querySelector('[data-role="welcome"]');
        const was = w.hidden;
        w.hidden = false;
        const shown = (e) => e.getClientRects().length > 0;
        const sections = [...w.querySelectorAll('.cols > section')].filter(shown);
        const out = {
          heads: sections.map((s) => s.querySelector('h3').textContent),
          start: [...sections[0].querySelectorAll('button')].filter(shown).map((b) => b.textContent),
          tracks: getComputedStyle(w.querySelector('.cols')).gridTemplateColumns.split(' '),
          z: getComputedStyle(w).zIndex,
          covers: (() => { const c = w.parentElement.getBoundingClientRect(), r = w.getBoundingClientRect();
                           return [r.top === c.top, r.left === c.left, r.width === c.width, r.height === c.height]; })(),
        };
        w.hidden = was;
        return out;`);
      assert.deepEqual(got.heads, ['Start', 'Shortcuts']);
      assert.deepEqual(got.start, ['Start with the sample', 'New file', 'Choose a language', 'Open a file from your computer']);
      assert.equal(got.tracks.length, 2);
      assert.equal(got.tracks[0], got.tracks[1]);
      assert.equal(got.z, '5');
      assert.deepEqual(got.covers, [true, true, true, true], 'the welcome view covers the tab strip and the editor');
    });

    await t.test('hidden beats any class that gives a display value', async () => {
      const displays = await run(app, `
        return ['btn pri', 'pill pill-completed', 'switch', 'ftab', 'panel io', 'modal', 'dot'].map((cls) => {
          const e = document.createElement(cls.startsWith('panel') ? 'div' : 'span');
          e.className = cls; e.hidden = true;
          if (cls.startsWith('panel')) e.setAttribute('data-active', 'true');
          document.querySelector('.ide-side').appendChild(e);
          const d = getComputedStyle(e).display; e.remove(); return cls + ':' + d;
        });`);
      for (const d of displays) assert.match(d, /:none$/);
    });

    await t.test('status pills take their colours from the status tokens', async () => {
      const cases = [
        ['pill-queued', '--note', '--note-soft'], ['pill-running', '--note', '--note-soft'],
        ['pill-completed', '--ok', '--ok-soft'],
        ['pill-compile_error', '--crit', '--crit-soft'], ['pill-runtime_error', '--crit', '--crit-soft'],
        ['pill-failed', '--crit', '--crit-soft'], ['pill-system_error', '--crit', '--crit-soft'],
        ['pill-timed_out', '--warn', '--warn-soft'], ['pill-cancelled', '--warn', '--warn-soft'],
        ['pill-idle', '--ink-2', '--surface-3'],
      ];
      const got = await run(app, `
        const host = document.querySelector('.io-head');
        const probe = (prop, token) => { const p = document.createElement('span'); p.style[prop] = 'var(' + token + ')';
          host.appendChild(p); const v = getComputedStyle(p)[prop]; p.remove(); return v; };
        return arguments[0].map(([cls, fg, bg]) => {
          const e = document.createElement('span'); e.className = 'pill ' + cls; e.textContent = 'x'; host.appendChild(e);
          const cs = getComputedStyle(e), dot = getComputedStyle(e, '::before');
          const r = [cs.color, cs.backgroundColor, dot.backgroundColor, dot.animationName,
                     probe('color', fg), probe('backgroundColor', bg)];
          e.remove(); return r;
        });`, cases);
      cases.forEach(([cls], i) => {
        const [color, bg, dot, anim, wantColor, wantBg] = got[i];
        assert.equal(color, wantColor, `${cls} text`);
        assert.equal(bg, wantBg, `${cls} background`);
        assert.equal(dot, color, `${cls} dot in the current colour`);
        assert.equal(anim !== 'none', cls === 'pill-running', `${cls}: only the running dot pulses`);
      });
      const distinct = new Set(got.map((g) => g[0] + g[1]));
      assert.equal(distinct.size, 5, 'five pill looks: note, ok, crit, warn and neutral');
    });

    await t.test('split grid: explorer column, side pane width and its limits', async () => {
      // [explorer open, --side-w or null] -> [explorer width, editor column left offset, side pane width]
      const cases = [
        [false, null, 0, 0, 420],
        [true, null, 200, 200, 420],
        [false, '100px', 0, 0, 300],
        [false, '555px', 0, 0, 555],
        [true, '5000px', 200, 200, null],
      ];
      const got = await run(app, `
        const ide = document.querySelector('.ide'), split = document.querySelector('.ide-split');
        const keep = [ide.classList.contains('has-explorer'), split.style.getPropertyValue('--side-w')];
        const rect = (s) => split.querySelector(s).getBoundingClientRect();
        const out = arguments[0].map(([open, w]) => {
          ide.classList.toggle('has-explorer', open);
          if (w === null) split.style.removeProperty('--side-w'); else split.style.setProperty('--side-w', w);
          const s = split.getBoundingClientRect(), ex = rect('.explorer'), col = rect('.ide-col'),
                g = rect('.ide-gutter'), side = rect('.ide-side');
          return { split: s.width, explorer: ex.width, explorerHeight: ex.height, colLeft: col.left - s.left,
                   col: col.width, gutter: g.width, gutterLeft: g.left - col.right, side: side.width,
                   sideRight: s.right - side.right };
        });
        ide.classList.toggle('has-explorer', keep[0]);
        if (keep[1]) split.style.setProperty('--side-w', keep[1]); else split.style.removeProperty('--side-w');
        return out;`, cases);
      cases.forEach(([open, w, explorer, colLeft, side], i) => {
        const g = got[i];
        const label = `explorer ${open ? 'open' : 'closed'}, --side-w ${w}`;
        assert.equal(g.explorer, explorer, `${label}: explorer`);
        if (!open) assert.equal(g.explorerHeight, 0, `${label}: the closed explorer is clipped`);
        assert.equal(g.colLeft, colLeft, `${label}: editor column position`);
        assert.equal(g.gutter, 6, `${label}: gutter`);
        assert.equal(g.gutterLeft, 0, `${label}: gutter right after the editor column`);
        assert.equal(g.sideRight, 0, `${label}: side pane at the right edge`);
        if (side !== null) assert.equal(g.side, side, `${label}: side pane`);
        else assert.equal(g.col, 280, `${label}: the editor column keeps 280px`);
      });
    });

    await t.test('popovers sit right of the rail above its buttons', async () => {
      const got = await run(app, `
        return ['shortcuts', 'settings'].map((name) => {
          const p = document.querySelector('[data-pop="' + name + '"]'); p.hidden = false;
          const r = p.getBoundingClientRect(); p.hidden = true;
          return [name, r.left, Math.round(innerHeight - r.bottom), r.width];
        });`);
      assert.deepEqual(got.map((g) => g.slice(0, 3)), [['shortcuts', 52, 84], ['settings', 52, 48]]);
      for (const [name, , , width] of got) assert.ok(width >= 260 && width <= 340, `${name} width ${width}`);
    });

    await t.test('palettes forced by data-theme with the system light', async () => {
      const system = await run(app, 'return matchMedia("(prefers-color-scheme: dark)").matches;');
      assert.equal(system, false, 'the test display prefers light');
      const none = await palette(app, null);
      const light = await palette(app, 'light');
      const dark = await palette(app, 'dark');
      checkPainted(none, LIGHT, 'no data-theme');
      checkPainted(light, LIGHT, 'light');
      checkPainted(dark, DARK, 'dark');
      assert.deepEqual(none.tokens, light.tokens);
      const changed = Object.keys(light.tokens).filter((k) => light.tokens[k] !== dark.tokens[k]);
      assert.ok(changed.length >= 40, `dark changes ${changed.length} tokens`);
      for (const same of ['--rail-ink', '--rail-ink-hi', '--rail-grp', '--rail-2', '--ui', '--mono', '--r', '--fs', '--shadow-sm']) {
        assert.equal(dark.tokens[same], light.tokens[same], `${same} keeps its light value`);
      }
      if (process.env.QUARN_SHOTS) {
        const settle = () => new Promise((r) => setTimeout(r, 400)); // colour transitions
        await palette(app, 'light');
        await settle();
        await app.screenshot(path.join(process.env.QUARN_SHOTS, 'page-light.png'));
        await palette(app, 'dark');
        await settle();
        await app.screenshot(path.join(process.env.QUARN_SHOTS, 'page-dark.png'));
      }
      await palette(app, null);
      lightSystemPalettes = { light: light.tokens, dark: dark.tokens };
    });

    await t.test('theme from storage applies on load; other stored values are ignored', async () => {
      const cases = [['dark', 'dark', DARK], ['light', 'light', LIGHT], ['auto', null, LIGHT], ['Dark', null, LIGHT],
        ['', null, LIGHT], [null, null, LIGHT]];
      for (const [stored, attr, paint] of cases) {
        await run(app, `if (arguments[0] === null) localStorage.removeItem('quarn.theme');
                        else localStorage.setItem('quarn.theme', arguments[0]);`, stored);
        await app.driver.navigate().refresh();
        await app.waitForPage();
        const got = await run(app, `return { attr: document.documentElement.getAttribute('data-theme'),
          ground: getComputedStyle(document.body).backgroundColor };`);
        assert.equal(got.attr, attr, `stored ${JSON.stringify(stored)}`);
        assert.equal(got.ground, paint.ground, `stored ${JSON.stringify(stored)}: ground`);
      }
      await run(app, 'localStorage.removeItem("quarn.theme");');
    });

    await t.test('narrow layout from 900px down', async () => {
      const measure = async (width) => {
        await app.driver.manage().window().setRect({ width, height: 700 });
        await app.driver.wait(async () => (await run(app, 'return innerWidth;')) === width, 5000, `window width ${width}`);
        await frames(app);
        return run(app, `
          const r = (s) => document.querySelector(s).getBoundingClientRect();
          const pop = document.querySelector('[data-pop="settings"]'); pop.hidden = false;
          const p = pop.getBoundingClientRect(); pop.hidden = true;
          return { rail: [r('.rail').width, r('.rail').height], mainTop: r('.ws-main').top, mainLeft: r('.ws-main').left,
                   gutter: getComputedStyle(document.querySelector('.ide-gutter')).display,
                   order: ['.ide-col', '.ide-side'].map((s) => Math.round(r(s).top)),
                   colWidth: r('.ide-col').width, sideWidth: r('.ide-side').width,
                   editorHeight: r('.ide-col').height, pop: [p.left, innerWidth - p.right] };`);
      };
      const narrow = await measure(900);
      assert.deepEqual(narrow.rail, [900, 44], 'the rail becomes a bar above the main column');
      assert.equal(narrow.mainTop, 44);
      assert.equal(narrow.mainLeft, 0);
      assert.equal(narrow.gutter, 'none');
      assert.ok(narrow.order[1] > narrow.order[0], 'the side pane comes below the editor column');
      assert.equal(narrow.colWidth, 900);
      assert.equal(narrow.sideWidth, 900);
      assert.ok(narrow.editorHeight >= 320, `editor row ${narrow.editorHeight}`);
      assert.deepEqual(narrow.pop, [8, 8]);

      const wide = await measure(1000);
      assert.equal(wide.rail[0], 44, 'above 900px the rail is a column again');
      assert.equal(wide.mainLeft, 44);
      assert.equal(wide.mainTop, 0);
      assert.notEqual(wide.gutter, 'none');
      assert.equal(wide.order[0], wide.order[1], 'editor column and side pane side by side');
      await app.driver.manage().window().setRect({ width: 1280, height: 820 });
    });
  } finally {
    await app.quit();
  }
});

test('palettes follow a dark system unless data-theme says light', async (t) => {
  const { launchApp } = require('./lib/app');
  const app = await launchApp({ env: { GTK_THEME: 'Adwaita:dark' } });
  try {
    const system = await run(app, 'return matchMedia("(prefers-color-scheme: dark)").matches;');
    assert.equal(system, true, 'the window should report a dark system preference under GTK_THEME=Adwaita:dark');
    const cases = [[null, DARK, 'dark'], ['dark', DARK, 'dark'], ['light', LIGHT, 'light']];
    for (const [theme, paint, tokens] of cases) {
      await t.test(`data-theme ${theme}`, async () => {
        const got = await palette(app, theme);
        checkPainted(got, paint, `data-theme ${theme}`);
        // Both dark rules must set the same declarations as the forced dark palette of the light system.
        if (lightSystemPalettes) assert.deepEqual(got.tokens, lightSystemPalettes[tokens]);
      });
    }
  } finally {
    await app.quit();
  }
});

// ---- the website clients, which the desktop page embeds but never uses ----

function loadClient(file, settings = {}) {
  const sockets = [];
  const fetches = [];
  const ctx = vm.createContext({
    WebSocket: function WebSocket(url) { sockets.push(url); throw new Error('no sockets here'); },
    fetch: (url) => { fetches.push(url); return Promise.reject(new Error('no network here')); },
    console, TextEncoder, TextDecoder, setTimeout, clearTimeout, setInterval, clearInterval,
  });
  ctx.window = ctx;
  const before = new Set(Object.keys(ctx));
  let code = fs.readFileSync(path.join(DIST, 'static/js', file), 'utf8');
  for (const [name, value] of Object.entries(settings)) code = code.split(name).join(value);
  vm.runInContext(code, ctx, { filename: file });
  const published = Object.keys(ctx).filter((k) => !before.has(k));
  return { ctx, sockets, fetches, published };
}

test('language-server client: publishes QuarnLsp and opens nothing until started', () => {
  const { ctx, sockets, fetches, published } = loadClient('lsp.js');
  assert.deepEqual(published, ['QuarnLsp']);
  assert.deepEqual(Object.keys(ctx.QuarnLsp).sort(), ['LspClient', 'configureBuiltinTs']);

  const reports = [];
  const client = new ctx.QuarnLsp.LspClient({}, {
    url: 'ws://127.0.0.1:9/', language: { id: 'python', lsp: 'pyright' },
    onStatus: (state, detail) => reports.push([state, detail]),
  });
  assert.deepEqual(sockets, [], 'a client opens nothing until started');
  client.start();
  assert.deepEqual(sockets, ['ws://127.0.0.1:9/lsp/python']);
  assert.deepEqual(reports, [['connecting', undefined], ['off', 'unavailable']]);
  client.stop();
  client.start();
  assert.equal(reports.length, 2, 'a stopped client reports nothing');
  assert.equal(sockets.length, 1, 'and is not started again');
  assert.deepEqual(fetches, []);
});

test('language-server client: the built-in TypeScript and JavaScript settings', () => {
  const { ctx } = loadClient('lsp.js');
  const record = () => ({ options: null, diagnostics: null, libs: [],
    setCompilerOptions(o) { this.options = JSON.parse(JSON.stringify(o)); },
    setDiagnosticsOptions(o) { this.diagnostics = JSON.parse(JSON.stringify(o)); },
    addExtraLib(text, uri) { this.libs.push([uri, text]); } });
  // The component's own enums: ES2022 is missing there.
  const enums = { ScriptTarget: { ES2020: 7, ESNext: 99 }, ModuleKind: { ESNext: 99 }, ModuleResolutionKind: { NodeJs: 2 } };
  const ts = { ...enums, typescriptDefaults: record(), javascriptDefaults: record() };
  ctx.QuarnLsp.configureBuiltinTs({ languages: { typescript: ts } });

  const base = { target: 9, module: 99, moduleResolution: 2, allowNonTsExtensions: true, strict: true, noEmit: true, lib: ['es2022'] };
  assert.deepEqual(ts.typescriptDefaults.options, base);
  assert.deepEqual(ts.javascriptDefaults.options, { ...base, allowJs: true, checkJs: true, strict: false });
  for (const d of [ts.typescriptDefaults, ts.javascriptDefaults]) {
    assert.deepEqual(d.diagnostics, { noSemanticValidation: false, noSyntaxValidation: false });
    assert.equal(d.libs.length, 1);
    const [uri, text] = d.libs[0];
    assert.equal(uri, 'file:///node-stub.d.ts');
    for (const decl of ['declare module "node:fs"', 'readFileSync(path: string | number, encoding?: string): string',
      'writeFileSync(path: string | number, data: string): void', 'declare module "fs"', 'export * from "node:fs"',
      'declare var process', 'stdout: { write(s: string): boolean }', 'argv: string[]', 'exit(code?: number): never',
      'declare function require(id: string): any', 'declare var console']) {
      assert.ok(text.includes(decl), `stub declares ${decl}`);
    }
  }
  // A component without the TypeScript service is left alone.
  assert.doesNotThrow(() => ctx.QuarnLsp.configureBuiltinTs({ languages: {} }));
  assert.doesNotThrow(() => ctx.QuarnLsp.configureBuiltinTs(undefined));
});

test('collaboration client: publishes QuarnCollab; built without a library digest it never fetches the library', async () => {
  // What a build without the digest setting embeds in place of it.
  const { ctx, sockets, fetches, published } = loadClient('collab.js', {
    '@QUARN_CONTENT_NETWORK_BASE@': 'https://cdn.example.invalid', '@QUARN_COLLAB_LIBRARY_DIGEST@': '{}',
  });
  assert.deepEqual(published, ['QuarnCollab']);
  assert.equal(typeof ctx.QuarnCollab.CollabSession, 'function');
  assert.equal(ctx.QuarnCollab.YJS_URL, 'https://cdn.example.invalid/npm/yjs@13.6.27/+esm');

  const statuses = [];
  const s = new ctx.QuarnCollab.CollabSession({
    url: 'wss://example.invalid/', slug: 'a b', userName: '', on: { status: (...a) => statuses.push(a) },
  });
  assert.equal(s.url, 'wss://example.invalid/collab/a%20b');
  assert.equal(s.userName, 'someone');
  // Before a document exists every room change is refused.
  for (const [op, args] of [['addFile', ['x.py', '']], ['removeFile', ['main.py']], ['renameFile', ['main.py', 'b.py']]]) {
    assert.equal(s[op](...args), false, op);
  }
  assert.deepEqual(Array.from(s.fileNames()), []);
  assert.equal(s.bind('main.py', {}), null);
  await s.start();
  assert.deepEqual(statuses, [['connecting'], ['off', 'collaboration library not loaded']]);
  assert.equal(s.synced, false);
  s.stop();
  s.stop();
  assert.deepEqual(statuses.slice(2), [['off']], 'one report on stop, none after');
  assert.deepEqual(sockets, []);
  assert.deepEqual(fetches, []);
});
