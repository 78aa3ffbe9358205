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

  // What the host says of its runs: the website queues them and holds them to the memory
  // figure; the desktop starts them at once and does not limit their memory.
  const startsAtOnce = () => !!native && native.startsAtOnce === true;
  const memoryLimited = () => !native || native.enforcesMemory !== false;

  function limitsText(lang, withVersion) {
    const parts = [lang.run_time_limit_secs + 's'];
    if (memoryLimited()) parts.push(fmtBytes(lang.run_memory_bytes));
    if (withVersion) parts.push(lang.version);
    return parts.join(' · ');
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
        // The desktop's bridge brings its own words: its runs are not isolated.
        h('p', null, native && typeof native.aboutRuns === 'string' ? native.aboutRuns : ABOUT_SANDBOX),
        h('dl', null,
          h('dt', null, 'Entry file'), h('dd', null, lang.entry_file),
          h('dt', null, 'Time limit'), h('dd', null, lang.run_time_limit_secs + ' s wall clock'),
          memoryLimited() && h('dt', null, 'Memory'), memoryLimited() && h('dd', null, fmtBytes(lang.run_memory_bytes)),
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
    const langFocus = modalFocus(el.langmodal);

    ide.openModal = (mode) => {
      pickMode = mode === 'newFile' ? 'newFile' : 'language';
      el.langtitle.textContent = pickMode === 'newFile' ? 'New file' : 'New';
      el.langsub.textContent = pickMode === 'newFile'
        ? 'Pick a language. The file starts empty.'
        : 'Pick a language. Each language keeps its own files in this browser.';
      if (el.langmodal.hidden) langFocus.opened();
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
      toast(ide.applyLanguage(lang) || lang.name + ' workspace');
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
      if (e.target !== el.langmodal) return;
      // The press would otherwise take the focus that closing gives back to the opener.
      e.preventDefault();
      ide.closeModal();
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

    // Returns what had to be changed in the stored workspace to open it, or "".
    ide.applyLanguage = (lang) => {
      ide.leaveProject();
      ide.persist();
      ide.disposeModels();
      ide.current = lang;
      let note = '';
      ide.ws = loadWorkspace(lang, (text) => { note = text; });
      el.stdin.value = ide.ws.stdin || '';
      ide.showLang(lang);
      if (ide.editor) {
        const file = ide.findFile(ide.ws.active) || ide.findFile(lang.entry_file);
        ide.editor.setModel(ide.modelFor(file));
      }
      ide.renderTabs();
      ide.restartLsp();
      return note;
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
      const first = startsAtOnce() ? 'running' : 'queued';
      el.output.replaceChildren(h('span', { class: 'hint' }, startsAtOnce() ? 'Running…' : 'Queued…'));
      ide.setStatus(first, first, '');
      const entry = ide.ws.active;
      const lang = langOfFile(entry, ide.current);
      if (!lang) {
        ide.fail(new Error('No toolchain for ' + entry));
        return;
      }
      try {
        // An editable saved project runs by reference, once its changes are saved.
        let body;
        if (ide.project && ide.canEdit() && !ide.roomOn()) {
          await ide.flushSave();
          body = { project: ide.project.slug, stdin: el.stdin.value, entry };
        } else {
          body = {
            language: lang.id,
            files: ide.ws.files.map((f) => ({ name: f.name, content: f.content })),
            stdin: el.stdin.value,
            entry,
          };
        }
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
      const ex = await api('/executions/' + encodeURIComponent(id));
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
      if (ide.inRoom()) {
        ide.broadcastRunResult({ by: (ide.user && ide.user.name) || 'someone', entry: runEntry, execution: trimForRoom(ex) });
      }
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
        await api('/executions/' + encodeURIComponent(activeExecution) + '/cancel', { method: 'POST' });
      } catch (err) {
        if (!err || err.status !== 409) ide.fail(err);
      }
    };

    // A record from elsewhere (`by` set) brings its own entry and is stamped on receipt. Each row
    // shows the record it was made with: a peer's record may carry the id of one of ours.
    ide.logRun = (ex, by, entry) => {
      const log = el.runlog;
      if (!log) return;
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
          ide.renderResult(ex);
          showIoTab();
        },
      },
      h('span', null, pad2(t.getHours()) + ':' + pad2(t.getMinutes()) + ':' + pad2(t.getSeconds())),
      h('span', null, what),
      h('span', { class: 'pill pill-' + statusKind(ex) }, verdictLabel(ex)),
      h('span', null, ex.duration_ms != null ? ex.duration_ms + ' ms' : ''));
      log.prepend(row);
      const rows = log.querySelectorAll('.logrow');
      for (let i = RUN_LOG_ROWS; i < rows.length; i++) rows[i].remove();
    };

    el.run.addEventListener('click', () => ide.run());
    if (el.stop) el.stop.addEventListener('click', () => ide.stop());
  }

