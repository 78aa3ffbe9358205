  // ---- lsp: language-server client ----
  //
  // At most one client per IDE, for the active language. The desktop page carries no address
  // and does not load the client script, so there the footer only names the server as off.

  function installLsp(ide) {
    const item = ide.el.lsp;
    const nameEl = ide.el['lsp-name'];
    const dot = item ? item.querySelector('.dot') : null;
    const address = ide.lspUrl;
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

