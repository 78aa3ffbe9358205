(function () {
  'use strict';

  // ---- core: constants, utilities, API transport, storage, workspaces ----
  //
  // Page-wide state, one per page:
  //   languages, byId    the embedded language list in catalogue order; byId[id] gives an entry
  //   native             the desktop bridge object, or null (then the API goes over HTTP)
  //   storageScope       "" or "u." + account id + "." (always "" on the desktop)
  //   settings           the editor settings (editor section)
  //   monaco             the editor component's global object once loaded, else null
  //   instances, primary the actions objects of every mounted IDE, and the first one
  //   toastEl            the toast element, or null
  //
  // One mounted IDE is an object `ide` shared by every section:
  //   ide.root, ide.el[role]     the IDE root and its elements by data-role (undefined when absent)
  //   ide.current, ide.active    the workspace language and the active file's language (entries)
  //   ide.ws                     the open Workspace; ide.models: Map of file name -> editor model
  //   ide.editor                 the editor, null until the component has loaded
  //   ide.welcomeDismissed, ide.explorerOpen, ide.user (the signed-in account or null)
  //   ide.actions                the actions object that mount returns
  //   ide.project                the open saved project (website only; always null here)
  // Each section adds its per-instance operations to `ide` in its install function
  // (installEditor, installRun, installResult, installFiles, installControls), which mount calls
  // after ide.current and ide.ws are set and before boot: define operations and wire listeners
  // there, draw nothing (boot draws). Sections call each other as ide.persist(), ide.renderTabs().
  // Page-wide helpers shared with other sections: langOfFile(name, cur) (run section; cur is the
  // workspace language, which wins when a file's extension is shared), dotFor(name, cur).
  // The start section calls bindSettingControls() (editor), wireRail() and wirePageListeners()
  // (controls); the theme button calls toggleTheme() (editor).

  const MAX_FILES = 16;
  const SEGMENT_RE = /^[A-Za-z0-9_][A-Za-z0-9._-]{0,63}$/;
  const FILE_NAME_RE = /^(?=.{1,128}$)[A-Za-z0-9_][A-Za-z0-9._-]{0,63}(?:\/[A-Za-z0-9_][A-Za-z0-9._-]{0,63}){0,7}$/;

  const LANG_COLOR = {
    python: '#3572A5', javascript: '#F1E05A', typescript: '#3178C6', rust: '#DEA584', c: '#555555',
    cpp: '#F34B7D', java: '#B07219', kotlin: '#A97BFF', go: '#00ADD8', php: '#4F5D95',
    bash: '#89E051', ruby: '#701516', perl: '#0298C3', lua: '#000080', haskell: '#5E5086',
    swift: '#F05138', dart: '#00B4AB', julia: '#A270BA', elixir: '#6E4A7E', erlang: '#B83998',
    r: '#198CE7', nim: '#FFC200', crystal: '#000100', ocaml: '#3BE133', zig: '#EC915C',
    smalltalk: '#596706', postgresql: '#336791', mysql: '#E48E00', mongodb: '#13AA52',
  };

  let languages = [];
  let byId = Object.create(null);
  let native = null;
  let storageScope = '';
  let settings = null;
  let monaco = null;
  let instances = [];
  let primary = null;
  let toastEl = null;

  function validName(name) {
    return typeof name === 'string' && FILE_NAME_RE.test(name);
  }

  function h(tag, attrs, ...children) {
    const el = document.createElement(tag);
    if (attrs) {
      for (const [k, v] of Object.entries(attrs)) {
        if (k === 'class') { if (v != null) el.className = v; }
        else if (k.startsWith('on')) { if (typeof v === 'function') el.addEventListener(k.slice(2), v); }
        else if (v !== null && v !== undefined) el.setAttribute(k, v);
      }
    }
    for (const c of children) {
      if (c === null || c === undefined || c === false) continue;
      el.append(c instanceof Node ? c : String(c));
    }
    return el;
  }

  function esc(s) {
    return String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
  }

  function fmtBytes(n) {
    const GB = 1073741824;
    const MB = 1048576;
    return n >= GB ? Math.round(n / GB) + ' GB' : Math.round(n / MB) + ' MB';
  }

  function dirOf(path) {
    const i = path.lastIndexOf('/');
    return i < 0 ? '' : path.slice(0, i);
  }

  function baseOf(path) {
    return path.slice(path.lastIndexOf('/') + 1);
  }

  function joinPath(dir, name) {
    return dir ? dir + '/' + name : name;
  }

  // "No toolchain for ." + the text after the last dot: the whole name without a dot, "?" after a final dot.
  function noToolchainExt(name) {
    const i = name.lastIndexOf('.');
    if (i < 0) return name;
    return name.slice(i + 1) || '?';
  }

  function dotFor(name, cur) {
    const lang = langOfFile(name, cur);
    const color = lang ? LANG_COLOR[lang.id] : null;
    const el = h('span', { class: 'dotc', title: lang ? lang.name : 'No toolchain for .' + noToolchainExt(name) });
    if (color) el.style.background = color;
    return el;
  }

  function errText(err) {
    return err && err.message ? err.message : String(err);
  }

  // -- API transport: the desktop bridge when present, else HTTP under /api/v1

  async function api(path, opts) {
    if (native) return native.api(path, opts);
    const o = opts || {};
    const init = Object.assign({}, o, {
      headers: Object.assign({ 'content-type': 'application/json' }, o.headers || {}),
    });
    const res = await fetch('/api/v1' + path, init);
    let body = null;
    try { body = JSON.parse(await res.text()); } catch (_) { body = null; }
    if (!res.ok) {
      const msg = body && body.error && body.error.message;
      const err = new Error(msg || res.statusText);
      err.status = res.status;
      err.retryAfter = res.headers.get('retry-after');
      throw err;
    }
    return body;
  }

  // -- browser storage: every failure is swallowed (a failed read gives the default)

  function storeGet(key) {
    try { return localStorage.getItem(key); } catch (_) { return null; }
  }

  function storeSet(key, value) {
    try { localStorage.setItem(key, value); } catch (_) { /* full or disabled: dropped */ }
  }

  function storeRemove(key) {
    try { localStorage.removeItem(key); } catch (_) { /* disabled: nothing to remove */ }
  }

  function storeJson(key, fallback) {
    const text = storeGet(key);
    if (text === null) return fallback;
    try { return JSON.parse(text); } catch (_) { return fallback; }
  }

  function scoped(key) {
    return 'quarn.' + storageScope + key;
  }

  function setStorageScope(user) {
    storageScope = user && user.id != null && user.id !== '' ? 'u.' + user.id + '.' : '';
  }

  function wsKey(langId) {
    return scoped('ws.' + langId);
  }

  function sampleWorkspace(lang) {
    return {
      files: [{ name: lang.entry_file, content: lang.sample }],
      active: lang.entry_file, stdin: '', folders: [], collapsed: [],
    };
  }

  const isStringList = (v) => Array.isArray(v) && v.every((x) => typeof x === 'string');

  // Accepted: files is a list of {name, content} texts and holds the entry file. A present
  // active, stdin, folders or collapsed of the wrong type makes it unusable too.
  function acceptWorkspace(v, lang) {
    if (!v || typeof v !== 'object' || Array.isArray(v) || !Array.isArray(v.files)) return null;
    const fileOk = (f) => f && typeof f === 'object' && typeof f.name === 'string' && typeof f.content === 'string';
    if (!v.files.every(fileOk)) return null;
    if (!v.files.some((f) => f.name === lang.entry_file)) return null;
    if (v.active !== undefined && typeof v.active !== 'string') return null;
    if (v.stdin !== undefined && typeof v.stdin !== 'string') return null;
    if (v.folders !== undefined && !isStringList(v.folders)) return null;
    if (v.collapsed !== undefined && !isStringList(v.collapsed)) return null;
    return {
      files: v.files.map((f) => ({ name: f.name, content: f.content })),
      active: v.active !== undefined ? v.active : lang.entry_file,
      stdin: v.stdin || '',
      folders: (v.folders || []).slice(),
      collapsed: (v.collapsed || []).slice(),
    };
  }

  function loadWorkspace(lang) {
    return acceptWorkspace(storeJson(wsKey(lang.id), null), lang) || sampleWorkspace(lang);
  }

  function saveWorkspace(lang, ws) {
    storeSet(wsKey(lang.id), JSON.stringify(ws));
  }

  // -- toast: one at a time, a new one replaces the old one and its action

  let toastTimer = 0;

  function hideToast() {
    if (toastEl) toastEl.classList.remove('show');
  }

  function toast(msg, action) {
    if (!toastEl) return;
    toastEl.textContent = msg;
    if (action) {
      toastEl.append(h('button', {
        type: 'button',
        onclick: () => { hideToast(); action.run(); },
      }, action.label));
    }
    toastEl.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(hideToast, action ? 6000 : 1800);
  }

  function readUser() {
    const el = document.getElementById('quarn-user');
    if (!el) return null;
    try {
      const u = JSON.parse(el.textContent);
      return u && typeof u === 'object' ? u : null;
    } catch (_) {
      return null;
    }
  }

  // -- mounting one IDE

  function mount(root) {
    const ide = {
      root, el: {}, user: null, current: null, active: null, ws: null,
      models: new Map(), editor: null, welcomeDismissed: false, explorerOpen: false, actions: {},
      project: null,
    };
    for (const e of root.querySelectorAll('[data-role]')) {
      if (!(e.dataset.role in ide.el)) ide.el[e.dataset.role] = e;
    }

    ide.user = readUser();
    setStorageScope(ide.user);

    installCore(ide);
    wireWelcome(ide);

    ide.current = byId[root.dataset.defaultLanguage] || languages[0];
    ide.active = ide.current;
    ide.ws = loadWorkspace(ide.current);

    for (const install of [installEditor, installRun, installResult, installFiles, installControls, installLsp]) {
      install(ide);
    }
    ide.el.stdin.addEventListener('input', () => ide.persist());

    boot(ide);
    return ide.actions;
  }

  function installCore(ide) {
    ide.findFile = (name) => ide.ws.files.find((f) => f.name === name) || null;

    ide.persist = () => {
      const ws = ide.ws;
      if (ide.editor) {
        for (const [name, model] of ide.models) {
          const f = ide.findFile(name);
          if (f) f.content = model.getValue();
        }
      }
      ws.stdin = ide.el.stdin.value;
      if (settings.autosave) saveWorkspace(ide.current, ws);
    };

    ide.pristine = () => {
      const files = ide.ws.files;
      return !ide.project && files.length === 1 && files[0].name === ide.current.entry_file &&
        files[0].content === ide.current.sample && !(ide.ws.stdin || '').trim();
    };

    ide.renderWelcome = () => {
      const w = ide.el.welcome;
      if (!w) return;
      const want = !ide.welcomeDismissed && ide.pristine();
      if (want === !w.hidden) return;
      if (want) ide.setWelcome(true);
      else w.hidden = true;
    };

    ide.setWelcome = (show) => {
      const w = ide.el.welcome;
      if (show) {
        if (!w) return;
        w.hidden = false;
        ide.el.run.disabled = true;
        const save = w.querySelector('[data-welcome="save"]');
        if (save) save.textContent = ide.user ? 'Save as project' : 'Sign in to save projects';
        const who = ide.el['welcome-who'];
        if (who) {
          if (native) who.textContent = 'Code runs on this computer with the languages you have installed. Drafts stay here, per language.';
          else if (ide.user) who.textContent = 'Signed in as ' + ide.user.name + '. Projects you save are listed under your account.';
          else who.textContent = 'Not signed in: you can write and run code. Sign in to save projects and to collaborate.';
        }
        return;
      }
      ide.welcomeDismissed = true;
      if (w) w.hidden = true;
      ide.renderExplorer();
      ide.syncActiveLanguage();
      if (ide.editor) ide.editor.focus();
    };

    ide.welcomeNewFile = () => ide.openModal('newFile');

    ide.createFromWelcome = (name, lang) => {
      if (lang !== ide.current) ide.applyLanguage(lang);
      if (ide.pristine()) {
        const entry = ide.findFile(ide.current.entry_file);
        entry.content = '';
        const model = ide.models.get(entry.name);
        if (model) model.setValue('');
      }
      ide.setWelcome(false);
      if (ide.findFile(name)) ide.activate(name);
      else if (ide.folderSet().has(name)) toast('That is a folder');
      else if (ide.ws.files.length >= MAX_FILES) toast('Maximum of ' + MAX_FILES + ' files');
      else ide.addFile(name);
    };
  }

  function wireWelcome(ide) {
    const w = ide.el.welcome;
    if (!w) return;
    const dismiss = () => ide.setWelcome(false);
    const act = {
      openFile: () => ide.actions.openFile(),
      newFile: () => ide.welcomeNewFile(),
      sample: dismiss,
      new: () => { dismiss(); ide.openModal('language'); },
      // Saved projects are a website feature: the desktop has no projects action.
      projects: () => { dismiss(); if (ide.actions.projects) ide.actions.projects(); },
      save: () => { dismiss(); ide.actions.save(); },
    };
    for (const b of w.querySelectorAll('[data-welcome]')) {
      const run = act[b.dataset.welcome];
      if (run) b.addEventListener('click', run);
    }
  }

  function boot(ide) {
    ide.el.run.disabled = true;
    ide.setStatus('queued', 'loading editor');
    ide.el.stdin.value = ide.ws.stdin || '';
    ide.syncActiveLanguage();
    ide.showLang(ide.current);
    ide.renderTabs();
    ide.renderWelcome();
    loadMonaco().then(() => {
      ide.createEditor();
      ide.setStatus('idle', 'ready');
      ide.syncActiveLanguage();
      ide.startLsp();
    }, (err) => {
      ide.el.output.replaceChildren(h('span', { class: 'stderr' }, errText(err) + '. Check your connection and reload.'));
      ide.setStatus('failed', 'editor failed');
    });
  }

  // ---- editor: loader, themes, settings, models ----

  const MONACO_VERSION = '0.52.2';
  const CONTENT_NETWORK_BASE = '@QUARN_CONTENT_NETWORK_BASE@';
  const MONACO_BASE = CONTENT_NETWORK_BASE + '/npm/monaco-editor@' + MONACO_VERSION + '/min/vs';
  // Expected SHA-256 (hex) of every script file under MONACO_BASE, keyed by its path there.
  // Built into the page, so the trust root never comes from the network.
  const EDITOR_FILE_DIGESTS = @QUARN_EDITOR_FILE_DIGESTS@;
  const LOAD_FAILED = 'Could not load the editor';

  // Page-side and worker-side checks share this source text: keep it free of outer names.
  function verifiedBytes(url, base, digests) {
    const prefix = base + '/';
    const rel = typeof url === 'string' && url.startsWith(prefix) ? url.slice(prefix.length) : null;
    if (rel === null || !Object.prototype.hasOwnProperty.call(digests, rel)) {
      return Promise.reject(new Error('Could not load the editor'));
    }
    return fetch(url, { credentials: 'omit', redirect: 'error' })
      .then((res) => {
        if (!res.ok) throw new Error('Could not load the editor');
        return res.arrayBuffer();
      })
      .then((bytes) => crypto.subtle.digest('SHA-256', bytes).then((d) => {
        const hex = Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, '0')).join('');
        if (hex !== digests[rel]) throw new Error('Could not load the editor');
        return bytes;
      }));
  }

  // The AMD loader keeps a once-per-address wrapper whose inner loader stays null until the first
  // load; putting ours there makes every script it brings in go through the check. These are the
  // loader's private fields (safe only because loader.js itself is pinned), so refuse any other shape.
  // Shared with the worker as source text too.
  function hookScriptLoader(req, base, digests, run, onRefused) {
    const wrapper = req && req.moduleManager && req.moduleManager._scriptLoader;
    if (!wrapper || typeof wrapper.load !== 'function' || wrapper._scriptLoader !== null) return false;
    wrapper._scriptLoader = {
      load(_moduleManager, src, callback, errorback) {
        verifiedBytes(src, base, digests).then((bytes) => run(bytes, src, callback, errorback), (err) => {
          if (onRefused) onRefused(src);
          errorback(err);
        });
      },
    };
    return true;
  }

  // In a worker: run verified bytes through importScripts and report at once, before any other
  // script can run, since the loader ties an anonymous define to the next callback.
  function runInWorker(bytes, src, callback, errorback) {
    const url = URL.createObjectURL(new Blob([bytes, '\n//# sourceURL=' + src], { type: 'text/javascript' }));
    try {
      importScripts(url);
    } catch (err) {
      errorback(err);
      return;
    } finally {
      URL.revokeObjectURL(url);
    }
    callback();
  }

  function runInPage(bytes, src, callback, errorback) {
    const url = URL.createObjectURL(new Blob([bytes, '\n//# sourceURL=' + src], { type: 'text/javascript' }));
    const s = document.createElement('script');
    s.src = url;
    s.onload = () => { URL.revokeObjectURL(url); callback(); };
    s.onerror = () => { URL.revokeObjectURL(url); errorback(new Error(LOAD_FAILED)); };
    document.head.appendChild(s);
  }

  let workerMainBytes = null;
  let workerUrl = null;

  // Workers start from a small blob that sets the base address, defines the check and the digest
  // table, runs the verified workerMain.js (which embeds its own loader) as a script of its own, and
  // hooks that loader the same way. The load fails when workerMain.js does not verify, so the
  // throw below is only a guard: no unchecked worker ever starts.
  function editorWorker(_moduleId, label) {
    if (!workerMainBytes) throw new Error(LOAD_FAILED);
    if (!workerUrl) {
      const mainUrl = URL.createObjectURL(new Blob(
        [workerMainBytes, '\n//# sourceURL=' + MONACO_BASE + '/base/worker/workerMain.js'],
        { type: 'text/javascript' }));
      const g = globalThis;
      const boot = [
        'globalThis.MonacoEnvironment = { baseUrl: ' + JSON.stringify(MONACO_BASE.slice(0, -2)) + ' };',
        g._VSCODE_NLS_MESSAGES !== undefined ? 'globalThis._VSCODE_NLS_MESSAGES = ' + JSON.stringify(g._VSCODE_NLS_MESSAGES) + ';' : '',
        g._VSCODE_NLS_LANGUAGE !== undefined ? 'globalThis._VSCODE_NLS_LANGUAGE = ' + JSON.stringify(g._VSCODE_NLS_LANGUAGE) + ';' : '',
        String(verifiedBytes), String(hookScriptLoader), String(runInWorker),
        'importScripts(' + JSON.stringify(mainUrl) + ');',
        'if (!hookScriptLoader(self.require, ' + JSON.stringify(MONACO_BASE) + ', ' + JSON.stringify(EDITOR_FILE_DIGESTS) +
          ', runInWorker)) { globalThis.onmessage = null; self.close(); }',
      ].join('\n');
      workerUrl = URL.createObjectURL(new Blob([boot], { type: 'text/javascript' }));
    }
    return new Worker(workerUrl, { name: label });
  }

  let monacoPromise = null;

  function loadMonaco() {
    if (!monacoPromise) monacoPromise = startMonaco();
    return monacoPromise;
  }

  async function startMonaco() {
    const loaderUrl = MONACO_BASE + '/loader.js';
    let loaderBytes;
    try {
      [loaderBytes, workerMainBytes] = await Promise.all([
        verifiedBytes(loaderUrl, MONACO_BASE, EDITOR_FILE_DIGESTS),
        verifiedBytes(MONACO_BASE + '/base/worker/workerMain.js', MONACO_BASE, EDITOR_FILE_DIGESTS),
      ]);
      await new Promise((resolve, reject) => runInPage(loaderBytes, loaderUrl, resolve, reject));
    } catch (_) {
      workerMainBytes = null;
      throw new Error(LOAD_FAILED);
    }
    const req = window.require;
    let refused = false;
    if (!hookScriptLoader(req, MONACO_BASE, EDITOR_FILE_DIGESTS, runInPage, () => { refused = true; })) {
      throw new Error(LOAD_FAILED);
    }
    window.MonacoEnvironment = { getWorker: editorWorker };
    req.config({ paths: { vs: MONACO_BASE } });
    await new Promise((resolve, reject) => {
      req(['vs/editor/editor.main'], resolve, (err) => reject(refused ? new Error(LOAD_FAILED) : err));
    });
    monaco = window.monaco;
    defineThemes(monaco);
    monaco.editor.setTheme('quarn-' + currentTheme());
    themeListeners.add((t) => monaco.editor.setTheme('quarn-' + t));
    return monaco;
  }

  // -- themes

  const THEME_TOKENS = [
    ['comment', '8A857E', '847E76', 'italic'],
    ['keyword', 'C2470F', 'FF7A3D'],
    ['string', '2E7D4F', '5FB484'],
    ['number', '41566B', '9DB4C8'],
    ['type', '41566B', '9DB4C8'],
    ['identifier', '141414', 'F4F1EE'],
  ];

  const THEME_COLORS = [
    ['editor.background', '#FFFFFF', '#1A1917'],
    ['editor.foreground', '#141414', '#F4F1EE'],
    ['editorLineNumber.foreground', '#B5AFA8', '#5E5952'],
    ['editorLineNumber.activeForeground', '#8A857E', '#847E76'],
    ['editor.lineHighlightBackground', '#FAF9F7', '#211F1D'],
    ['editor.lineHighlightBorder', '#00000000', '#00000000'],
    ['editorCursor.foreground', '#E55B1F', '#FF7A3D'],
    ['editor.selectionBackground', '#FFE3D3', '#54301C'],
    ['editorIndentGuide.background1', '#EFEBE6', '#2E2B27'],
    ['editorIndentGuide.activeBackground1', '#D2CCC4', '#403C37'],
    ['editorWidget.background', '#FFFFFF', '#1A1917'],
    ['editorWidget.border', '#E7E3DE', '#2E2B27'],
    ['editorSuggestWidget.selectedBackground', '#FFE3D3', '#54301C'],
    ['editorSuggestWidget.selectedForeground', '#141414', '#F4F1EE'],
    ['editorSuggestWidget.selectedIconForeground', '#C2470F', '#FF7A3D'],
    ['editorSuggestWidget.highlightForeground', '#C2470F', '#FF7A3D'],
    ['editorSuggestWidget.focusHighlightForeground', '#C2470F', '#FF7A3D'],
    ['editorSuggestWidget.foreground', '#141414', '#F4F1EE'],
    ['list.activeSelectionBackground', '#FFE3D3', '#54301C'],
    ['list.activeSelectionForeground', '#141414', '#F4F1EE'],
    ['list.focusBackground', '#FFE3D3', '#54301C'],
    ['list.focusForeground', '#141414', '#F4F1EE'],
    ['list.hoverBackground', '#FAF9F7', '#211F1D'],
    ['list.highlightForeground', '#C2470F', '#FF7A3D'],
    ['list.focusHighlightForeground', '#C2470F', '#FF7A3D'],
    ['quickInputList.focusBackground', '#FFE3D3', '#54301C'],
    ['quickInputList.focusForeground', '#141414', '#F4F1EE'],
    ['editorHoverWidget.background', '#FFFFFF', '#1A1917'],
    ['editorHoverWidget.border', '#E7E3DE', '#2E2B27'],
    ['focusBorder', '#E55B1F', '#FF7A3D'],
    ['scrollbarSlider.background', '#D2CCC480', '#403C3780'],
    ['scrollbarSlider.hoverBackground', '#D2CCC4', '#403C37'],
  ];

  function defineThemes(m) {
    [['quarn-light', 'vs', 1], ['quarn-dark', 'vs-dark', 2]].forEach(([name, base, col]) => {
      const rules = THEME_TOKENS.map((t) => {
        const rule = { token: t[0], foreground: t[col] };
        if (t[3]) rule.fontStyle = t[3];
        return rule;
      });
      const colors = {};
      for (const c of THEME_COLORS) colors[c[0]] = c[col];
      m.editor.defineTheme(name, { base, inherit: true, rules, colors });
    });
  }

  const themeListeners = new Set();
  const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');

  function pageTheme() {
    const t = document.documentElement.getAttribute('data-theme');
    return t === 'dark' || t === 'light' ? t : null;
  }

  function currentTheme() {
    return pageTheme() || (darkScheme.matches ? 'dark' : 'light');
  }

  function notifyTheme(t) {
    for (const fn of themeListeners) fn(t);
  }

  function setTheme(t) {
    document.documentElement.setAttribute('data-theme', t);
    storeSet('quarn.theme', t);
    notifyTheme(t);
  }

  // The theme button and data-theme-toggle elements; they leave the theme setting alone.
  function toggleTheme() {
    setTheme(currentTheme() === 'dark' ? 'light' : 'dark');
  }

  function watchSystemTheme() {
    darkScheme.addEventListener('change', () => {
      if (!document.documentElement.hasAttribute('data-theme')) notifyTheme(currentTheme());
    });
  }

  // -- settings, one object per page

  const SETTINGS_DEFAULT = {
    theme: 'auto', fontSize: '13.5', tabSize: '4',
    wordWrap: false, minimap: false, suggest: true, autosave: true,
  };
  const settingsListeners = new Set();

  function loadSettings() {
    const stored = storeJson('quarn.settings', null);
    const overlay = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
    return Object.assign({}, SETTINGS_DEFAULT, overlay);
  }

  function applySetting(key, value) {
    settings[key] = value;
    storeSet('quarn.settings', JSON.stringify(settings));
    if (key === 'theme') {
      if (value === 'auto') {
        document.documentElement.removeAttribute('data-theme');
        storeRemove('quarn.theme');
        notifyTheme(currentTheme());
      } else if (value === 'light' || value === 'dark') {
        setTheme(value);
      }
    }
    for (const fn of settingsListeners) fn(key, value);
  }

  function bindSettingControls() {
    for (const el of document.querySelectorAll('[data-setting]')) {
      const key = el.dataset.setting;
      if (el.tagName === 'SELECT') {
        el.value = key === 'theme' ? pageTheme() || 'auto' : String(settings[key]);
        el.addEventListener('change', () => applySetting(key, el.value));
      } else {
        el.setAttribute('aria-checked', settings[key] ? 'true' : 'false');
        el.addEventListener('click', () => {
          const on = el.getAttribute('aria-checked') !== 'true';
          el.setAttribute('aria-checked', on ? 'true' : 'false');
          applySetting(key, on);
        });
      }
    }
  }

  function editorOptions() {
    const size = Number(settings.fontSize);
    const suggest = !!settings.suggest;
    return {
      fontSize: size,
      lineHeight: Math.round(size * 1.55),
      tabSize: parseInt(settings.tabSize, 10),
      wordWrap: settings.wordWrap ? 'on' : 'off',
      minimap: { enabled: !!settings.minimap },
      quickSuggestions: suggest,
      suggestOnTriggerCharacters: suggest,
      wordBasedSuggestions: suggest ? 'currentDocument' : 'off',
      parameterHints: { enabled: suggest },
      acceptSuggestionOnEnter: suggest ? 'on' : 'off',
    };
  }

  // -- per instance: models and the editor

  function installEditor(ide) {
    ide.modelFor = (file) => {
      const known = ide.models.get(file.name);
      if (known) return known;
      const lang = langOfFile(file.name, ide.current);
      let mode = lang ? lang.editor_mode : null;
      if (!mode && window.QuarnMarkup) mode = window.QuarnMarkup.modeFor(file.name) || null;
      if (!mode) mode = ide.current.editor_mode;
      const uri = monaco.Uri.parse('inmemory://quarn/' + ide.current.id + '/' + file.name);
      const model = monaco.editor.createModel(file.content, mode, uri);
      model.onDidChangeContent(() => {
        file.content = model.getValue();
        ide.persist();
      });
      ide.models.set(file.name, model);
      ide.lspOpen(file.name, model);
      return model;
    };

    ide.disposeModels = () => {
      for (const name of ide.models.keys()) ide.lspClose(name);
      for (const model of ide.models.values()) model.dispose();
      ide.models.clear();
    };

    ide.createEditor = () => {
      const file = ide.findFile(ide.ws.active) || ide.findFile(ide.current.entry_file);
      const editor = monaco.editor.create(ide.el.editor, Object.assign({
        model: ide.modelFor(file),
        theme: 'quarn-' + currentTheme(),
        automaticLayout: true,
        fontFamily: '"IBM Plex Mono", ui-monospace, Menlo, monospace',
        overviewRulerLanes: 0,
        hideCursorInOverviewRuler: true,
        overviewRulerBorder: false,
        scrollBeyondLastLine: false,
        renderLineHighlight: 'line',
        padding: { top: 12, bottom: 12 },
        smoothScrolling: true,
        cursorBlinking: 'smooth',
      }, editorOptions()));
      ide.editor = editor;
      settingsListeners.add(() => editor.updateOptions(editorOptions()));
      editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () => ide.run());
      editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => ide.actions.save());
      editor.onDidChangeCursorPosition((e) => {
        ide.el.cursor.textContent = 'Ln ' + e.position.lineNumber + ', Col ' + e.position.column;
      });
      if (window.QuarnLsp && window.QuarnLsp.configureBuiltinTs) window.QuarnLsp.configureBuiltinTs(monaco);
      if (window.QuarnMarkup && window.QuarnMarkup.configure) window.QuarnMarkup.configure(monaco, editor);
      return editor;
    };
  }

  // ---- run: language choice, status, run flow ----

  const POLL_MS = 400;
  const POLL_SLOW_MS = 1000;
  const POLL_SLOW_AFTER_MS = 10000;
  const RUN_LOG_ROWS = 50;
  const ROOM_STREAM_CHARS = 65536;
  const LANG_CARD_PX = 168;
  const RUN_LOG_HINT = 'Every run is recorded here with its file, language, verdict and timing.';
  const ABOUT_SANDBOX = 'Every run is compiled and executed by a separate worker inside a sandbox with no network access, a private filesystem and hard resource limits. The editor never runs code.';
  const ABOUT_FILES = 'The entry file is what gets compiled or interpreted. Other files you add sit next to it in the working directory, so your program can import or include them. Standard input is sent in full when the program starts.';

  // The one place of the extension rule (tabs, dots, editor modes and runs all ask here). Two
  // languages share "sql" and two share "js": inside the workspace of one of them its own files
  // stay its own; anywhere else the first language of the list wins.
  function langOfFile(name, cur) {
    const i = name.lastIndexOf('.');
    const ext = i < 0 ? '' : name.slice(i + 1);
    if (cur && cur.extension === ext) return cur;
    return languages.find((l) => l.extension === ext) || null;
  }

  function limitsText(lang, withVersion) {
    const text = lang.run_time_limit_secs + 's · ' + fmtBytes(lang.run_memory_bytes);
    return withVersion ? text + ' · ' + lang.version : text;
  }

  const pad2 = (n) => String(n).padStart(2, '0');

  // A copy for a live room: each long stream is cut, so one broadcast stays small.
  function trimForRoom(ex) {
    const copy = Object.assign({}, ex);
    for (const key of ['stdout', 'stderr', 'compile_output']) {
      const text = copy[key];
      if (typeof text === 'string' && text.length > ROOM_STREAM_CHARS) {
        copy[key] = text.slice(0, ROOM_STREAM_CHARS) + '\n… (truncated for the room)';
      }
    }
    return copy;
  }

  function installRun(ide) {
    const el = ide.el;
    let pickMode = 'language';
    let pollTimer = 0;
    let activeExecution = null;
    let runEntry = '';
    let runStarted = 0;
    // Between pressing Execute and the final record or failure: Execute stays off meanwhile,
    // whatever file becomes active.
    let inFlight = false;
    const logged = new Map();

    const welcomeShown = () => !!el.welcome && !el.welcome.hidden;

    const showIoTab = () => ide.selectTab('io');

    ide.syncActiveLanguage = () => {
      const name = ide.ws.active;
      const lang = langOfFile(name, ide.current);
      const before = ide.active;
      ide.active = lang || ide.current;
      el['foot-lang'].textContent = lang ? lang.name : 'No toolchain for this file';
      el.limits.textContent = limitsText(ide.active, true);
      el.run.disabled = inFlight || !lang || !ide.editor || welcomeShown();
      el.run.title = lang
        ? 'Run ' + name + ' with ' + lang.name + ' (Ctrl+Enter)'
        : 'No toolchain for .' + noToolchainExt(name) + ' files';
      if (ide.active !== before && ide.editor) ide.startLsp();
    };

    ide.showLang = (lang) => {
      if (el.langname) el.langname.textContent = lang.name;
      el['foot-lang'].textContent = lang.name;
      el.limits.textContent = limitsText(lang, false);
      el.about.replaceChildren(
        h('h3', null, lang.name + ' ' + lang.version),
        h('p', null, ABOUT_SANDBOX),
        h('dl', null,
          h('dt', null, 'Entry file'), h('dd', null, lang.entry_file),
          h('dt', null, 'Time limit'), h('dd', null, lang.run_time_limit_secs + ' s wall clock'),
          h('dt', null, 'Memory'), h('dd', null, fmtBytes(lang.run_memory_bytes)),
          h('dt', null, 'Files per run'), h('dd', null, 'up to ' + MAX_FILES)),
        h('p', null, ABOUT_FILES));
    };

    ide.setStatus = (kind, label, meta) => {
      const busy = kind === 'queued' || kind === 'running';
      el.status.className = 'pill pill-' + kind;
      el.status.textContent = label;
      el.meta.textContent = meta || '';
      el.dot.className = 'dot' + (busy ? ' busy' : kind === 'failed' || kind === 'system_error' ? ' bad' : '');
      el['foot-status'].textContent = busy ? label.charAt(0).toUpperCase() + label.slice(1) : 'Ready';
      if (el.stop) {
        el.stop.disabled = !busy;
        el.stop.title = kind === 'queued' ? 'Cancel before it starts' : 'Nothing is running';
      }
    };

    // -- the language picker

    const cards = () => Array.from(el.langgrid.querySelectorAll('.langcard'));

    ide.openModal = (mode) => {
      pickMode = mode === 'newFile' ? 'newFile' : 'language';
      el.langtitle.textContent = pickMode === 'newFile' ? 'New file' : 'New';
      el.langsub.textContent = pickMode === 'newFile'
        ? 'Pick a language. The file starts empty.'
        : 'Pick a language. Each language keeps its own files in this browser.';
      el.langmodal.hidden = false;
      el.langsearch.value = '';
      ide.renderLangGrid('');
      setTimeout(() => el.langsearch.focus(), 0);
    };

    ide.closeModal = () => {
      el.langmodal.hidden = true;
    };

    function pick(lang) {
      ide.closeModal();
      if (pickMode === 'newFile') {
        ide.createFromWelcome(lang.entry_file, lang);
        return;
      }
      ide.applyLanguage(lang);
      toast(lang.name + ' workspace');
    }

    ide.renderLangGrid = (filter) => {
      const q = filter.trim().toLowerCase();
      const matches = languages.filter((l) => !q || l.name.toLowerCase().includes(q) ||
        l.id.includes(q) || l.extension.includes(q));
      if (!matches.length) {
        el.langgrid.replaceChildren(h('div', { class: 'none' }, 'No language matches \u201C' + filter + '\u201D.'));
        return;
      }
      el.langgrid.replaceChildren(...matches.map((l) => {
        const on = l === ide.current;
        return h('button', {
          type: 'button', class: on ? 'langcard on' : 'langcard', role: 'option',
          'aria-selected': on ? 'true' : 'false', onclick: () => pick(l),
        }, h('b', null, l.name), h('span', null, l.version + ' · ' + l.entry_file));
      }));
    };

    el['foot-lang'].addEventListener('click', () => ide.openModal('language'));
    if (el.langbtn) el.langbtn.addEventListener('click', () => ide.openModal('language'));
    el.langclose.addEventListener('click', () => ide.closeModal());
    el.langmodal.addEventListener('mousedown', (e) => {
      if (e.target === el.langmodal) ide.closeModal();
    });
    el.langsearch.addEventListener('input', () => ide.renderLangGrid(el.langsearch.value));
    el.langsearch.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        ide.closeModal();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        const first = cards()[0];
        if (first) first.click();
      } else if (e.key === 'ArrowDown') {
        const first = cards()[0];
        if (first) {
          e.preventDefault();
          first.focus();
        }
      }
    });
    el.langgrid.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        ide.closeModal();
        return;
      }
      const list = cards();
      const at = list.indexOf(e.target);
      if (at < 0) return;
      const perRow = Math.max(1, Math.floor(el.langgrid.clientWidth / LANG_CARD_PX));
      const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: perRow, ArrowUp: -perRow }[e.key];
      if (!step) return;
      e.preventDefault();
      const to = list[at + step];
      if (to) to.focus();
    });

    ide.applyLanguage = (lang) => {
      ide.persist();
      ide.disposeModels();
      ide.current = lang;
      ide.ws = loadWorkspace(lang);
      el.stdin.value = ide.ws.stdin || '';
      ide.showLang(lang);
      if (ide.editor) {
        const file = ide.findFile(ide.ws.active) || ide.findFile(lang.entry_file);
        ide.editor.setModel(ide.modelFor(file));
      }
      ide.renderTabs();
      ide.restartLsp();
    };

    // -- one run

    ide.run = async () => {
      if (!ide.editor || el.run.disabled) return;
      clearTimeout(pollTimer);
      pollTimer = 0;
      ide.persist();
      inFlight = true;
      el.run.disabled = true;
      showIoTab();
      el.output.replaceChildren(h('span', { class: 'hint' }, 'Queued…'));
      ide.setStatus('queued', 'queued', '');
      const entry = ide.ws.active;
      const lang = langOfFile(entry, ide.current);
      if (!lang) {
        ide.fail(new Error('No toolchain for ' + entry));
        return;
      }
      try {
        const body = {
          language: lang.id,
          files: ide.ws.files.map((f) => ({ name: f.name, content: f.content })),
          stdin: el.stdin.value,
          entry,
        };
        runEntry = entry;
        runStarted = Date.now();
        const answer = await api('/executions', { method: 'POST', body: JSON.stringify(body) });
        activeExecution = answer.id;
        await ide.poll(answer.id, Date.now());
      } catch (err) {
        ide.fail(err);
      }
    };

    ide.poll = async (id, startedAt) => {
      const ex = await api('/executions/' + id);
      if (ex.status === 'queued' || ex.status === 'running') {
        ide.setStatus(ex.status, ex.status, '');
        const wait = Date.now() - startedAt > POLL_SLOW_AFTER_MS ? POLL_SLOW_MS : POLL_MS;
        pollTimer = setTimeout(() => {
          pollTimer = 0;
          ide.poll(id, startedAt).catch((err) => ide.fail(err));
        }, wait);
        return;
      }
      activeExecution = null;
      inFlight = false;
      ide.renderResult(ex);
      ide.logRun(ex);
      el.run.disabled = false;
    };

    ide.fail = (err) => {
      inFlight = false;
      el.run.disabled = false;
      activeExecution = null;
      const status = err && err.status;
      let msg = errText(err);
      if (status === 429 && err.retryAfter) msg += ' Try again in ' + err.retryAfter + 's.';
      el.output.replaceChildren(h('span', { class: 'stderr' }, msg));
      if (!native && status === 503 && msg.includes('Quarn Desktop')) {
        el.output.append(' ', h('a', { href: '/download' }, 'Get Quarn Desktop'));
      }
      ide.setStatus('failed', status === 429 ? 'rate limited' : status === 503 ? 'unavailable' : 'request failed', '');
    };

    ide.stop = async () => {
      if (!activeExecution) return;
      try {
        await api('/executions/' + activeExecution + '/cancel', { method: 'POST' });
      } catch (err) {
        if (!err || err.status !== 409) ide.fail(err);
      }
    };

    // A record from elsewhere (`by` set) brings its own entry and is stamped on receipt.
    ide.logRun = (ex, by, entry) => {
      const log = el.runlog;
      if (!log) return;
      logged.set(ex.id, ex);
      for (const hint of log.querySelectorAll('.hint')) {
        if (hint.textContent === RUN_LOG_HINT) hint.remove();
      }
      const own = by === undefined || by === null;
      const t = new Date(own ? runStarted : Date.now());
      const lang = hasKey(byId, ex.language) ? byId[ex.language] : null;
      const what = (own ? runEntry : entry || '?') + ' · ' + (lang ? lang.name : ex.language) + (own ? '' : ' · ' + by);
      const row = h('button', {
        type: 'button', class: 'logrow', title: 'Show this output', 'data-id': ex.id,
        onclick: () => {
          ide.renderResult(logged.get(ex.id) || ex);
          showIoTab();
        },
      },
      h('span', null, pad2(t.getHours()) + ':' + pad2(t.getMinutes()) + ':' + pad2(t.getSeconds())),
      h('span', null, what),
      h('span', { class: 'pill pill-' + statusKind(ex) }, verdictLabel(ex)),
      h('span', null, ex.duration_ms != null ? ex.duration_ms + ' ms' : ''));
      log.prepend(row);
      const rows = log.querySelectorAll('.logrow');
      for (let i = RUN_LOG_ROWS; i < rows.length; i++) {
        const id = rows[i].dataset.id;
        rows[i].remove();
        if (!log.querySelector('.logrow[data-id="' + CSS.escape(id) + '"]')) logged.delete(id);
      }
    };

    el.run.addEventListener('click', () => ide.run());
    if (el.stop) el.stop.addEventListener('click', () => ide.stop());
  }

  // ---- result: result view, database tables ----

  const VERDICT_LABEL = {
    completed: 'completed',
    compile_error: 'compile error',
    runtime_error: 'runtime error',
    timed_out: 'time limit',
    system_error: 'system error',
  };
  // How each database runner prints its results on stdout.
  const DB_LANGUAGES = { postgresql: 'html', mysql: 'xml', mongodb: 'text' };
  const SCHEMA_MARK = '@@quarn:schema@@ ';

  const hasKey = (obj, key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(obj, key);
  const filled = (s) => typeof s === 'string' && s.length > 0;

  function statusKind(ex) {
    return ex.verdict || ex.status;
  }

  function verdictLabel(ex) {
    return hasKey(VERDICT_LABEL, ex.verdict) ? VERDICT_LABEL[ex.verdict] : ex.status;
  }

  function metaText(ex) {
    const parts = [];
    if (ex.exit_code !== null && ex.exit_code !== undefined) parts.push('exit ' + ex.exit_code);
    if (ex.duration_ms !== null && ex.duration_ms !== undefined) parts.push(ex.duration_ms + ' ms');
    return parts.join(' · ');
  }

  // The schema line is one of the last three lines (a final line break leaves an empty last one).
  function splitSchema(stdout) {
    const lines = (stdout === null || stdout === undefined ? '' : String(stdout)).split('\n');
    let schema = null;
    for (let i = lines.length - 1; i >= 0 && i >= lines.length - 3; i--) {
      if (!lines[i].startsWith(SCHEMA_MARK)) continue;
      const line = lines.splice(i, 1)[0];
      try {
        const value = JSON.parse(line.slice(SCHEMA_MARK.length));
        if (Array.isArray(value)) schema = value;
      } catch (_) {
        // not JSON: the line is dropped all the same
      }
      break;
    }
    return { body: lines.join('\n').replace(/[\r\n]+$/, ''), schema };
  }

  const textOf = (v) => (v === null || v === undefined ? '' : String(v));
  const textBlock = (text, cls) => h('div', { class: cls ? 'dbtext ' + cls : 'dbtext' }, text);

  function tableEl(columns, rows, caption) {
    const table = h('table', { class: 'dbtable' });
    if (caption) table.append(h('caption', null, caption));
    table.append(h('thead', null, h('tr', null, ...columns.map((c) => h('th', null, textOf(c))))));
    table.append(h('tbody', null, ...rows.map((row) => h('tr', null, ...row.map((v) => (
      v === null ? h('td', { class: 'null' }, 'NULL') : h('td', null, textOf(v))))))));
    if (!rows.length) {
      table.append(h('tfoot', null, h('tr', null,
        h('td', { colspan: String(Math.max(columns.length, 1)) }, '0 rows'))));
    }
    return table;
  }

  function renderSchema(schema, into) {
    const box = h('div', { class: 'dbschema' },
      h('span', { class: 'grp' }, schema.length ? 'Tables after this run' : 'No tables after this run'));
    for (const entry of schema) {
      const t = entry && typeof entry === 'object' ? entry : {};
      const columns = (Array.isArray(t.columns) ? t.columns : []).map((c) => {
        const col = c && typeof c === 'object' ? c : {};
        const type = textOf(col.type);
        return type ? textOf(col.name) + ': ' + type : textOf(col.name);
      }).join(', ');
      const rows = t.rows === null || t.rows === undefined ? '?' : t.rows;
      box.append(h('div', { class: 'dbt', title: columns },
        h('b', null, textOf(t.name)),
        h('span', null, rows + (rows === 1 ? ' row' : ' rows')),
        h('span', null, columns)));
    }
    into.append(box);
  }

  const childrenNamed = (node, name) => Array.from(node.children).filter((c) => c.localName === name);

  // Runner output is parsed into detached documents (no script runs, nothing loads) and only
  // text is copied out of them into the page.
  function renderDbBody(kind, body, into) {
    if (kind === 'html') {
      const doc = new DOMParser().parseFromString('<div>' + body + '</div>', 'text/html');
      const wrap = doc.body.firstElementChild;
      if (!wrap) return;
      for (const node of Array.from(wrap.childNodes)) {
        const tag = node.nodeType === Node.ELEMENT_NODE ? node.localName : '';
        if (tag === 'table') {
          const cellsOf = (tr) => Array.from(tr.children)
            .filter((c) => c.localName === 'td' || c.localName === 'th')
            .map((c) => c.textContent);
          const trs = Array.from(node.querySelectorAll('tr'));
          into.append(tableEl(trs.length ? cellsOf(trs[0]) : [], trs.slice(1).map(cellsOf), ''));
        } else if (tag === 'p') {
          into.append(h('div', { class: 'dbtag' }, node.textContent.trim()));
        } else if (node.textContent.trim()) {
          into.append(textBlock(node.textContent.trim()));
        }
      }
    } else if (kind === 'xml') {
      const at = body.indexOf('<?xml');
      const before = (at < 0 ? body : body.slice(0, at)).trim();
      if (before) into.append(textBlock(before));
      if (at < 0) return;
      // One document per result set, each with its own declaration.
      for (const src of body.slice(at).split(/(?=<\?xml)/)) {
        const doc = new DOMParser().parseFromString(src, 'application/xml');
        for (const set of Array.from(doc.getElementsByTagName('resultset'))) {
          const rows = childrenNamed(set, 'row');
          const columns = rows.length ? childrenNamed(rows[0], 'field').map((f) => textOf(f.getAttribute('name'))) : [];
          const cells = rows.map((row) => childrenNamed(row, 'field').map((f) => (
            f.getAttribute('xsi:nil') === 'true' ? null : f.textContent)));
          into.append(tableEl(columns, cells, textOf(set.getAttribute('statement'))));
        }
      }
    } else if (body.trim()) {
      into.append(textBlock(body));
    }
  }

  // A reason that is already a full sentence keeps its own full stop.
  function systemSentence(reason) {
    if (!filled(reason)) return 'The sandbox could not run this program.';
    const text = 'The sandbox could not run this program: ' + reason;
    return text.endsWith('.') ? text : text + '.';
  }

  function installResult(ide) {
    let raw = false;

    function textView(ex, db) {
      const sections = [];
      const label = (t) => h('span', { class: 'lbl' }, t);
      if (filled(ex.compile_output)) {
        sections.push([label('Compiler'), '\n', h('span', { class: 'compile' }, ex.compile_output)]);
      }
      if (filled(ex.stdout)) sections.push([label('stdout'), '\n', db ? splitSchema(ex.stdout).body : ex.stdout]);
      if (db && raw && filled(ex.stdout) && ex.stdout.includes(SCHEMA_MARK)) {
        sections.push([h('button', {
          type: 'button', class: 'btn ghost dbraw', onclick: () => ide.renderResult(ex, false),
        }, 'Show as tables')]);
      }
      if (filled(ex.stderr)) sections.push([label('stderr'), '\n', h('span', { class: 'stderr' }, ex.stderr)]);
      if (ex.verdict === 'system_error') {
        sections.push([label('System'), '\n', h('span', { class: 'stderr' }, systemSentence(ex.failure_reason))]);
      }
      if (ex.verdict === 'timed_out') {
        sections.push([h('span', { class: 'warn' }, 'Execution exceeded the time limit and was stopped.')]);
      }
      if (ex.output_truncated === true) {
        sections.push([h('span', { class: 'warn' }, 'Output was truncated at the size limit and the program was stopped.')]);
      }
      if (ex.status === 'cancelled') sections.push([h('span', { class: 'hint' }, 'Cancelled before it started.')]);
      if (!sections.length) sections.push([h('span', { class: 'hint' }, '(no output)')]);
      const out = ide.el.output;
      out.replaceChildren();
      sections.forEach((nodes, i) => {
        if (i) out.append('\n');
        out.append(...nodes);
      });
    }

    function tableView(ex, kind) {
      const { body, schema } = splitSchema(ex.stdout);
      const box = h('div', { class: 'dbout' });
      if (schema) renderSchema(schema, box);
      renderDbBody(kind, body, box);
      if (filled(ex.stderr)) box.append(h('span', { class: 'lbl' }, 'stderr'), textBlock(ex.stderr, 'stderr'));
      box.append(h('button', {
        type: 'button', class: 'btn ghost dbraw', onclick: () => ide.renderResult(ex, true),
      }, 'Show raw output'));
      ide.el.output.replaceChildren(box);
    }

    ide.renderResult = (ex, rawChoice) => {
      if (rawChoice === true || rawChoice === false) raw = rawChoice;
      const kind = hasKey(DB_LANGUAGES, ex.language) ? DB_LANGUAGES[ex.language] : null;
      if (kind && !raw && filled(ex.stdout) && ex.stdout.includes(SCHEMA_MARK)) tableView(ex, kind);
      else textView(ex, !!kind);
      ide.setStatus(statusKind(ex), verdictLabel(ex), metaText(ex));
    };
  }


  // ---- files: files, folders, explorer, tabs ----

  const ICON_CHEVRON = '<svg class="chev" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 6l4 4 4-4"/></svg>';
  const ICON_FOLDER = '<svg class="ico" viewBox="0 0 16 16" aria-hidden="true"><path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3L8 4.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z"/></svg>';
  const ICON_FILE = '<svg class="ico" viewBox="0 0 16 16" aria-hidden="true"><path d="M9 2H4.5A1.5 1.5 0 0 0 3 3.5v9A1.5 1.5 0 0 0 4.5 14h7a1.5 1.5 0 0 0 1.5-1.5V6zM9 2v4h4"/></svg>';
  const ICON_FOLDER_PLUS = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3L8 4.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5zM8 7v4M6 9h4"/></svg>';
  const DRAG_FILE = 'text/quarn-file';
  const DRAG_FOLDER = 'text/quarn-folder';
  const BAD_NAME = 'Invalid name: letters, digits . _ - and / only';

  // Icons are fixed markup of this script, never text from files.
  function icon(markup) {
    const t = document.createElement('template');
    t.innerHTML = markup;
    return t.content.firstChild;
  }

  const isUnder = (path, dir) => path === dir || path.startsWith(dir + '/');
  const byCodes = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

  function ancestors(path) {
    const out = [];
    for (let d = path; d; d = dirOf(d)) out.push(d);
    return out;
  }

  function installFiles(ide) {
    const entry = () => ide.current.entry_file;
    const isEntry = (name) => name === entry();
    const fileRows = new Map();
    const folderRows = new Map();

    // -- files

    ide.activate = (name) => {
      const file = ide.findFile(name) || ide.findFile(entry());
      if (!file) return;
      ide.ws.active = file.name;
      if (ide.editor) {
        ide.editor.setModel(ide.modelFor(file));
        ide.editor.focus();
      }
      ide.renderTabs();
      ide.persist();
      ide.syncActiveLanguage();
    };

    const refresh = () => ide.activate(ide.ws.active);

    function dropModel(name) {
      ide.lspClose(name);
      const model = ide.models.get(name);
      if (!model) return;
      ide.models.delete(name);
      model.dispose();
    }

    ide.addFile = (name) => {
      ide.ws.files.push({ name, content: '' });
      ide.ensureFolder(dirOf(name));
      ide.activate(name);
    };

    ide.removeFile = (name) => {
      if (isEntry(name)) return;
      const files = ide.ws.files;
      const at = files.findIndex((f) => f.name === name);
      if (at < 0) return;
      const record = files[at];
      const lang = ide.current;
      dropModel(name);
      files.splice(at, 1);
      ide.activate(ide.ws.active === name ? entry() : ide.ws.active);
      toast('Closed ' + name, {
        label: 'Undo',
        run: () => {
          if (ide.current !== lang || ide.findFile(name)) return;
          const list = ide.ws.files;
          if (list.length >= MAX_FILES) {
            toast('Maximum of ' + MAX_FILES + ' files');
            return;
          }
          list.splice(Math.min(at, list.length), 0, record);
          ide.activate(name);
        },
      });
    };

    // A file may not take a folder's path nor sit below another file: the run's folder could not
    // hold both.
    function fileClash(path) {
      if (ide.folderSet().has(path)) return 'A folder named ' + path + ' exists';
      const blocker = ancestors(dirOf(path)).find((d) => ide.findFile(d));
      return blocker ? 'A file named ' + blocker + ' exists' : null;
    }

    function folderClash(path) {
      const blocker = ancestors(path).find((d) => ide.findFile(d));
      return blocker ? 'A file named ' + blocker + ' exists' : null;
    }

    ide.moveFile = (name, to) => {
      if (to === name) return true;
      if (isEntry(name)) {
        toast('The entry file stays at the root');
        return false;
      }
      if (!validName(to)) {
        toast(BAD_NAME);
        return false;
      }
      if (ide.findFile(to)) {
        toast('A file named ' + to + ' exists');
        return false;
      }
      const clash = fileClash(to);
      if (clash) {
        toast(clash);
        return false;
      }
      const file = ide.findFile(name);
      if (!file) return false;
      dropModel(name);
      file.name = to;
      ide.ensureFolder(dirOf(to));
      if (ide.ws.active === name) ide.ws.active = to;
      return true;
    };

    // -- folders

    ide.folderSet = () => {
      const set = new Set(ide.ws.folders || []);
      for (const f of ide.ws.files) for (const d of ancestors(dirOf(f.name))) set.add(d);
      return set;
    };

    ide.ensureFolder = (dir) => {
      if (!dir) return;
      if (!ide.ws.folders) ide.ws.folders = [];
      for (const d of ancestors(dir)) if (!ide.ws.folders.includes(d)) ide.ws.folders.push(d);
    };

    ide.toggleFolder = (dir) => {
      const collapsed = ide.ws.collapsed || [];
      ide.ws.collapsed = collapsed.includes(dir) ? collapsed.filter((d) => d !== dir) : collapsed.concat(dir);
      ide.persist();
      ide.renderExplorer();
    };

    // The folder lists follow a moved folder: `from` and everything under it now live under `to`.
    function reroot(from, to) {
      const move = (list) => Array.from(new Set((list || []).map((p) => (isUnder(p, from) ? to + p.slice(from.length) : p))));
      ide.ws.folders = move(ide.ws.folders);
      ide.ws.collapsed = move(ide.ws.collapsed);
      ide.ensureFolder(to);
    }

    const filesUnder = (dir) => ide.ws.files.filter((f) => isUnder(f.name, dir));

    ide.moveFolder = (dir, into) => {
      const target = joinPath(into, baseOf(dir));
      if (target === dir) return;
      if (isUnder(into, dir)) {
        toast('Cannot move a folder into itself');
        return;
      }
      if (ide.folderSet().has(target)) {
        toast('A folder named ' + target + ' exists');
        return;
      }
      if (!validName(target)) {
        toast('Invalid folder name');
        return;
      }
      const clash = folderClash(target);
      if (clash) {
        toast(clash);
        return;
      }
      for (const f of filesUnder(dir)) {
        if (!ide.moveFile(f.name, target + f.name.slice(dir.length))) {
          refresh();
          return;
        }
      }
      reroot(dir, target);
      refresh();
    };

    function renameFolder(dir, to) {
      if (!to || to === dir) return false;
      const clash = validName(to) ? folderClash(to) : null;
      if (!validName(to)) toast('Invalid folder name');
      else if (ide.folderSet().has(to)) toast('That folder exists');
      else if (isUnder(to, dir)) toast('Cannot move a folder into itself');
      else if (clash) toast(clash);
      else {
        for (const f of filesUnder(dir)) ide.moveFile(f.name, to + f.name.slice(dir.length));
        reroot(dir, to);
        refresh();
        return true;
      }
      return false;
    }

    ide.deleteFolder = (dir) => {
      const victims = filesUnder(dir);
      if (victims.some((f) => isEntry(f.name))) {
        toast('That folder holds the entry file');
        return;
      }
      const lang = ide.current;
      const activeGone = victims.some((f) => f.name === ide.ws.active);
      for (const f of victims) dropModel(f.name);
      ide.ws.files = ide.ws.files.filter((f) => !victims.includes(f));
      ide.ws.folders = (ide.ws.folders || []).filter((d) => !isUnder(d, dir));
      ide.activate(activeGone ? entry() : ide.ws.active);
      const n = victims.length;
      toast('Deleted folder ' + dir + (n ? ' (' + n + ' file' + (n === 1 ? '' : 's') + ')' : ''), {
        label: 'Undo',
        run: () => {
          if (ide.current !== lang) return;
          const back = victims.filter((f) => !ide.findFile(f.name));
          if (ide.ws.files.length + back.length > MAX_FILES) {
            toast('Maximum of ' + MAX_FILES + ' files');
            return;
          }
          ide.ws.files.push(...back);
          ide.ensureFolder(dir);
          ide.activate(n ? victims[0].name : ide.ws.active);
        },
      });
    };

    // An inline input that commits once: on Enter, or through `blur` when that commits too.
    function inlineInput(attrs, { commit, cancel, blur }) {
      let done = false;
      const input = h('input', Object.assign({ type: 'text', spellcheck: 'false', autocomplete: 'off' }, attrs));
      const finish = (fn) => {
        if (done) return;
        done = true;
        fn();
      };
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(cancel);
        } else if (e.key === 'Enter') {
          e.preventDefault();
          // Done before committing: a redraw removes the input, and its blur must not commit again.
          done = true;
          if (commit(input.value) === false) done = false;
        }
      });
      input.addEventListener('blur', () => {
        if (!done) blur(input, finish);
      });
      return input;
    }

    ide.newFolder = (parent) => inlineInput({ placeholder: 'folder name', 'aria-label': 'New folder name' }, {
      commit: (value) => {
        const name = value.trim().replace(/\/+$/, '');
        const path = joinPath(parent, name);
        if (!name || !validName(path)) {
          toast('Invalid folder name');
          return false;
        }
        if (ide.folderSet().has(path)) {
          toast('That folder exists');
          return false;
        }
        const clash = folderClash(path);
        if (clash) {
          toast(clash);
          return false;
        }
        ide.ensureFolder(path);
        ide.ws.collapsed = (ide.ws.collapsed || []).filter((d) => d !== path);
        ide.persist();
        ide.renderExplorer();
        return true;
      },
      cancel: () => ide.renderExplorer(),
      blur: (input, finish) => setTimeout(() => {
        if (input.isConnected) finish(() => ide.renderExplorer());
      }, 120),
    });

    function showNewFolder(parent) {
      const ex = ide.el.explorer;
      if (!ex) return;
      const input = ide.newFolder(parent);
      const anchor = parent ? folderRows.get(parent) : ex.querySelector(':scope > .grp');
      if (anchor && anchor.isConnected) anchor.after(input);
      else ex.append(input);
      input.focus();
    }

    ide.startRename = (file, row) => {
      if (isEntry(file.name) || !row || !row.isConnected) return;
      const old = file.name;
      const commit = (value) => {
        const to = value.trim();
        if (to && to !== old && ide.moveFile(old, to)) refresh();
        else ide.renderExplorer();
      };
      const input = inlineInput({ value: old, 'aria-label': 'Rename or move file (folders with /)' }, {
        commit, cancel: () => ide.renderExplorer(),
        blur: (el, finish) => finish(() => commit(el.value)),
      });
      row.replaceWith(input);
      input.focus();
      input.select();
    };

    ide.startRenameFolder = (dir, row) => {
      if (!row || !row.isConnected) return;
      const commit = (value) => {
        if (!renameFolder(dir, value.trim().replace(/\/+$/, ''))) ide.renderExplorer();
      };
      const input = inlineInput({ value: dir, 'aria-label': 'Rename or move folder' }, {
        commit, cancel: () => ide.renderExplorer(),
        blur: (el, finish) => finish(() => commit(el.value)),
      });
      row.replaceWith(input);
      input.focus();
      input.select();
    };

    ide.downloadFile = (file) => {
      if (!file) return;
      const url = URL.createObjectURL(new Blob([file.content], { type: 'text/plain' }));
      const link = h('a', { href: url, download: baseOf(file.name), hidden: '' });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    };

    // -- the new-file form in the tab strip

    ide.startNewFile = (prefix) => {
      if (ide.ws.files.length >= MAX_FILES) {
        toast('Maximum of ' + MAX_FILES + ' files');
        return;
      }
      if (ide.el.welcome && !ide.el.welcome.hidden) ide.setWelcome(false);
      const err = h('span', { class: 'err' });
      const input = h('input', {
        type: 'text', placeholder: 'folder/name.' + ide.current.extension, spellcheck: 'false',
        autocomplete: 'off', 'aria-label': 'New file name',
      });
      if (typeof prefix === 'string') input.value = prefix;
      const form = h('div', { class: 'ftab-new' }, input, err);
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          ide.renderTabs();
        } else if (e.key === 'Enter') {
          e.preventDefault();
          const name = input.value.trim();
          if (!validName(name)) err.textContent = 'letters, digits . _ - and / only';
          else if (ide.findFile(name)) err.textContent = 'already exists';
          else if (ide.folderSet().has(name)) err.textContent = 'that is a folder';
          else ide.addFile(name);
        }
      });
      input.addEventListener('blur', () => setTimeout(() => {
        if (form.isConnected && !input.value.trim()) ide.renderTabs();
      }, 120));
      ide.renderTabs(form);
      input.focus();
    };

    // -- drag and drop: only drags that began on this page's rows

    const ours = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).some((t) => String(t).startsWith('text/quarn-'));

    function dropInto(into, e) {
      const dt = e.dataTransfer;
      const file = dt.getData(DRAG_FILE);
      const folder = dt.getData(DRAG_FOLDER);
      if (file) {
        if (!ide.findFile(file) || dirOf(file) === into) return;
        if (ide.moveFile(file, joinPath(into, baseOf(file)))) refresh();
      } else if (folder) {
        ide.moveFolder(folder, into);
      }
    }

    function dropTarget(el, into) {
      el.addEventListener('dragover', (e) => {
        if (!ours(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        el.classList.add('over');
      });
      el.addEventListener('dragleave', (e) => {
        if (!e.relatedTarget || !el.contains(e.relatedTarget)) el.classList.remove('over');
      });
      el.addEventListener('drop', (e) => {
        el.classList.remove('over');
        if (!ours(e)) return;
        e.preventDefault();
        e.stopPropagation();
        dropInto(into, e);
      });
    }

    function draggable(el, type, path) {
      el.draggable = true;
      el.addEventListener('dragstart', (e) => {
        e.dataTransfer.setData(type, path);
        e.dataTransfer.effectAllowed = 'move';
        el.classList.add('dragging');
      });
      el.addEventListener('dragend', () => el.classList.remove('dragging'));
    }

    // -- context menu, one per instance

    const menu = h('div', { class: 'ctxmenu', role: 'menu' });
    document.body.append(menu);
    const closeMenu = () => menu.replaceChildren();

    function openCtx(e, items) {
      e.preventDefault();
      e.stopPropagation();
      menu.replaceChildren(...items.map((it) => {
        if (it === '-') return h('div', { class: 'sep', role: 'separator' });
        const b = h('button', { type: 'button', role: 'menuitem', class: it.danger ? 'danger' : null }, it.label);
        b.disabled = !!it.disabled;
        b.addEventListener('click', () => {
          closeMenu();
          it.run();
        });
        return b;
      }));
      menu.style.left = e.clientX + 'px';
      menu.style.top = e.clientY + 'px';
      const r = menu.getBoundingClientRect();
      const x = Math.max(0, Math.min(e.clientX, window.innerWidth - 8 - r.width));
      const y = Math.max(0, Math.min(e.clientY, window.innerHeight - 8 - r.height));
      menu.style.left = x + 'px';
      menu.style.top = y + 'px';
      const first = menu.querySelector('button:not(:disabled)');
      if (first) first.focus();
    }

    document.addEventListener('pointerdown', (e) => {
      if (menu.firstChild && !menu.contains(e.target)) closeMenu();
    }, true);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && menu.firstChild) closeMenu();
    });
    window.addEventListener('blur', closeMenu);

    const folderPrefix = (name) => (dirOf(name) ? dirOf(name) + '/' : '');

    function copyPath(name) {
      const clip = navigator.clipboard;
      if (!clip || !clip.writeText) {
        toast(name);
        return;
      }
      clip.writeText(name).then(() => toast('Copied ' + name), () => toast(name));
    }

    function fileMenu(file) {
      const entryFile = isEntry(file.name);
      return [
        { label: 'Open', run: () => ide.activate(file.name) },
        { label: 'New file here', run: () => ide.startNewFile(folderPrefix(file.name)) },
        '-',
        { label: 'Rename or move', disabled: entryFile, run: () => ide.startRename(file, fileRows.get(file.name)) },
        { label: 'Copy path', run: () => copyPath(file.name) },
        {
          label: 'Download',
          run: () => {
            ide.persist();
            ide.downloadFile(ide.findFile(file.name));
          },
        },
        '-',
        entryFile
          ? { label: 'Entry file (cannot be removed)', disabled: true, run: () => {} }
          : { label: 'Delete file', danger: true, run: () => ide.removeFile(file.name) },
      ];
    }

    function folderMenu(dir) {
      const closed = (ide.ws.collapsed || []).includes(dir);
      return [
        { label: 'New file in folder', run: () => ide.startNewFile(dir + '/') },
        { label: 'New folder inside', run: () => showNewFolder(dir) },
        '-',
        { label: 'Rename or move folder', run: () => ide.startRenameFolder(dir, folderRows.get(dir)) },
        { label: closed ? 'Expand' : 'Collapse', run: () => ide.toggleFolder(dir) },
        '-',
        { label: 'Delete folder and its files', danger: true, run: () => ide.deleteFolder(dir) },
      ];
    }

    const rootMenu = () => [
      { label: 'New file', run: () => ide.startNewFile() },
      { label: 'New folder', run: () => showNewFolder('') },
      '-',
      { label: 'Open a file from your computer', run: () => ide.openPicker() },
    ];

    // -- the explorer

    function smallButton(label, attrs, run) {
      return h('button', Object.assign({
        type: 'button', class: 'act',
        onclick: (e) => {
          e.stopPropagation();
          run();
        },
      }, attrs), label);
    }

    function folderRow(dir, depth) {
      const closed = (ide.ws.collapsed || []).includes(dir);
      const row = h('button', {
        type: 'button', class: 'f folder' + (closed ? ' closed' : ''), title: dir, 'data-folder': dir,
        'aria-expanded': closed ? 'false' : 'true',
        onclick: () => ide.toggleFolder(dir),
        oncontextmenu: (e) => openCtx(e, folderMenu(dir)),
      },
      icon(ICON_CHEVRON), icon(ICON_FOLDER), h('span', { class: 'nm' }, baseOf(dir)),
      smallButton('+', { title: 'New file in ' + dir }, () => ide.startNewFile(dir + '/')),
      smallButton('✎', { title: 'Rename folder' }, () => ide.startRenameFolder(dir, row)),
      smallButton('×', { title: 'Delete folder and its files', class: 'act del' }, () => ide.deleteFolder(dir)));
      row.style.setProperty('--depth', String(depth));
      draggable(row, DRAG_FOLDER, dir);
      dropTarget(row, dir);
      folderRows.set(dir, row);
      return row;
    }

    function fileRow(file, depth) {
      const name = file.name;
      const entryFile = isEntry(name);
      const row = h('button', {
        type: 'button', class: 'f' + (name === ide.ws.active ? ' on' : ''), 'data-file': name,
        title: entryFile ? name + ' (entry file: what gets compiled or run)' : name + ' · double-click to rename or move',
        // The first click of a double click redraws the rows, so the second one lands on a new row:
        // its click count, not a dblclick event, tells the double click.
        onclick: (e) => {
          if (e.detail === 2 && !entryFile) ide.startRename(file, fileRows.get(name));
          else ide.activate(name);
        },
        oncontextmenu: (e) => openCtx(e, fileMenu(file)),
      },
      dotFor(name, ide.current), icon(ICON_FILE), h('span', { class: 'nm' }, baseOf(name)));
      row.style.setProperty('--depth', String(depth));
      if (!entryFile) {
        row.append(
          smallButton('✎', { title: 'Rename or move' }, () => ide.startRename(file, row)),
          smallButton('×', { title: 'Close ' + name, class: 'act del' }, () => ide.removeFile(name)));
        draggable(row, DRAG_FILE, name);
      }
      fileRows.set(name, row);
      return row;
    }

    function explorerHint() {
      if (ide.ws.files.length >= MAX_FILES) return 'Maximum of ' + MAX_FILES + ' files reached.';
      return 'Execute runs the active file; its extension picks the language. Unsaved workspace: every run carries all files. Drag files between folders; drop here for the root.';
    }

    ide.renderExplorer = () => {
      const ex = ide.el.explorer;
      if (!ex) return;
      fileRows.clear();
      folderRows.clear();
      const head = h('div', { class: 'grp' }, h('span', null, 'Files'));
      const addFolder = h('button', {
        type: 'button', title: 'New folder', 'aria-label': 'New folder',
        onclick: () => showNewFolder(''),
      }, icon(ICON_FOLDER_PLUS));
      const addFile = h('button', {
        type: 'button', title: 'New file', 'aria-label': 'New file',
        onclick: () => ide.actions.newFile(),
      }, '+');
      head.append(addFolder, addFile);
      dropTarget(head, '');
      ex.replaceChildren(head);
      if (!ide.welcomeDismissed && ide.pristine()) {
        addFolder.remove();
        ex.append(h('div', { class: 'hint' }, 'Nothing open yet. Start from the welcome: the sample, a new file, a language or a file from your computer.'));
        return;
      }
      const folders = Array.from(ide.folderSet()).sort(byCodes);
      const collapsed = ide.ws.collapsed || [];
      const files = ide.ws.files.slice().sort((a, b) => a.name.localeCompare(b.name));
      const walk = (dir, depth) => {
        for (const sub of folders) {
          if (dirOf(sub) !== dir) continue;
          ex.append(folderRow(sub, depth));
          if (!collapsed.includes(sub)) walk(sub, depth + 1);
        }
        for (const f of files) if (dirOf(f.name) === dir) ex.append(fileRow(f, depth));
      };
      walk('', 0);
      const zone = h('div', { class: 'hint dropzone' }, explorerHint());
      dropTarget(zone, '');
      ex.append(zone);
    };

    if (ide.el.explorer) ide.el.explorer.addEventListener('contextmenu', (e) => openCtx(e, rootMenu()));

    // -- the tab strip

    ide.renderTabs = (form) => {
      ide.renderExplorer();
      const strip = ide.el.filetabs;
      strip.replaceChildren();
      for (const f of ide.ws.files) {
        const on = f.name === ide.ws.active;
        const entryFile = isEntry(f.name);
        const tab = h('button', {
          type: 'button', role: 'tab', 'aria-selected': on ? 'true' : 'false',
          class: 'ftab' + (on ? ' on' : '') + (entryFile ? ' entry' : ''),
          title: entryFile ? f.name + ' (entry file)' : f.name,
          onclick: () => ide.activate(f.name),
        }, dotFor(f.name, ide.current), h('span', { class: 'nm' }, baseOf(f.name)));
        if (!entryFile) {
          tab.append(h('span', {
            class: 'x', title: 'Close ' + f.name, role: 'button', 'aria-label': 'Close ' + f.name,
            onclick: (e) => {
              e.stopPropagation();
              ide.removeFile(f.name);
            },
          }, '×'));
        }
        strip.append(tab);
      }
      if (form) strip.append(form);
      else if (ide.ws.files.length < MAX_FILES) {
        strip.append(h('button', {
          type: 'button', class: 'ftab-add', title: 'New file', 'aria-label': 'New file',
          onclick: () => ide.startNewFile(),
        }, '+'));
      }
      ide.renderWelcome();
    };
  }

  // ---- controls: rail, popovers, keys, gutter, opening files ----

  const WEB_HOST = '@QUARN_WEB_HOST@';
  const MAX_PICKED_BYTES = 262144;
  const SIDE_MIN_PX = 300;
  const MAIN_MIN_PX = 280;
  const POP_BUTTONS = ['shortcuts', 'settings'];
  const DIALOG_ROLES = ['langmodal', 'projmodal', 'collabmodal', 'ghmodal'];

  function closePops() {
    for (const pop of document.querySelectorAll('[data-pop]')) pop.hidden = true;
    for (const b of document.querySelectorAll('[data-ide-action]')) {
      if (POP_BUTTONS.includes(b.dataset.ideAction)) b.setAttribute('aria-pressed', 'false');
    }
  }

  function togglePop(name, btn) {
    const pop = Array.from(document.querySelectorAll('[data-pop]')).find((p) => p.dataset.pop === name);
    if (!pop) return;
    const wasHidden = pop.hidden;
    closePops();
    if (!wasHidden) return;
    pop.hidden = false;
    if (btn) btn.setAttribute('aria-pressed', 'true');
  }

  function installControls(ide) {
    const el = ide.el;

    ide.setExplorer = (open) => {
      ide.explorerOpen = !!open;
      ide.root.classList.toggle('has-explorer', ide.explorerOpen);
      storeSet('quarn.explorer', ide.explorerOpen ? '1' : '0');
      for (const b of document.querySelectorAll('[data-ide-action]')) {
        if (b.dataset.ideAction === 'explorer') b.setAttribute('aria-pressed', ide.explorerOpen ? 'true' : 'false');
      }
    };

    // -- side-pane tabs

    const side = ide.root.querySelector('.ide-side');
    const sideTabs = side ? Array.from(side.querySelectorAll('.tabs [role="tab"][data-tab]')) : [];
    ide.selectTab = (name) => {
      const tab = sideTabs.find((t) => t.dataset.tab === name);
      if (!tab || tab.disabled) return;
      for (const t of sideTabs) t.setAttribute('aria-selected', t === tab ? 'true' : 'false');
      for (const p of side.querySelectorAll('.panel[data-panel]')) {
        p.setAttribute('data-active', p.dataset.panel === name ? 'true' : 'false');
      }
    };
    for (const t of sideTabs) t.addEventListener('click', () => ide.selectTab(t.dataset.tab));

    el.theme.addEventListener('click', () => toggleTheme());

    // -- the gutter between the editor and the side pane

    if (el.gutter && el.split) {
      const split = el.split;
      const stored = storeGet('quarn.sidew');
      if (stored) split.style.setProperty('--side-w', stored + 'px');
      let dragging = false;
      el.gutter.addEventListener('pointerdown', (e) => {
        dragging = true;
        e.preventDefault();
        el.gutter.classList.add('drag');
        try { el.gutter.setPointerCapture(e.pointerId); } catch (_) { /* pointer already gone */ }
      });
      el.gutter.addEventListener('pointermove', (e) => {
        if (!dragging) return;
        const r = split.getBoundingClientRect();
        const w = Math.min(Math.max(r.right - e.clientX, SIDE_MIN_PX), r.width - MAIN_MIN_PX);
        split.style.setProperty('--side-w', w + 'px');
      });
      const end = () => {
        if (!dragging) return;
        dragging = false;
        el.gutter.classList.remove('drag');
        const w = parseFloat(split.style.getPropertyValue('--side-w'));
        storeSet('quarn.sidew', Number.isFinite(w) ? String(Math.trunc(w)) : '');
      };
      el.gutter.addEventListener('pointerup', end);
      el.gutter.addEventListener('pointercancel', end);
      el.gutter.addEventListener('lostpointercapture', end);
    }

    // -- opening files from the computer

    const picker = h('input', { type: 'file', multiple: '', hidden: '', tabindex: '-1', 'aria-hidden': 'true' });
    document.body.append(picker);
    ide.openPicker = () => picker.click();

    // Files are taken one at a time; every file re-tests the count, since another choice may
    // be running its own loop on the same workspace.
    async function takeFiles(list) {
      for (const file of list) {
        if (ide.ws.files.length >= MAX_FILES) {
          toast('Maximum of ' + MAX_FILES + ' files');
          return;
        }
        const name = baseOf(String(file.name));
        if (!validName(name)) {
          toast('Skipped ' + name + ': unsupported name');
          continue;
        }
        if (file.size > MAX_PICKED_BYTES) {
          toast('Skipped ' + name + ': larger than 256 KB');
          continue;
        }
        const text = await file.text();
        const known = ide.findFile(name);
        if (known) {
          known.content = text;
          const model = ide.models.get(name);
          if (model && model.getValue() !== text) model.setValue(text);
        } else {
          ide.ws.files.push({ name, content: text });
        }
        ide.activate(name);
      }
    }

    picker.addEventListener('change', () => {
      const list = Array.from(picker.files || []);
      picker.value = '';
      // An unreadable file ends this choice quietly; those before it stay.
      takeFiles(list).catch(() => {});
    });

    // -- actions

    const activeFile = () => ide.findFile(ide.ws.active) || ide.findFile(ide.current.entry_file);

    Object.assign(ide.actions, {
      explorer: () => ide.setExplorer(!ide.explorerOpen),
      save: () => {
        if (ide.saveProject) ide.saveProject();
        else toast('Saving projects is a web feature: open ' + WEB_HOST);
      },
      newFile: () => {
        if (el.welcome && !el.welcome.hidden) ide.welcomeNewFile();
        else if (ide.ws.files.length >= MAX_FILES) toast('Maximum of ' + MAX_FILES + ' files');
        else ide.startNewFile();
      },
      openFile: () => ide.openPicker(),
      download: () => {
        ide.persist();
        ide.downloadFile(activeFile());
      },
      copy: () => {
        ide.persist();
        const file = activeFile();
        if (!file) return;
        const clip = navigator.clipboard;
        const blocked = () => toast('Clipboard blocked by the browser');
        if (!clip || !clip.writeText) {
          blocked();
          return;
        }
        clip.writeText(file.content).then(() => toast('Copied ' + file.name), blocked);
      },
      reset: () => {
        if (ide.leaveProject) ide.leaveProject();
        ide.disposeModels();
        const lang = ide.current;
        ide.ws = {
          files: [{ name: lang.entry_file, content: lang.sample }],
          active: lang.entry_file, stdin: '', folders: [], collapsed: [],
        };
        el.stdin.value = '';
        if (ide.editor) ide.editor.setModel(ide.modelFor(ide.ws.files[0]));
        ide.renderTabs();
        ide.persist();
        ide.syncActiveLanguage();
        if (ide.restartLsp) ide.restartLsp();
        toast('Reset to the ' + lang.name + ' sample');
      },
    });

    // -- the explorer's initial state (the address may set it)

    const wanted = new URLSearchParams(location.search).get('explorer');
    if (wanted === '1' || wanted === '0') storeSet('quarn.explorer', wanted);
    if (el.explorer && storeGet('quarn.explorer') === '1') ide.setExplorer(true);
  }

  // -- page-wide: the rail, popovers and global keys act on the first IDE

  function wireRail() {
    for (const btn of document.querySelectorAll('[data-ide-action]')) {
      btn.addEventListener('click', () => {
        const name = btn.dataset.ideAction;
        if (POP_BUTTONS.includes(name)) {
          togglePop(name, btn);
          return;
        }
        closePops();
        if (primary && hasKey(primary, name) && typeof primary[name] === 'function') primary[name]();
      });
    }
    for (const b of document.querySelectorAll('[data-pop-close]')) b.addEventListener('click', closePops);
    document.addEventListener('pointerdown', (e) => {
      const t = e.target;
      if (t && t.closest && (t.closest('[data-pop]') || t.closest('[data-ide-action]'))) return;
      closePops();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        closePops();
        for (const role of DIALOG_ROLES) {
          for (const d of document.querySelectorAll('[data-role="' + role + '"]')) d.hidden = true;
        }
      } else if ((e.ctrlKey || e.metaKey) && e.key === 's') {
        e.preventDefault();
        if (primary && primary.save) primary.save();
      }
    });
  }

  // For the website's other pages; the desktop page has none of these elements.
  function wirePageListeners() {
    for (const a of document.querySelectorAll('[data-contact-link]')) {
      a.addEventListener('click', () => {
        a.setAttribute('href', '/contact?from=' + encodeURIComponent(location.pathname));
      });
    }
    for (const t of document.querySelectorAll('time[data-local]')) {
      const text = t.getAttribute('datetime');
      const d = text ? new Date(text) : null;
      if (!d || Number.isNaN(d.getTime())) continue;
      t.textContent = d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
      t.title = text;
    }
    for (const b of document.querySelectorAll('[data-theme-toggle]')) b.addEventListener('click', () => toggleTheme());
  }

  // ---- lsp: language-server client ----
  //
  // At most one client per IDE, for the active language. The desktop page carries no address
  // and does not load the client script, so there the footer only names the server as off.

  const LOOPBACK_HOSTS = ['localhost', '127.0.0.1', '[::1]', '::1'];

  // A loopback endpoint written with another loopback name than the page's takes the page's,
  // so the socket goes to the host the page (and its cookies) came from.
  function lspAddress(raw) {
    if (!raw) return '';
    let u;
    try {
      u = new URL(raw);
    } catch (_) {
      return raw;
    }
    const page = location.hostname;
    if (u.hostname === page || !LOOPBACK_HOSTS.includes(u.hostname) || !LOOPBACK_HOSTS.includes(page)) return raw;
    u.hostname = page === '::1' ? '[::1]' : page;
    return u.toString();
  }

  function installLsp(ide) {
    const item = ide.el.lsp;
    const nameEl = ide.el['lsp-name'];
    const dot = item ? item.querySelector('.dot') : null;
    const address = lspAddress(ide.root.dataset.lspUrl || '');
    let client = null;

    ide.setLspStatus = (state, detail) => {
      if (!item) return;
      const lang = ide.active;
      const name = lang && lang.lsp ? lang.lsp : 'no language server';
      let text = name;
      if (state === 'connecting') text = name + ' · connecting';
      else if (state !== 'on') {
        if (lang && lang.lsp) text = name + ' · ' + (detail || 'off');
        else if (lang && (lang.editor_mode === 'typescript' || lang.editor_mode === 'javascript')) text = 'TypeScript service';
      }
      if (dot) dot.className = state === 'on' ? 'dot' : state === 'connecting' ? 'dot connecting' : 'dot off';
      if (nameEl) nameEl.textContent = text;
      item.title = state === 'on' ? 'Completion, hover and diagnostics from ' + name + ' running in a sandbox' : detail || '';
    };

    // Models of the active language join the current client as they are made; the editor and
    // files sections call these.
    ide.lspOpen = (name, model) => {
      if (client && langOfFile(name, ide.current) === ide.active) client.open(name, model);
    };

    ide.lspClose = (name) => {
      if (client) client.close(name);
    };

    ide.stopLsp = () => {
      const c = client;
      client = null;
      if (c) c.stop();
      ide.setLspStatus('off');
    };

    ide.startLsp = () => {
      if (client) {
        client.stop();
        client = null;
      }
      const L = window.QuarnLsp;
      const lang = ide.active;
      if (!monaco || !L || !address || !lang || !lang.lsp) {
        ide.setLspStatus('off');
        return;
      }
      const c = new L.LspClient(monaco, { url: address, language: lang, onStatus: ide.setLspStatus });
      client = c;
      for (const f of ide.ws.files) {
        if (langOfFile(f.name, ide.current) === lang) c.open(f.name, ide.modelFor(f));
      }
      c.start();
    };

    // After the workspace was replaced: the active language first, so that the sync below finds
    // no change and the client starts once.
    ide.restartLsp = () => {
      ide.active = langOfFile(ide.ws.active, ide.current) || ide.current;
      ide.syncActiveLanguage();
      ide.startLsp();
    };

    window.addEventListener('pagehide', () => {
      if (client) ide.stopLsp();
    });
  }

  // ---- start ----
  languages = JSON.parse(document.getElementById('quarn-languages').textContent);
  for (const lang of languages) byId[lang.id] = lang;
  watchSystemTheme();
  native = window.__QUARN_NATIVE__ || null;
  toastEl = document.querySelector('[data-role="toast"]');
  settings = loadSettings();
  instances = Array.from(document.querySelectorAll('[data-quarn-ide]'), mount);
  primary = instances[0] || null;
  wireRail();
  wirePageListeners();
  bindSettingControls();
})();
