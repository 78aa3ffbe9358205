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

  // -- modal dialogs: the focus stays inside while one is open and goes back when it closes

  const TAB_STOPS = 'a[href], button, input, select, textarea, [tabindex]';
  const focusHomes = new Map(); // dialog element -> the element that had the focus before it opened

  function tabStops(box) {
    return Array.from(box.querySelectorAll(TAB_STOPS)).filter((e) =>
      !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');
  }

  // `opened()` is called before the dialog shows. Tab and Shift+Tab then go round its own
  // controls; when it is hidden by any path (its buttons, the backdrop, Escape, an action that
  // closes it) the focus goes back to the element it came from, unless it already moved on.
  function modalFocus(modal) {
    document.addEventListener('keydown', (e) => {
      // With Shift held, GTK sends its own left-tab key, which the engine names "Unidentified".
      const tab = e.key === 'Tab' || e.code === 'Tab';
      if (!tab || modal.hidden || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      const stops = tabStops(modal);
      if (!stops.length) return;
      const at = stops.indexOf(document.activeElement);
      const step = e.shiftKey ? -1 : 1;
      const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
      // Moved by the keyboard, so the focus ring shows as it would for the browser's own Tab.
      stops[next].focus({ focusVisible: true });
    }, true);
    new MutationObserver(() => {
      if (!modal.hidden) return;
      const home = focusHomes.get(modal);
      focusHomes.delete(modal);
      const now = document.activeElement;
      if (home && home.isConnected && (!now || now === document.body || modal.contains(now))) home.focus();
    }).observe(modal, { attributes: true, attributeFilter: ['hidden'] });
    return {
      opened() {
        let from = document.activeElement;
        // Opened from inside another dialog that this one replaces: the way back is that one's.
        for (const [other, home] of focusHomes) if (other !== modal && other.contains(from)) from = home;
        focusHomes.set(modal, from && from !== document.body ? from : null);
      },
    };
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
      // A stored width counts only as a whole number of pixels, held within the drag's limits:
      // anything else would break the split's columns at every start.
      const stored = storeGet('quarn.sidew');
      if (stored && /^\d+$/.test(stored)) {
        const width = split.getBoundingClientRect().width;
        let w = Math.max(Number(stored), SIDE_MIN_PX);
        if (width > 0) w = Math.min(w, Math.trunc(width - MAIN_MIN_PX));
        split.style.setProperty('--side-w', w + 'px');
      }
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
        const clash = ide.findFile(name) ? null : ide.fileClash(name);
        if (clash) {
          toast(clash);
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
        ide.touchFile(name);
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

    function replaceWorkspace(ws) {
      ide.disposeModels();
      ide.ws = ws;
      el.stdin.value = ws.stdin;
      ide.activate(ws.active);
      if (ide.restartLsp) ide.restartLsp();
    }

    const activeFile = () => ide.findFile(ide.ws.active) || ide.findFile(ide.current.entry_file);

    Object.assign(ide.actions, {
      explorer: () => ide.setExplorer(!ide.explorerOpen),
      save: () => ide.saveProject(),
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
      // No question first, but an Undo: the files, folders, active file and input come back.
      reset: () => {
        if (ide.leaveProject) ide.leaveProject();
        ide.persist();
        const lang = ide.current;
        const before = JSON.parse(JSON.stringify(ide.ws));
        replaceWorkspace({
          files: [{ name: lang.entry_file, content: lang.sample }],
          active: lang.entry_file, stdin: '', folders: [], collapsed: [],
        });
        toast('Reset to the ' + lang.name + ' sample', {
          label: 'Undo',
          run: () => {
            if (ide.current !== lang) return;
            if (ide.leaveProject) ide.leaveProject();
            replaceWorkspace(before);
          },
        });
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

