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
  // What each select offers; the switches take booleans.
  const SETTING_CHOICES = {
    theme: ['auto', 'light', 'dark'],
    fontSize: ['12', '13.5', '15', '17'],
    tabSize: ['2', '4', '8'],
  };
  const settingsListeners = new Set();

  // A stored value counts only when its control could have set it; any other value of a key (a
  // hand-edited or older store) gives that key its default and leaves the others as stored.
  function loadSettings() {
    const stored = storeJson('quarn.settings', null);
    const overlay = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
    const out = Object.assign({}, SETTINGS_DEFAULT);
    for (const key of Object.keys(SETTINGS_DEFAULT)) {
      if (!hasKey(overlay, key)) continue;
      const v = overlay[key];
      const ok = hasKey(SETTING_CHOICES, key) ? SETTING_CHOICES[key].includes(v) : typeof v === typeof SETTINGS_DEFAULT[key];
      if (ok) out[key] = v;
    }
    return out;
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

  // The editor guesses each model's indentation from its text, which would override the setting in
  // every indented file: the setting's size is set on the model after the guess. Whether Tab
  // inserts spaces or a tab stays the guessed one, so a file indented with tabs keeps them.
  function applyTabSize(model) {
    const size = parseInt(settings.tabSize, 10);
    model.updateOptions({ tabSize: size, indentSize: size });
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
      applyTabSize(model);
      model.onDidChangeContent(() => {
        file.content = model.getValue();
        ide.touchFile(file.name);
        ide.persist();
        if (!ide.roomOn()) ide.markDirty();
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
      settingsListeners.add(() => {
        editor.updateOptions(editorOptions());
        for (const model of ide.models.values()) applyTabSize(model);
      });
      editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () => ide.run());
      editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => ide.actions.save());
      const showCursor = (p) => {
        if (p) ide.el.cursor.textContent = 'Ln ' + p.lineNumber + ', Col ' + p.column;
      };
      editor.onDidChangeCursorPosition((e) => showCursor(e.position));
      // Another model brings its own caret, which the footer shows too.
      editor.onDidChangeModel(() => showCursor(editor.getPosition()));
      if (window.QuarnLsp && window.QuarnLsp.configureBuiltinTs) window.QuarnLsp.configureBuiltinTs(monaco);
      if (window.QuarnMarkup && window.QuarnMarkup.configure) window.QuarnMarkup.configure(monaco, editor);
      return editor;
    };
  }

