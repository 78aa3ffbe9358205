  // ---- files: files, folders, explorer, tabs ----

  const ICON_CHEVRON = '<svg class="chev" viewBox="0 0 16 16" aria-hidden="true"><path d="M4 6l4 4 4-4"/></svg>';
  const ICON_FOLDER = '<svg class="ico" viewBox="0 0 16 16" aria-hidden="true"><path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3L8 4.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z"/></svg>';
  const ICON_FILE = '<svg class="ico" viewBox="0 0 16 16" aria-hidden="true"><path d="M9 2H4.5A1.5 1.5 0 0 0 3 3.5v9A1.5 1.5 0 0 0 4.5 14h7a1.5 1.5 0 0 0 1.5-1.5V6zM9 2v4h4"/></svg>';
  const ICON_FOLDER_PLUS = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h3L8 4.5h4.5A1.5 1.5 0 0 1 14 6v5.5a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5zM8 7v4M6 9h4"/></svg>';
  const DRAG_FILE = 'text/quarn-file';
  const DRAG_FOLDER = 'text/quarn-folder';
  const BAD_NAME = 'Invalid name: letters, digits . _ - and / only';
  // From this depth a hovered row hides its icon, so its buttons leave the name room.
  const DEEP_ROW = 5;

  // Icons are fixed markup of this script, never text from files.
  function icon(markup) {
    const t = document.createElement('template');
    t.innerHTML = markup;
    return t.content.firstChild;
  }

  const isUnder = (path, dir) => path === dir || path.startsWith(dir + '/');
  const byCodes = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

  // Sideways only: the strip scrolls, the page around it does not.
  function scrollIntoStrip(strip, el) {
    const s = strip.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    if (r.left < s.left) strip.scrollLeft -= s.left - r.left;
    else if (r.right > s.right) strip.scrollLeft += Math.min(r.right - s.right, r.left - s.left);
  }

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
      ide.roomActivated(file.name);
      ide.persist();
      if (!ide.roomOn()) ide.markDirty();
      ide.syncActiveLanguage();
    };

    // In a live room the room owns the files: only its editors change them, and through it.
    const editable = () => !ide.inRoom() || ide.roomMayEdit();

    const refresh = () => ide.activate(ide.ws.active);

    function dropModel(name) {
      ide.lspClose(name);
      const model = ide.models.get(name);
      if (!model) return;
      ide.models.delete(name);
      model.dispose();
    }

    ide.addFile = (name) => {
      if (ide.inRoom()) {
        if (!ide.roomMayEdit()) toast('View only: you cannot add files');
        else if (!ide.roomAdd(name, '')) toast('Could not add ' + name);
        else ide.activate(name);
        return;
      }
      ide.ws.files.push({ name, content: '' });
      ide.ensureFolder(dirOf(name));
      ide.touchFile(name);
      ide.activate(name);
    };

    ide.removeFile = (name) => {
      if (isEntry(name)) return;
      if (ide.inRoom()) {
        removeInRoom(name);
        return;
      }
      const files = ide.ws.files;
      const at = files.findIndex((f) => f.name === name);
      if (at < 0) return;
      const record = files[at];
      const lang = ide.current;
      dropModel(name);
      files.splice(at, 1);
      ide.dropFile(name);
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
          ide.touchFile(name);
          ide.activate(name);
        },
      });
    };

    function removeInRoom(name) {
      if (!ide.roomMayEdit()) {
        toast('View only: you cannot remove files');
        return;
      }
      const record = ide.findFile(name);
      const wasActive = ide.ws.active === name;
      if (!record || !ide.roomRemove(name)) return;
      ide.activate(wasActive ? entry() : ide.ws.active);
      toast('Closed ' + name, {
        label: 'Undo',
        run: () => {
          if (ide.inRoom() && !ide.findFile(name) && ide.roomAdd(name, record.content)) ide.activate(name);
        },
      });
    }

    // A file may not take a folder's path nor sit below another file: the run's folder could not
    // hold both.
    function fileClash(path) {
      if (ide.folderSet().has(path)) return 'A folder named ' + path + ' exists';
      const blocker = ancestors(dirOf(path)).find((d) => ide.findFile(d));
      return blocker ? 'A file named ' + blocker + ' exists' : null;
    }

    ide.fileClash = fileClash;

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
      if (ide.inRoom()) {
        if (!ide.roomMayEdit()) {
          toast('View only: you cannot rename files');
          return false;
        }
        const wasActive = ide.ws.active === name;
        if (!ide.roomRename(name, to)) {
          toast('Could not rename ' + name);
          return false;
        }
        ide.ensureFolder(dirOf(to));
        if (wasActive) ide.ws.active = to;
        return true;
      }
      const file = ide.findFile(name);
      if (!file) return false;
      // The editor goes on showing the file under its new name with its caret, selection and
      // scroll, which a click that ended the rename has just set.
      const model = ide.models.get(name);
      const view = ide.editor && model && ide.editor.getModel() === model ? ide.editor.saveViewState() : null;
      dropModel(name);
      ide.dropFile(name);
      file.name = to;
      ide.touchFile(to);
      ide.ensureFolder(dirOf(to));
      if (ide.ws.active === name) ide.ws.active = to;
      if (view) {
        ide.editor.setModel(ide.modelFor(file));
        ide.editor.restoreViewState(view);
      }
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

    function renameFolder(dir, to, redraw = refresh) {
      if (!to || to === dir) return false;
      const clash = validName(to) ? folderClash(to) : null;
      if (!validName(to)) toast('Invalid folder name');
      else if (ide.folderSet().has(to)) toast('That folder exists');
      else if (isUnder(to, dir)) toast('Cannot move a folder into itself');
      else if (clash) toast(clash);
      else {
        for (const f of filesUnder(dir)) ide.moveFile(f.name, to + f.name.slice(dir.length));
        reroot(dir, to);
        redraw();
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
      const room = ide.inRoom();
      if (room && !ide.roomMayEdit()) {
        toast('View only: you cannot delete folders');
        return;
      }
      const lang = ide.current;
      const activeGone = victims.some((f) => f.name === ide.ws.active);
      const kept = victims.map((f) => ({ name: f.name, content: f.content }));
      if (room) {
        for (const f of victims) ide.roomRemove(f.name);
      } else {
        for (const f of victims) {
          dropModel(f.name);
          ide.dropFile(f.name);
        }
        ide.ws.files = ide.ws.files.filter((f) => !victims.includes(f));
      }
      ide.ws.folders = (ide.ws.folders || []).filter((d) => !isUnder(d, dir));
      ide.activate(activeGone ? entry() : ide.ws.active);
      const n = victims.length;
      toast('Deleted folder ' + dir + (n ? ' (' + n + ' file' + (n === 1 ? '' : 's') + ')' : ''), {
        label: 'Undo',
        run: () => {
          if (ide.current !== lang) return;
          if (room) {
            if (!ide.inRoom()) return;
            for (const f of kept) if (!ide.findFile(f.name)) ide.roomAdd(f.name, f.content);
            ide.ensureFolder(dir);
            ide.activate(n ? kept[0].name : ide.ws.active);
            return;
          }
          const back = victims.filter((f) => !ide.findFile(f.name));
          if (ide.ws.files.length + back.length > MAX_FILES) {
            toast('Maximum of ' + MAX_FILES + ' files');
            return;
          }
          ide.ws.files.push(...back);
          for (const f of back) ide.touchFile(f.name);
          ide.ensureFolder(dir);
          ide.activate(n ? victims[0].name : ide.ws.active);
        },
      });
    };

    // -- a press that ends an inline input
    //
    // Redrawing the rows or tabs between a press and its release takes the click away from what
    // was pressed. So what an inline input does when the user leaves it by pressing elsewhere
    // waits until that press has made its click.
    let pressing = false;
    document.addEventListener('pointerdown', () => { pressing = true; }, true);
    for (const type of ['pointerup', 'pointercancel', 'dragstart']) {
      window.addEventListener(type, () => { pressing = false; }, true);
    }
    window.addEventListener('blur', () => { pressing = false; });

    function afterPress(fn) {
      if (!pressing) {
        fn();
        return;
      }
      const types = ['pointerup', 'pointercancel', 'dragstart', 'blur'];
      const ended = (e) => {
        if (e.type === 'blur' && e.target !== window) return;
        for (const t of types) window.removeEventListener(t, ended, true);
        // After the release's own click, which the engine dispatches in the same task.
        setTimeout(fn, 0);
      };
      for (const t of types) window.addEventListener(t, ended, true);
    }

    // After a click that ended an inline edit: everything is drawn again, unless that click opened
    // another inline input (a rename, a new folder, the new-file form), which a redraw would take
    // away; then only the editor and the other view are brought up to date, and the left input
    // gives way to its row.
    function redrawAfterEdit(own, row) {
      const other = document.activeElement;
      const busy = other && other !== own && other.tagName === 'INPUT' && other.isConnected &&
        ((ide.el.explorer && ide.el.explorer.contains(other)) || ide.el.filetabs.contains(other));
      if (!busy) {
        refresh();
        return;
      }
      const file = ide.findFile(ide.ws.active) || ide.findFile(entry());
      if (ide.editor && file) ide.editor.setModel(ide.modelFor(file));
      if (ide.el.filetabs.contains(other)) ide.renderExplorer();
      else {
        drawStrip();
        if (own.isConnected && row) own.replaceWith(row());
        else if (own.isConnected) own.remove();
      }
      ide.persist();
      ide.syncActiveLanguage();
    }

    // An inline input that finishes once: on Enter, on Escape, or when the user leaves it
    // (`leave`, called with the input): by moving the focus away, or by a press outside it,
    // which does not always move the focus (a redraw may take the input away instead).
    function inlineInput(attrs, { commit, cancel, leave }) {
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
        if (!done) leave(input, finish);
      });
      const pressedOutside = (e) => {
        if (done || !input.isConnected) {
          document.removeEventListener('pointerdown', pressedOutside, true);
        } else if (e.target !== input) {
          document.removeEventListener('pointerdown', pressedOutside, true);
          leave(input, finish);
        }
      };
      document.addEventListener('pointerdown', pressedOutside, true);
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
        // Made under the welcome (from the explorer's menu): the explorer leaves its empty state
        // to show it, so the welcome goes.
        const underWelcome = !ide.welcomeDismissed && ide.pristine();
        ide.ensureFolder(path);
        ide.ws.collapsed = (ide.ws.collapsed || []).filter((d) => d !== path);
        if (underWelcome) ide.setWelcome(false);
        ide.persist();
        ide.renderExplorer();
        return true;
      },
      cancel: () => ide.renderExplorer(),
      leave: (input, finish) => setTimeout(() => afterPress(() => {
        if (input.isConnected) finish(() => ide.renderExplorer());
      }), 120),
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
      const depth = row.style.getPropertyValue('--depth');
      const commit = (value, redraw = refresh) => {
        const to = value.trim();
        if (to && to !== old && ide.moveFile(old, to)) redraw();
        else ide.renderExplorer();
      };
      const input = inlineInput({ value: old, 'aria-label': 'Rename or move file (folders with /)' }, {
        commit, cancel: () => ide.renderExplorer(),
        leave: (el, finish) => finish(() => afterPress(() => commit(el.value, () => redrawAfterEdit(el, () => fileRow(file, depth))))),
      });
      row.replaceWith(input);
      input.focus();
      input.select();
    };

    ide.startRenameFolder = (dir, row) => {
      if (!row || !row.isConnected) return;
      const commit = (value, redraw) => {
        if (!renameFolder(dir, value.trim().replace(/\/+$/, ''), redraw)) ide.renderExplorer();
      };
      const input = inlineInput({ value: dir, 'aria-label': 'Rename or move folder' }, {
        commit, cancel: () => ide.renderExplorer(),
        leave: (el, finish) => finish(() => afterPress(() => commit(el.value, () => redrawAfterEdit(el, null)))),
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
          else if (fileClash(name)) err.textContent = fileClash(name);
          else ide.addFile(name);
        }
      });
      input.addEventListener('blur', () => setTimeout(() => afterPress(() => {
        if (form.isConnected && !input.value.trim()) ide.renderTabs();
      }), 120));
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
        { label: 'New file here', disabled: !editable(), run: () => ide.startNewFile(folderPrefix(file.name)) },
        '-',
        { label: 'Rename or move', disabled: entryFile || !editable(), run: () => ide.startRename(file, fileRows.get(file.name)) },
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
          : { label: 'Delete file', danger: true, disabled: !editable(), run: () => ide.removeFile(file.name) },
      ];
    }

    function folderMenu(dir) {
      const closed = (ide.ws.collapsed || []).includes(dir);
      return [
        { label: 'New file in folder', disabled: !editable(), run: () => ide.startNewFile(dir + '/') },
        { label: 'New folder inside', disabled: !editable(), run: () => showNewFolder(dir) },
        '-',
        { label: 'Rename or move folder', disabled: !editable(), run: () => ide.startRenameFolder(dir, folderRows.get(dir)) },
        { label: closed ? 'Expand' : 'Collapse', run: () => ide.toggleFolder(dir) },
        '-',
        { label: 'Delete folder and its files', danger: true, disabled: !editable(), run: () => ide.deleteFolder(dir) },
      ];
    }

    const rootMenu = () => [
      { label: 'New file', disabled: !editable(), run: () => ide.startNewFile() },
      { label: 'New folder', disabled: !editable(), run: () => showNewFolder('') },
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
      if (depth >= DEEP_ROW) row.classList.add('deep');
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
      if (depth >= DEEP_ROW) row.classList.add('deep');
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
      if (ide.inRoom()) {
        return ide.roomMayEdit()
          ? 'Live project: every keystroke is shared with the members and saved by the room.'
          : 'Live project: you are viewing; ask the owner for the editor role to change files.';
      }
      if (ide.project && ide.projectKey) return 'Only changed files sync to the project; runs use the saved copy. Drag files between folders; drop here for the root.';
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
      drawStrip(form);
      ide.renderWelcome();
    };

    function drawStrip(form) {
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
      const on = strip.querySelector('.ftab.on');
      if (on) scrollIntoStrip(strip, on);
    }
  }

