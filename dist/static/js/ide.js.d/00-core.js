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
  //   ide.lspUrl, ide.collabUrl  the socket addresses of the root, loopback names matched to the page's
  //   ide.actions                the actions object that mount returns
  //   ide.project, ide.projectKey  the open saved project and its edit key (projects section)
  // Each section adds its per-instance operations to `ide` in its install function
  // (installEditor, installRun, installResult, installFiles, installControls), which mount calls
  // after ide.current and ide.ws are set and before boot: define operations and wire listeners
  // there, draw nothing (boot draws). Sections call each other as ide.persist(), ide.renderTabs().
  // Page-wide helpers shared with other sections: langOfFile(name, cur) (run section; cur is the
  // workspace language, which wins when a file's extension is shared), dotFor(name, cur).
  // The start section calls bindSettingControls() (editor), wireRail() and wirePageListeners()
  // (controls), wireAccount() and resumeGithub() (account); the theme button calls toggleTheme()
  // (editor). Mount computes the socket addresses with sameLoopback() and carries signed-out work
  // into the account's keys with adoptAnonymousState() (account).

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

  async function httpCall(path, opts) {
    const o = opts || {};
    const init = Object.assign({}, o, {
      headers: Object.assign({ 'content-type': 'application/json' }, o.headers || {}),
    });
    const res = await fetch('/api/v1' + path, init);
    const text = await res.text();
    let body = null;
    let json = false;
    try {
      body = JSON.parse(text);
      json = true;
    } catch (_) {
      body = null;
    }
    if (!res.ok) {
      const msg = body && body.error && body.error.message;
      const err = new Error(msg || res.statusText);
      err.status = res.status;
      err.retryAfter = res.headers.get('retry-after');
      throw err;
    }
    return { res, text, body, json };
  }

  async function api(path, opts) {
    if (native) return native.api(path, opts);
    return (await httpCall(path, opts)).body;
  }

  // For a call whose answer must be a JSON value: a success answer without one (an empty body, a
  // web page, often after a redirect to a sign-in page) is an error that says what came back.
  async function apiValue(path, opts) {
    if (native) return native.api(path, opts);
    const got = await httpCall(path, opts);
    if (got.json) return got.body;
    const res = got.res;
    const type = (res.headers.get('content-type') || '').split(';')[0].trim().toLowerCase();
    let what;
    if (!got.text.trim()) what = 'an empty answer';
    else if (type === 'text/html' || /^\s*</.test(got.text)) what = 'a web page';
    else what = 'an answer that is not JSON' + (type ? ' (' + type + ')' : '');
    let moved = '';
    if (res.redirected && res.url) {
      try { moved = ' after sending the call on to ' + new URL(res.url).pathname; } catch (_) { moved = ''; }
    }
    throw new Error('the server sent ' + what + moved);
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

  // Folder lists keep each allowed path once: "" or a bad path would be a folder the explorer
  // cannot draw (it would hold itself).
  const folderList = (v, keep) => (Array.isArray(v) ? Array.from(new Set(v.filter((d) => validName(d) && keep(d)))) : []);

  // A stored workspace passes the filter of a project answer: allowed names only, the first file
  // of each name, at most MAX_FILES, the entry file always there. A file whose content is not
  // text is kept empty; what was changed is told through `note`, since the next write stores the
  // result. Only a value that holds no usable file gives the sample.
  function acceptWorkspace(v, lang, note) {
    if (!v || typeof v !== 'object' || Array.isArray(v) || !Array.isArray(v.files)) return null;
    const first = new Map();
    const listed = v.files.map((f) => {
      if (!f || typeof f !== 'object') return f;
      if (!first.has(f.name)) first.set(f.name, f.content);
      return { name: f.name, content: typeof f.content === 'string' ? f.content : '' };
    });
    const hadEntry = first.has(lang.entry_file);
    const files = projectFiles({ files: listed }, lang);
    if (!hadEntry && files.length === 1) return null;
    if (note) {
      const said = [];
      const emptied = files.filter((f) => first.has(f.name) && typeof first.get(f.name) !== 'string').map((f) => f.name);
      if (emptied.length) said.push(emptied.join(', ') + (emptied.length === 1 ? ' was' : ' were') + ' emptied: not text');
      const left = v.files.length - files.length + (hadEntry ? 0 : 1);
      if (left > 0) said.push(left + ' stored file' + (left === 1 ? '' : 's') + ' left out (bad or repeated names, or more than ' + MAX_FILES + ')');
      if (!hadEntry) said.push(lang.entry_file + ' was missing and starts empty');
      if (said.length) note('Stored ' + lang.name + ' workspace: ' + said.join('; '));
    }
    const names = new Set(files.map((f) => f.name));
    // A folder may not take a file's path nor sit below a file.
    const folderOk = (d) => { for (let x = d; x; x = dirOf(x)) if (names.has(x)) return false; return true; };
    return {
      files,
      // The active file is always one of the files: the footer, Execute and the run follow it.
      active: typeof v.active === 'string' && names.has(v.active) ? v.active : lang.entry_file,
      stdin: typeof v.stdin === 'string' ? v.stdin : '',
      folders: folderList(v.folders, folderOk),
      collapsed: folderList(v.collapsed, folderOk),
    };
  }

  // `note`, when given, hears what was changed to make the stored value usable.
  function loadWorkspace(lang, note) {
    return acceptWorkspace(storeJson(wsKey(lang.id), null), lang, note) || sampleWorkspace(lang);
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

    ide.lspUrl = sameLoopback(root.dataset.lspUrl || '');
    ide.collabUrl = sameLoopback(root.dataset.collabUrl || '');

    ide.user = readUser();
    setStorageScope(ide.user);
    // { lang, setAside } when the user signed in to save the code of `lang`, else null.
    ide.carried = adoptAnonymousState();

    installCore(ide);
    wireWelcome(ide);

    ide.current = (ide.carried && ide.carried.lang) || byId[root.dataset.defaultLanguage] || languages[0];
    ide.active = ide.current;
    ide.ws = loadWorkspace(ide.current, toast);

    for (const install of [installEditor, installRun, installResult, installFiles, installControls, installLsp, installProjects, installAccount, installCollab]) {
      install(ide);
    }
    ide.el.stdin.addEventListener('input', () => {
      ide.persist();
      ide.stdinChanged();
    });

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
      // A folder the user made is work too: the explorer shows it, not the welcome.
      return !ide.project && files.length === 1 && files[0].name === ide.current.entry_file &&
        files[0].content === ide.current.sample && !(ide.ws.stdin || '').trim() && !(ide.ws.folders || []).length;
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
        ide.renderRecent();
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
      const note = lang !== ide.current ? ide.applyLanguage(lang) : '';
      if (note) toast(note);
      if (ide.pristine()) {
        const entry = ide.findFile(ide.current.entry_file);
        entry.content = '';
        const model = ide.models.get(entry.name);
        if (model) model.setValue('');
        ide.touchFile(entry.name);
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
    ide.bootProject();
    ide.el.stdin.value = ide.ws.stdin || '';
    ide.renderProjectHeader();
    ide.syncActiveLanguage();
    ide.showLang(ide.current);
    ide.renderTabs();
    ide.renderWelcome();
    loadMonaco().then(() => {
      ide.createEditor();
      ide.setStatus('idle', 'ready');
      ide.syncActiveLanguage();
      ide.startLsp();
      ide.startCollab();
    }, (err) => {
      ide.el.output.replaceChildren(h('span', { class: 'stderr' }, errText(err) + '. Check your connection and reload.'));
      ide.setStatus('failed', 'editor failed');
    });
  }

