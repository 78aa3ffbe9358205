  // ---- projects: saved projects, the project header and dialog, share links ----
  //
  // Website only, apart from Ctrl+S: the desktop page hides the header and carries no projects,
  // share or save action and no embedded project, so there saving ends in the web-feature toast.
  // Per instance (on `ide`): project, projectKey, canEdit(), touchFile/dropFile/clearDirty,
  // markDirty, flushSave, saveProject, signInToSave, createProject, forkProject, deleteProject,
  // openProject, loadProject, leaveProject, the remembered lists, the header and the dialog.
  // A live room (a later section) shows itself as ide.room = { on, role, others } and is driven
  // through ide.startRoom / ide.stopRoom / ide.renderCollab when those exist.

  const AUTOSAVE_MS = 1500;
  const OWNED_MAX = 100;
  const VIEWED_MAX = 50;
  const PROJECT_NAME_MAX = 80;
  const RECENT_MAX = 8;
  const SHARE_ADDRESS_MAX = 30000;

  // "." and ".." pass percent-encoding unchanged and the address parser folds them away
  // ("/projects/../files" is "/files"), so they are no project ids wherever one comes from.
  const validSlug = (s) => typeof s === 'string' && s !== '' && s !== '.' && s !== '..';
  function slugSegment(slug) {
    if (!validSlug(slug)) throw new Error('not a project id: ' + JSON.stringify(String(slug)));
    return encodeURIComponent(slug);
  }
  const projectPath = (slug) => '/projects/' + slugSegment(slug);
  const ideAddress = (slug) => '/ide/' + slugSegment(slug);
  const publicLink = (slug) => location.origin + '/p/' + slugSegment(slug);
  const loginAddress = () => '/login?next=' + encodeURIComponent(location.pathname + location.search);
  const day = (t) => (typeof t === 'string' && t ? t.slice(0, 10) : '');

  function replaceAddress(url) {
    try { history.replaceState(history.state, '', url); } catch (_) { /* refused: the address stays */ }
  }

  function copyText(text) {
    const clip = navigator.clipboard;
    if (!clip || !clip.writeText) return Promise.reject(new Error('no clipboard'));
    return clip.writeText(text);
  }

  // ---- share codec ----
  // "z." + base64url of raw deflate where the browser can compress, else "r." + base64url.

  // The most a share payload may decode to (16 files opened from the computer at their 256 KB
  // bound); an inflating link stops there instead of filling the page's memory.
  const SHARE_PAYLOAD_MAX = 4 * 1024 * 1024;
  // Compressed input goes to the inflater in small pieces, so one piece can never inflate far
  // past the bound (raw deflate expands at most about 1032 times).
  const INFLATE_PIECE = 1024;

  function toBase64Url(bytes) {
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function fromBase64Url(text) {
    const bin = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  function joinBytes(parts, total) {
    const out = new Uint8Array(total);
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  async function deflateRaw(bytes) {
    let cs;
    try {
      cs = typeof CompressionStream === 'function' ? new CompressionStream('deflate-raw') : null;
    } catch (_) {
      cs = null;
    }
    if (!cs) return null;
    return new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(cs)).arrayBuffer());
  }

  async function inflateRawBounded(bytes, limit) {
    const ds = new DecompressionStream('deflate-raw');
    const writer = ds.writable.getWriter();
    const reader = ds.readable.getReader();
    let stopped = false;
    const feeding = (async () => {
      for (let at = 0; at < bytes.length && !stopped; at += INFLATE_PIECE) {
        await writer.ready;
        if (!stopped) await writer.write(bytes.subarray(at, at + INFLATE_PIECE));
      }
      if (!stopped) await writer.close();
    })();
    feeding.catch(() => {});
    const parts = [];
    let total = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        total += value.length;
        if (total > limit) throw new Error('share payload too large');
        parts.push(value);
      }
      await feeding;
    } catch (err) {
      stopped = true;
      reader.cancel().catch(() => {});
      writer.abort().catch(() => {});
      throw err;
    }
    return joinBytes(parts, total);
  }

  async function encodeShare(payload) {
    const bytes = new TextEncoder().encode(JSON.stringify(payload));
    const packed = await deflateRaw(bytes);
    return packed ? 'z.' + toBase64Url(packed) : 'r.' + toBase64Url(bytes);
  }

  // Any kind but "z." is read as uncompressed.
  async function decodeShare(token) {
    const text = String(token);
    const data = text.slice(2);
    // Base64 of more than the bound cannot decode to less.
    if (data.length > Math.ceil(SHARE_PAYLOAD_MAX / 3) * 4 + 4) throw new Error('share link too large');
    const raw = fromBase64Url(data);
    const bytes = text.slice(0, 2) === 'z.' ? await inflateRawBounded(raw, SHARE_PAYLOAD_MAX) : raw;
    if (bytes.length > SHARE_PAYLOAD_MAX) throw new Error('share link too large');
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  }

  // ---- end of the share codec ----

  function importShareLink() {
    if (!primary || !location.hash.startsWith('#share=')) return;
    decodeShare(location.hash.slice(7)).then((payload) => {
      // Imported once: a reload must not import it again over what is typed since.
      if (primary.loadShared(payload)) dropShareFragment();
    }, () => toast('That share link could not be read'));
  }

  function dropShareFragment() {
    if (location.hash.startsWith('#share=')) replaceAddress(location.pathname + location.search);
  }

  // Every mounted IDE's project side, for the page's own ways out (account menu, session check).
  const projectIdes = [];
  // Set when the page leaves with the user's say, or with the changes kept: no question on unload.
  let leaveAsked = false;

  function leavePage(url) {
    leaveAsked = true;
    location.assign(url);
  }

  // Each IDE with unsaved project changes saves them in turn; false when one could not.
  async function saveAllBeforeLeaving(proceed) {
    for (const ide of projectIdes) if (!(await ide.saveBeforeLeaving(proceed))) return false;
    return true;
  }

  // A language's draft that another workspace took the place of, kept so it can come back.
  const keptKey = (langId) => scoped('kept.ws.' + langId);

  // Changes of a project that the server may not have, kept in this browser until a save of them
  // is answered: { files: [{ name, content }], deleted: [names], stdin?, name? }.
  const unsavedKey = (slug) => scoped('unsaved.' + slug);

  function readUnsaved(slug) {
    const v = storeJson(unsavedKey(slug), null);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
    return {
      files: allowedFiles(v.files),
      deleted: Array.isArray(v.deleted) ? v.deleted.filter(validName) : [],
      stdin: typeof v.stdin === 'string' ? v.stdin : undefined,
      name: typeof v.name === 'string' && v.name.trim() ? v.name : undefined,
    };
  }

  // Later changes win over the kept ones; with `replace` they are the whole record.
  function writeUnsaved(slug, change, replace) {
    const before = replace ? null : readUnsaved(slug);
    const files = new Map();
    const deleted = new Set();
    if (before) {
      for (const f of before.files) files.set(f.name, f);
      for (const n of before.deleted) deleted.add(n);
    }
    for (const f of change.files || []) {
      files.set(f.name, { name: f.name, content: f.content });
      deleted.delete(f.name);
    }
    for (const n of change.deleted || []) {
      deleted.add(n);
      files.delete(n);
    }
    const out = { files: Array.from(files.values()), deleted: Array.from(deleted) };
    const stdin = typeof change.stdin === 'string' ? change.stdin : before && before.stdin;
    const name = typeof change.name === 'string' ? change.name : before && before.name;
    if (typeof stdin === 'string') out.stdin = stdin;
    if (typeof name === 'string') out.name = name;
    if (!out.files.length && !out.deleted.length && out.stdin === undefined && out.name === undefined) storeRemove(unsavedKey(slug));
    else storeSet(unsavedKey(slug), JSON.stringify(out));
  }

  const sameFiles = (a, b) => JSON.stringify(a.files.map((f) => [f.name, f.content])) === JSON.stringify(b.files.map((f) => [f.name, f.content])) &&
    textOf(a.stdin) === textOf(b.stdin);

  // The files of a list from outside (a project answer, a share payload) whose names the file rules
  // allow, the first of each name only.
  function allowedFiles(list) {
    const seen = new Set();
    const files = [];
    for (const f of Array.isArray(list) ? list : []) {
      if (!f || typeof f !== 'object' || !validName(f.name) || seen.has(f.name)) continue;
      seen.add(f.name);
      files.push({ name: f.name, content: textOf(f.content) });
    }
    return files;
  }

  // A project's files as a workspace holds them: texts under names that the file rules allow, no
  // name twice, at most MAX_FILES, the entry file always there (a project without one could not be
  // run or shown). Over the bound the entry file and the first others stay, in their order.
  function projectFiles(p, lang) {
    const files = allowedFiles(p.files);
    if (!files.some((f) => f.name === lang.entry_file)) files.unshift({ name: lang.entry_file, content: '' });
    let room = MAX_FILES - 1;
    return files.filter((f) => f.name === lang.entry_file || room-- > 0);
  }

  // A button whose call is under way stays in the tab order, so that a press made with the
  // keyboard keeps its place, and reads as disabled.
  function setBusy(btn, busy) {
    if (busy) btn.setAttribute('aria-disabled', 'true');
    else btn.removeAttribute('aria-disabled');
  }

  const isProject = (p) => !!p && typeof p === 'object' && !Array.isArray(p) && validSlug(p.slug);

  function installProjects(ide) {
    const el = ide.el;
    const modal = el.projmodal || null;
    ide.project = null;
    ide.projectKey = null;
    let dirty = false;
    let saveTimer = 0;
    let dirtyFiles = new Set();
    let deletedFiles = new Set();
    let dirtyMeta = { name: false, stdin: false };
    let myTeams = null;
    let projTab = 'mine';
    let newShown = false;
    // Saves go out one after another (a later one never overtakes an earlier one on the server);
    // `outgoing` holds the bodies of those not answered yet.
    let inflight = 0;
    let sendChain = Promise.resolve();
    let lastSend = Promise.resolve();
    const outgoing = new Set();
    let forceLeave = false;
    // The last save failed and nothing has gone out since: the header says so until then.
    let saveFailed = false;
    projectIdes.push(ide);

    const unsent = () => dirtyFiles.size > 0 || deletedFiles.size > 0 || dirtyMeta.stdin || dirtyMeta.name;
    const sameProject = (p) => !!ide.project && ide.project.slug === p.slug;

    // Calls under way, so that a second press does not start the same work again.
    let creating = false;
    let forking = false;
    let opening = null; // { slug, turn } of the newest open
    const deleting = new Set();
    let askDelete = null; // the slug whose Delete waits for its confirmation
    // Each press that replaces the open project takes the next turn; an answer that comes back
    // after a later press has moved past it is not applied.
    let turn = 0;
    ide.takeTurn = () => ++turn;
    ide.isTurn = (t) => t === turn;
    const openingNow = () => (opening && opening.turn === turn ? opening.slug : null);

    const room = () => (ide.room && ide.room.on ? ide.room : null);
    ide.roomOn = () => !!room();
    const stopRoom = () => { if (ide.stopRoom) ide.stopRoom(); };
    const startRoom = () => { if (ide.startRoom) ide.startRoom(); };
    const cancelAutosave = () => {
      clearTimeout(saveTimer);
      saveTimer = 0;
    };

    ide.canEdit = () => {
      const p = ide.project;
      if (!p) return false;
      const r = room();
      if (r) return r.role === 'owner' || r.role === 'editor';
      return !!ide.projectKey || p.my_role === 'owner' || p.my_role === 'editor';
    };

    // -- change tracking

    ide.touchFile = (name) => {
      dirtyFiles.add(name);
      deletedFiles.delete(name);
    };

    ide.dropFile = (name) => {
      deletedFiles.add(name);
      dirtyFiles.delete(name);
    };

    ide.clearDirty = () => {
      dirtyFiles = new Set();
      deletedFiles = new Set();
      dirtyMeta = { name: false, stdin: false };
    };

    const scheduleAutosave = () => {
      if (!settings.autosave) return;
      cancelAutosave();
      saveTimer = setTimeout(() => {
        saveTimer = 0;
        ide.saveProject();
      }, AUTOSAVE_MS);
    };

    ide.markDirty = () => {
      if (!ide.canEdit()) return;
      // While a save is out, a new change turns "saving…" into "unsaved changes".
      if (!dirty || inflight > 0) {
        dirty = true;
        ide.renderProjectHeader();
      }
      scheduleAutosave();
    };

    // For the live room: whether unsaved changes are pending, and a switch answer taken as saved.
    ide.isDirty = () => dirty;
    ide.markSaved = () => {
      dirty = false;
      saveFailed = false;
      cancelAutosave();
      ide.clearDirty();
    };

    ide.stdinChanged = () => {
      if (!ide.project) return;
      dirtyMeta.stdin = true;
      ide.markDirty();
    };

    // Changes made while a save is under way stay tracked for the next one: the sets are taken
    // when the body is made and given back if the call fails. Resolves once every change made so
    // far is answered; only an answer that is a project counts as saved.
    ide.flushSave = () => {
      cancelAutosave();
      if (!ide.canEdit()) return Promise.resolve();
      ide.persist();
      const p = ide.project;
      const live = !!room();
      const sentFiles = dirtyFiles;
      const sentDeleted = deletedFiles;
      const sentMeta = dirtyMeta;
      // A name the server never had (added and removed again since the last sync) is not deleted.
      const known = Array.isArray(p.files) ? new Set(p.files.map((f) => f && f.name)) : null;
      const body = {
        upsert: live ? [] : Array.from(sentFiles).map(ide.findFile).filter(Boolean).map((f) => ({ name: f.name, content: f.content })),
        delete: live ? [] : Array.from(sentDeleted).filter((n) => !ide.findFile(n) && (!known || known.has(n))),
      };
      if (sentMeta.stdin) body.stdin = el.stdin.value;
      if (sentMeta.name) body.name = p.name;
      if (!body.upsert.length && !body.delete.length && !sentMeta.stdin && !sentMeta.name) {
        if (inflight > 0) return lastSend;
        dirty = false;
        saveFailed = false;
        storeRemove(unsavedKey(p.slug));
        ide.renderProjectHeader();
        return Promise.resolve();
      }
      ide.clearDirty();
      dirty = true;
      inflight += 1;
      saveFailed = false;
      outgoing.add(body);
      ide.setProjState('saving', 'saving…');
      const key = ide.projectKey;
      const collabBefore = p.collab_enabled;
      const init = { method: 'PATCH', body: JSON.stringify(body), headers: key ? { 'x-edit-key': key } : {} };
      const answer = sendChain.then(() => apiValue(projectPath(p.slug) + '/files', init)).then((got) => {
        if (!isProject(got)) throw new Error('the server\'s answer is not a project');
        return got;
      });
      sendChain = answer.catch(() => {});
      lastSend = answer.then((got) => {
        inflight -= 1;
        outgoing.delete(body);
        if (!sameProject(p)) return; // another project was opened meanwhile
        // A rename made while this save was out is still to be sent.
        const name = dirtyMeta.name ? ide.project.name : null;
        ide.project = got;
        if (name !== null) got.name = name;
        dirty = unsent() || inflight > 0;
        if (!dirty) storeRemove(unsavedKey(p.slug));
        if (key) ide.rememberProject(got, key);
        ide.renderProjectHeader();
        if (got.collab_enabled !== collabBefore) {
          stopRoom();
          startRoom();
        }
      }, (err) => {
        inflight -= 1;
        outgoing.delete(body);
        if (sameProject(p)) {
          for (const n of sentFiles) if (!deletedFiles.has(n)) dirtyFiles.add(n);
          for (const n of sentDeleted) if (!dirtyFiles.has(n)) deletedFiles.add(n);
          dirtyMeta.stdin = dirtyMeta.stdin || sentMeta.stdin;
          dirtyMeta.name = dirtyMeta.name || sentMeta.name;
          dirty = true;
          ide.keepUnsaved();
        } else {
          writeUnsaved(p.slug, { files: body.upsert, deleted: body.delete, stdin: body.stdin, name: body.name });
        }
        throw err;
      });
      return lastSend;
    };

    // Changes not sent yet or not answered yet (a tab that was only activated is none).
    ide.hasUnsaved = () => !!ide.project && !room() && ide.canEdit() && (unsent() || inflight > 0);

    // What the server may not have of the open project (unsent and still out), kept in this
    // browser; it comes back when this project loads again.
    ide.keepUnsaved = () => {
      if (!ide.hasUnsaved()) return;
      const p = ide.project;
      const names = new Set(dirtyFiles);
      const gone = new Set(deletedFiles);
      let stdin = dirtyMeta.stdin;
      let name = dirtyMeta.name;
      for (const b of outgoing) {
        for (const f of b.upsert) names.add(f.name);
        for (const n of b.delete) gone.add(n);
        stdin = stdin || 'stdin' in b;
        name = name || 'name' in b;
      }
      ide.persist();
      writeUnsaved(p.slug, {
        files: Array.from(names).map(ide.findFile).filter(Boolean).map((f) => ({ name: f.name, content: f.content })),
        deleted: Array.from(gone).filter((n) => !ide.findFile(n)),
        stdin: stdin ? el.stdin.value : undefined,
        name: name ? textOf(p.name) : undefined,
      }, true);
    };

    // Kept changes of a project go back on top of the server's copy, marked unsaved.
    function putBackUnsaved(p) {
      if (!ide.canEdit() || p.collab_enabled) return false;
      const kept = readUnsaved(p.slug);
      if (!kept) return false;
      const ws = ide.ws;
      for (const f of kept.files) {
        const have = ide.findFile(f.name);
        if (have) have.content = f.content;
        else if (ws.files.length < MAX_FILES) ws.files.push({ name: f.name, content: f.content });
        else continue;
        ide.touchFile(f.name);
      }
      for (const n of kept.deleted) {
        if (n === ide.current.entry_file) continue;
        const at = ws.files.findIndex((f) => f.name === n);
        if (at >= 0) ws.files.splice(at, 1);
        ide.dropFile(n);
      }
      if (kept.stdin !== undefined) {
        ws.stdin = kept.stdin;
        dirtyMeta.stdin = true;
      }
      if (kept.name !== undefined && kept.name !== p.name) {
        p.name = kept.name;
        dirtyMeta.name = true;
      }
      if (!unsent()) return false;
      dirty = true;
      return true;
    }

    // Before another project takes this one's place, its unsaved changes are saved. When that
    // fails the user is told and stays; "Leave anyway" goes on with the changes kept here.
    ide.saveBeforeLeaving = async (proceed) => {
      if (forceLeave) {
        forceLeave = false;
        ide.keepUnsaved();
        return true;
      }
      for (let round = 0; ide.hasUnsaved() && round < 8; round++) {
        try {
          await ide.flushSave();
        } catch (err) {
          saveFailed = true;
          ide.renderProjectHeader();
          toast('Save failed: ' + errText(err) + '. The changes stay in this browser',
            proceed ? { label: 'Leave anyway', run: () => { forceLeave = true; proceed(); } } : undefined);
          return false;
        }
      }
      ide.keepUnsaved();
      return true;
    };

    window.addEventListener('beforeunload', (e) => {
      if (!ide.hasUnsaved()) return;
      ide.keepUnsaved();
      if (leaveAsked) return;
      e.preventDefault();
      e.returnValue = '';
    });
    window.addEventListener('pagehide', () => ide.keepUnsaved());

    ide.saveProject = async (name) => {
      cancelAutosave();
      if (!ide.project) {
        if (creating) return;
        if (ide.signInToSave()) return;
        ide.openProjModal(true);
        return;
      }
      if (!ide.canEdit()) {
        toast('View only: fork it to save changes');
        return;
      }
      if (typeof name === 'string' && name !== ide.project.name) {
        ide.project.name = name;
        dirtyMeta.name = true;
      }
      try {
        await ide.flushSave();
      } catch (err) {
        saveFailed = true;
        ide.renderProjectHeader();
        toast('Save failed: ' + errText(err));
      }
    };

    ide.signInToSave = () => {
      if (ide.user) return false;
      if (native) {
        toast('Saving projects is a web feature: open ' + WEB_HOST);
        return true;
      }
      ide.persist();
      // What the user asked to save is what they find after signing in, whatever the autosave setting.
      if (!ide.project) {
        saveWorkspace(ide.current, ide.ws);
        try { sessionStorage.setItem(SIGN_IN_TO_SAVE, ide.current.id); } catch (_) { /* disabled: no note */ }
      }
      leavePage(loginAddress());
      return true;
    };

    // -- opening, creating, forking, deleting, leaving

    // `late` is the toast when the user has moved on since the press: the new project is then
    // only kept in the owned list, since the workspace shown is no longer the one it was made of.
    function adopt(made, mine, message, late) {
      const p = made && made.project;
      if (!isProject(p)) throw new Error('the server sent no project');
      const key = typeof made.edit_key === 'string' && made.edit_key ? made.edit_key : null;
      if (!ide.isTurn(mine)) {
        ide.rememberProject(p, key);
        if (modal && !modal.hidden) ide.renderProjList(newShown);
        toast(late(p));
        return;
      }
      // The room of the project left behind would go on taking this copy's typing.
      stopRoom();
      ide.project = p;
      ide.projectKey = key;
      dirty = false;
      saveFailed = false;
      cancelAutosave();
      ide.clearDirty();
      ide.rememberProject(p, ide.projectKey);
      replaceAddress(ideAddress(p.slug));
      ide.renderProjectHeader();
      ide.renderExplorer();
      toast(message(p));
    }

    const workspaceFiles = () => ide.ws.files.map((f) => ({ name: f.name, content: f.content }));

    const KEPT = ': open it from Projects';

    ide.createProject = async (name, team) => {
      if (creating) return;
      if (ide.signInToSave()) return;
      creating = true;
      ide.renderProjectHeader();
      try {
        // The project left behind keeps its unsaved changes: saved first, or the user says so.
        if (!(await ide.saveBeforeLeaving(() => ide.createProject(name, team)))) return;
        ide.persist();
        const body = {
          name: name || (ide.project && ide.project.name) || 'Untitled',
          language: ide.current.id, files: workspaceFiles(), stdin: el.stdin.value,
        };
        if (team) body.team = team;
        const mine = ide.takeTurn();
        const made = await api('/projects', { method: 'POST', body: JSON.stringify(body) });
        creating = false;
        adopt(made, mine, (p) => (p.team && p.team.name ? 'Saved to ' + p.team.name + ': ' + p.name : 'Saved as ' + p.name),
          (p) => 'Saved as ' + p.name + KEPT);
      } catch (err) {
        toast('Could not save: ' + errText(err));
      } finally {
        creating = false;
        ide.renderProjectHeader();
      }
    };


    ide.forkProject = async () => {
      if (!ide.project || forking) return;
      if (ide.signInToSave()) return;
      const mine = ide.takeTurn();
      forking = true;
      ide.renderProjectHeader();
      try {
        const made = await api(projectPath(ide.project.slug) + '/fork', { method: 'POST' });
        const edits = { files: dirtyFiles, deleted: deletedFiles, stdin: dirtyMeta.stdin };
        forking = false;
        adopt(made, mine, () => 'Forked: you can edit this copy', (p) => 'Forked as ' + p.name + KEPT);
        if (ide.isTurn(mine)) carryEdits(edits);
      } catch (err) {
        toast('Fork failed: ' + errText(err));
      } finally {
        forking = false;
        ide.renderProjectHeader();
      }
    };

    // Edits made to a view-only project before it was forked go to the fork.
    function carryEdits(edits) {
      for (const n of edits.files) if (ide.findFile(n)) ide.touchFile(n);
      for (const n of edits.deleted) if (!ide.findFile(n)) ide.dropFile(n);
      dirtyMeta.stdin = edits.stdin;
      if (!unsent()) return;
      dirty = true;
      ide.saveProject();
    }

    function closeProject() {
      ide.project = null;
      ide.projectKey = null;
      dirty = false;
      saveFailed = false;
      cancelAutosave();
    }

    // Called once the user has confirmed it in the dialog.
    ide.deleteProject = async (slug) => {
      if (deleting.has(slug)) return;
      const key = ide.keyFor(slug);
      if (!key) {
        ide.forgetProject(slug);
        ide.renderProjList(newShown);
        return;
      }
      deleting.add(slug);
      syncRows();
      let failed = null;
      try {
        await api(projectPath(slug), { method: 'DELETE', headers: { 'x-edit-key': key } });
      } catch (err) {
        if (!err || err.status !== 404) failed = err;
      }
      deleting.delete(slug);
      if (failed) {
        syncRows();
        toast('Delete failed: ' + errText(failed));
        return;
      }
      ide.forgetProject(slug);
      storeRemove(unsavedKey(slug));
      if (ide.project && ide.project.slug === slug) {
        stopRoom();
        closeProject();
        replaceAddress('/ide');
        ide.renderProjectHeader();
      }
      ide.renderProjList(newShown);
      toast('Project deleted');
    };

    ide.loadProject = (p, key) => {
      ide.persist();
      stopRoom();
      ide.disposeModels();
      const lang = hasKey(byId, p.language) ? byId[p.language] : ide.current;
      ide.current = lang;
      ide.project = p;
      ide.projectKey = key || null;
      dirty = false;
      saveFailed = false;
      cancelAutosave();
      ide.clearDirty();
      ide.ws = { files: projectFiles(p, lang), active: lang.entry_file, stdin: textOf(p.stdin), folders: [], collapsed: [] };
      const back = putBackUnsaved(p);
      el.stdin.value = ide.ws.stdin;
      ide.showLang(lang);
      if (ide.editor) ide.editor.setModel(ide.modelFor(ide.findFile(lang.entry_file)));
      ide.renderTabs();
      ide.renderProjectHeader();
      if (el.welcome && !el.welcome.hidden) ide.setWelcome(false);
      ide.restartLsp();
      startRoom();
      if (back) {
        scheduleAutosave();
        toast('Your unsaved changes to ' + textOf(p.name) + ' are back');
      }
    };

    // A second press on the project being opened adds nothing; another open, or any other press
    // that replaces the project, makes this one's answer late, and a late answer is dropped.
    ide.openProject = async (slug) => {
      if (openingNow() === slug) return;
      const mine = ide.takeTurn();
      opening = { slug, turn: mine };
      ide.renderProjectHeader();
      syncRows();
      const settle = () => {
        opening = null;
        ide.renderProjectHeader();
        syncRows();
      };
      if (!(await ide.saveBeforeLeaving(() => ide.openProject(slug)))) {
        if (ide.isTurn(mine)) settle();
        return;
      }
      if (!ide.isTurn(mine)) return;
      let p;
      try {
        p = await api(projectPath(slug));
        if (!isProject(p)) throw new Error('the server sent no project');
      } catch (err) {
        if (err && err.status === 404) {
          ide.forgetProject(slug);
          if (modal && !modal.hidden) ide.renderProjList(newShown);
        }
        if (!ide.isTurn(mine)) return;
        settle();
        toast('Could not open: ' + errText(err));
        return;
      }
      if (!ide.isTurn(mine)) return;
      opening = null;
      const key = ide.keyFor(p.slug);
      ide.loadProject(p, key);
      if (!key) ide.rememberViewed(p);
      replaceAddress(ideAddress(p.slug));
      ide.closeProjModal();
    };

    ide.leaveProject = () => {
      ide.takeTurn();
      const pending = ide.hasUnsaved();
      stopRoom();
      if (!ide.project) return;
      // What is not saved yet still goes to the project being left.
      if (pending) {
        const name = textOf(ide.project.name);
        ide.flushSave().catch((err) => toast('Could not save ' + name + ': ' + errText(err) + '. The changes stay in this browser'));
      }
      closeProject();
      if (location.pathname.startsWith('/ide/')) replaceAddress('/ide');
      ide.renderProjectHeader();
    };

    // At start-up: a project the page carries becomes the open one.
    ide.bootProject = () => {
      const node = document.getElementById('quarn-project');
      if (!node) return;
      let p = null;
      try { p = JSON.parse(node.textContent); } catch (_) { p = null; }
      if (!isProject(p) || !hasKey(byId, p.language)) return;
      const lang = byId[p.language];
      ide.current = lang;
      ide.active = lang;
      ide.project = p;
      ide.projectKey = ide.keyFor(p.slug);
      ide.rememberViewed(p);
      ide.ws = { files: projectFiles(p, lang), active: lang.entry_file, stdin: textOf(p.stdin), folders: [], collapsed: [] };
      if (putBackUnsaved(p)) {
        scheduleAutosave();
        toast('Your unsaved changes to ' + textOf(p.name) + ' are back');
      }
    };

    // -- remembered lists, per account

    const readList = (name) => {
      const v = storeJson(scoped(name), []);
      return Array.isArray(v) ? v.filter((e) => e && typeof e === 'object' && validSlug(e.slug)) : [];
    };
    const writeList = (name, list) => storeSet(scoped(name), JSON.stringify(list));

    ide.myProjects = () => readList('projects');
    ide.viewedProjects = () => readList('viewed');
    ide.keyFor = (slug) => {
      const e = ide.myProjects().find((x) => x.slug === slug);
      return e && typeof e.key === 'string' && e.key ? e.key : null;
    };

    ide.rememberProject = (p, key) => {
      const entry = { slug: p.slug, name: p.name, language: p.language, key: key || null, updated_at: p.updated_at };
      if (p.team && p.team.name) entry.team = p.team.name;
      writeList('projects', [entry].concat(ide.myProjects().filter((e) => e.slug !== p.slug)).slice(0, OWNED_MAX));
    };

    ide.rememberViewed = (p) => {
      if (ide.keyFor(p.slug)) return;
      const entry = { slug: p.slug, name: p.name, language: p.language, key: null, updated_at: p.updated_at };
      writeList('viewed', [entry].concat(ide.viewedProjects().filter((e) => e.slug !== p.slug)).slice(0, VIEWED_MAX));
    };

    ide.forgetProject = (slug) => writeList('projects', ide.myProjects().filter((e) => e.slug !== slug));
    ide.forgetViewed = (slug) => writeList('viewed', ide.viewedProjects().filter((e) => e.slug !== slug));

    // -- the project header

    ide.setProjState = (kind, label) => {
      if (!el.projstate) return;
      el.projstate.textContent = label;
      el.projstate.className = 'proj-state ' + (kind || '');
    };

    function headerState() {
      const p = ide.project;
      if (openingNow()) return ['saving', 'opening…'];
      if (creating) return ['saving', 'saving…'];
      if (forking) return ['saving', 'forking…'];
      if (!p) return ['', 'not saved'];
      const r = room();
      if (r) {
        const here = r.others > 0 ? ' · ' + r.others + ' here' : '';
        if (r.role === 'viewer') return ['readonly', 'live · view only' + here];
        if (r.role) return [dirty ? 'dirty' : 'saved', 'live · ' + r.role + here];
        return ['saving', 'connecting…'];
      }
      if (!ide.canEdit()) return ['readonly', 'view only · fork to edit'];
      if (dirty) {
        if (inflight > 0 && !unsent()) return ['saving', 'saving…'];
        return ['dirty', saveFailed && inflight === 0 ? 'save failed' : 'unsaved changes'];
      }
      return ['saved', 'saved'];
    }

    ide.renderProjectHeader = () => {
      const p = ide.project;
      const editable = ide.canEdit();
      if (el.projname && el.projname.isConnected) {
        el.projname.textContent = p ? textOf(p.name) : 'Untitled';
        el.projname.title = p ? 'Rename project' : 'Save to name this project';
      }
      const [kind, label] = headerState();
      ide.setProjState(kind, label);
      // Busy buttons stay focusable (aria-disabled), so a press by keyboard keeps its place.
      if (el.save) {
        const busy = creating && !p;
        el.save.hidden = !!p && (!editable || !!room());
        el.save.textContent = busy ? 'Saving…' : p ? 'Save' : ide.user ? 'Save as project' : 'Sign in to save';
        setBusy(el.save, busy);
      }
      if (el.fork) {
        el.fork.hidden = !(p && !editable);
        el.fork.textContent = forking ? 'Forking…' : ide.user ? 'Fork' : 'Sign in to fork';
        setBusy(el.fork, forking);
      }
      if (el.projnew) el.projnew.hidden = !ide.user;
      if (ide.renderCollab) ide.renderCollab();
      ide.renderWelcome();
    };

    // Renaming from the header: the button becomes a text box until Enter, Escape or leaving it.
    function startRenameProject() {
      if (!ide.project) {
        if (!ide.signInToSave()) ide.openProjModal(true);
        return;
      }
      if (!ide.canEdit()) {
        toast('View only: fork it to rename');
        return;
      }
      const btn = el.projname;
      let done = false;
      const input = h('input', {
        class: 'inp', type: 'text', maxlength: String(PROJECT_NAME_MAX), 'aria-label': 'Project name',
        spellcheck: 'false', autocomplete: 'off',
      });
      input.value = textOf(ide.project.name);
      // Ended by a key, the focus stays on the name; leaving the box leaves it where it went.
      const finish = (commit, byKey) => {
        if (done) return;
        done = true;
        const name = input.value.trim();
        input.replaceWith(btn);
        if (byKey) btn.focus();
        // The typed name shows at once, not only once the save that carries it is answered.
        if (commit && name && ide.project && name !== ide.project.name) ide.saveProject(name);
        ide.renderProjectHeader();
      };
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(true, true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(false, true);
        }
      });
      input.addEventListener('blur', () => finish(true, false));
      btn.replaceWith(input);
      input.focus();
      input.select();
    }

    if (el.projname) el.projname.addEventListener('click', startRenameProject);
    if (el.save) el.save.addEventListener('click', () => ide.saveProject());
    if (el.fork) el.fork.addEventListener('click', () => ide.forkProject());

    // -- the project dialog

    const ptabs = modal ? Array.from(modal.querySelectorAll('.projtabs [role="tab"][data-ptab]')) : [];

    ide.loadTeams = async () => {
      if (myTeams) return myTeams;
      if (!ide.user) return [];
      try {
        const list = await api('/teams/mine');
        myTeams = Array.isArray(list) ? list.filter((t) => t && typeof t.slug === 'string') : [];
      } catch (_) {
        myTeams = [];
      }
      return myTeams;
    };

    const projFocus = modal ? modalFocus(modal) : null;

    ide.openProjModal = (showNew) => {
      if (!modal) return;
      if (modal.hidden) projFocus.opened();
      if (el.projsearch) el.projsearch.value = '';
      askDelete = null;
      modal.hidden = false;
      ide.renderProjList(!!showNew);
      if (!showNew && el.projsearch) el.projsearch.focus();
    };

    ide.closeProjModal = () => {
      if (modal) modal.hidden = true;
    };

    function newProjectRow() {
      const p = ide.project;
      const owned = !!p && (!!ide.projectKey || p.my_role === 'owner');
      const input = h('input', {
        class: 'inp', type: 'text', placeholder: 'Project name', maxlength: String(PROJECT_NAME_MAX),
        'aria-label': 'Project name', spellcheck: 'false', autocomplete: 'off',
      });
      input.value = owned ? textOf(p.name) + ' copy' : ide.current.name + ' project';
      const team = h('select', { class: 'sel', 'aria-label': 'Team', hidden: '' }, h('option', { value: '' }, 'Just me'));
      const create = () => {
        if (creating) return;
        const name = input.value.trim();
        if (!name) {
          input.focus();
          return;
        }
        ide.closeProjModal();
        ide.createProject(name, team.value || null);
      };
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          create();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          ide.renderProjList(false);
        }
      });
      const createBtn = h('button', { class: 'btn pri', type: 'button', onclick: create }, creating ? 'Saving…' : 'Create');
      setBusy(createBtn, creating);
      const row = [input, team, createBtn,
        h('button', { class: 'btn ghost', type: 'button', onclick: () => ide.renderProjList(false) }, 'Cancel')];
      ide.loadTeams().then((teams) => {
        if (!teams.length || !team.isConnected) return;
        for (const t of teams) team.append(h('option', { value: t.slug }, 'Team: ' + textOf(t.name)));
        team.hidden = false;
      });
      return { row, input };
    }

    function emptyBlock(title, text, action) {
      return h('div', { class: 'empty' }, h('b', null, title), h('p', null, text), action || null);
    }

    function projectRow(e) {
      const lang = hasKey(byId, e.language) ? byId[e.language].name : textOf(e.language);
      let meta = lang + ' · ' + e.slug;
      if (day(e.updated_at)) meta += ' · ' + day(e.updated_at);
      if (e.team) meta += ' · team ' + textOf(e.team);
      if (!e.key) meta += ' · view only';
      const on = !!ide.project && ide.project.slug === e.slug;
      const link = () => {
        const addr = publicLink(e.slug);
        copyText(addr).then(() => toast('Link copied'), () => toast(addr));
      };
      // A keyless row leaves the list it is shown in.
      const remove = () => {
        if (projTab === 'viewed') ide.forgetViewed(e.slug);
        else ide.forgetProject(e.slug);
        ide.renderProjList(newShown);
      };
      const name = h('div', { class: 'nm' }, textOf(e.name), h('small', null, meta));
      let row;
      // Deleting removes the project on the server for good, so the row asks first; the focus
      // waits on Cancel, and Escape there cancels only the question.
      const redraw = (focusOn) => {
        const was = document.activeElement;
        const ring = !!was && row.contains(was) && was.matches(':focus-visible');
        const next = projectRow(e);
        row.replaceWith(next);
        const target = next.querySelector('[data-act="' + focusOn + '"]');
        if (target) target.focus({ focusVisible: ring });
      };
      const ask = () => {
        if (deleting.has(e.slug)) return;
        askDelete = e.slug;
        redraw('cancel');
      };
      const cancel = () => {
        askDelete = null;
        redraw('delete');
      };
      const confirm = () => {
        askDelete = null;
        redraw('delete');
        ide.deleteProject(e.slug);
      };
      if (e.key && askDelete === e.slug) {
        row = h('div', { class: on ? 'prow ask on' : 'prow ask', 'data-slug': e.slug }, name,
          h('span', { class: 'q' }, 'Delete it on the server? This cannot be undone.'),
          h('button', { class: 'btn danger', type: 'button', 'data-act': 'confirm', onclick: confirm }, 'Delete'),
          h('button', { class: 'btn', type: 'button', 'data-act': 'cancel', onclick: cancel }, 'Cancel'));
        row.addEventListener('keydown', (ev) => {
          if (ev.key !== 'Escape') return;
          ev.preventDefault();
          ev.stopPropagation();
          cancel();
        });
        return row;
      }
      row = h('div', { class: on ? 'prow on' : 'prow', 'data-slug': e.slug }, name,
        h('button', { class: 'btn', type: 'button', 'data-act': 'open', onclick: () => ide.openProject(e.slug) }, 'Open'),
        h('button', { class: 'btn ghost', type: 'button', title: 'Copy link', onclick: link }, 'Link'),
        e.key
          ? h('button', { class: 'btn ghost', type: 'button', title: 'Delete project', 'data-act': 'delete', onclick: ask }, 'Delete')
          : h('button', { class: 'btn ghost', type: 'button', title: 'Remove from this list', onclick: remove }, 'Remove'));
      syncRow(row, e.slug);
      return row;
    }

    // The Open and Delete buttons of a row tell whether their call is under way.
    function syncRow(row, slug) {
      const open = row.querySelector('[data-act="open"]');
      if (open) {
        const busy = openingNow() === slug;
        open.textContent = busy ? 'Opening…' : 'Open';
        setBusy(open, busy);
      }
      const del = row.querySelector('[data-act="delete"]');
      if (del) {
        const busy = deleting.has(slug);
        del.textContent = busy ? 'Deleting…' : 'Delete';
        setBusy(del, busy);
      }
    }

    function syncRows() {
      if (!el.projlist) return;
      for (const row of el.projlist.querySelectorAll('.prow[data-slug]')) syncRow(row, row.dataset.slug);
    }

    ide.renderProjList = (showNew) => {
      if (!modal) return;
      newShown = !!showNew;
      for (const t of ptabs) t.setAttribute('aria-selected', t.dataset.ptab === projTab ? 'true' : 'false');
      const source = projTab === 'viewed' ? ide.viewedProjects() : ide.myProjects();

      let langFilter = '';
      if (el.projlang) {
        const before = el.projlang.value;
        const ids = Array.from(new Set(source.map((e) => textOf(e.language)))).sort(byCodes);
        el.projlang.replaceChildren(h('option', { value: '' }, 'All languages'),
          ...ids.map((id) => h('option', { value: id }, hasKey(byId, id) ? byId[id].name : id)));
        el.projlang.value = ids.includes(before) ? before : '';
        langFilter = el.projlang.value;
      }
      const q = el.projsearch ? el.projsearch.value.trim().toLowerCase() : '';
      const shown = source.filter((e) => (!langFilter || textOf(e.language) === langFilter) &&
        (!q || textOf(e.name).toLowerCase().includes(q) || e.slug.toLowerCase().includes(q)));
      if (el.projsort && el.projsort.value === 'name') shown.sort((a, b) => textOf(a.name).localeCompare(textOf(b.name)));
      else shown.sort((a, b) => byCodes(textOf(b.updated_at), textOf(a.updated_at)));

      if (el.projcount) {
        const n = shown.length;
        el.projcount.textContent = n + (n === 1 ? ' project' : ' projects') + (n < source.length ? ' of ' + source.length : '');
      }

      let focus = null;
      if (el.projnewrow) {
        el.projnewrow.replaceChildren();
        if (newShown) {
          const made = newProjectRow();
          el.projnewrow.append(...made.row);
          focus = made.input;
        }
      }

      const list = el.projlist;
      if (list) {
        if (shown.length) list.replaceChildren(...shown.map(projectRow));
        else if (source.length) list.replaceChildren(emptyBlock('No matches', 'Try another search or clear the language filter.'));
        else if (projTab === 'viewed') list.replaceChildren(emptyBlock('Nothing viewed yet', 'Projects you open from someone else\'s link show up here.'));
        else {
          list.replaceChildren(emptyBlock('No projects yet',
            'Save the workspace you are editing and it appears here. Projects are saved on the server; the edit key stays in this browser.',
            newShown ? null : h('button', { class: 'btn', type: 'button', onclick: () => ide.renderProjList(true) }, 'Create a project from this workspace')));
        }
      }
      if (focus) {
        focus.focus();
        focus.select();
      } else if (!modal.hidden && !modal.contains(document.activeElement) && el.projsearch) {
        // The focused control was drawn away (a deleted row): it stays inside the dialog.
        el.projsearch.focus();
      }
    };

    if (modal) {
      for (const t of ptabs) {
        t.addEventListener('click', () => {
          projTab = t.dataset.ptab === 'viewed' ? 'viewed' : 'mine';
          ide.renderProjList(false);
        });
      }
      if (el.projsearch) el.projsearch.addEventListener('input', () => ide.renderProjList(newShown));
      if (el.projlang) el.projlang.addEventListener('change', () => ide.renderProjList(newShown));
      if (el.projsort) el.projsort.addEventListener('change', () => ide.renderProjList(newShown));
      if (el.projnew) el.projnew.addEventListener('click', () => ide.renderProjList(true));
      for (const r of ['projclose', 'projclose2']) if (el[r]) el[r].addEventListener('click', () => ide.closeProjModal());
      modal.addEventListener('mousedown', (e) => {
        if (e.target !== modal) return;
        // The press would otherwise take the focus that closing gives back to the opener.
        e.preventDefault();
        ide.closeProjModal();
      });
    }

    // -- the welcome's recent list

    let recentSeq = 0;
    ide.renderRecent = async () => {
      const box = el['welcome-recent'];
      if (!box) return;
      const seq = ++recentSeq;
      let items;
      if (ide.user) {
        let mine = [];
        try {
          const got = await api('/projects/mine');
          mine = Array.isArray(got) ? got : [];
        } catch (_) {
          mine = [];
        }
        if (seq !== recentSeq) return;
        items = mine.filter((e) => e && validSlug(e.slug)).map((e) => ({
          slug: e.slug, name: e.name, language: e.language, updated_at: e.updated_at,
          note: e.team ? 'team ' + textOf(e.team) : textOf(e.role),
        }));
      } else {
        items = ide.myProjects().map((e) => Object.assign({}, e, { note: e.key ? 'yours' : 'viewed' }))
          .concat(ide.viewedProjects().map((e) => Object.assign({}, e, { note: 'viewed' })));
      }
      items.sort((a, b) => byCodes(textOf(b.updated_at), textOf(a.updated_at)));
      if (!items.length) {
        box.replaceChildren(h('p', { class: 'hint' }, 'No projects yet. Save the workspace to get a link you can share.'));
        return;
      }
      box.replaceChildren(...items.slice(0, RECENT_MAX).map((e) => {
        const lang = hasKey(byId, e.language) ? byId[e.language].name : textOf(e.language);
        const line = lang + ' · ' + e.note + (day(e.updated_at) ? ' · ' + day(e.updated_at) : '');
        return h('button', {
          type: 'button', 'data-slug': e.slug,
          onclick: () => {
            ide.setWelcome(false);
            ide.openProject(e.slug);
          },
        }, textOf(e.name), h('span', null, line));
      }));
    };

    // -- share links

    const sharePayload = () => ({
      v: 1, language: ide.current.id, files: workspaceFiles(), stdin: el.stdin.value,
      folders: Array.isArray(ide.ws.folders) ? ide.ws.folders.slice() : [],
    });

    // A link the share action put into the address bar describes the workspace as it was then:
    // once the workspace changes, it leaves the address, so a reload cannot bring it back over
    // what was typed since.
    let linkShown = null;
    const persistWorkspace = ide.persist;
    ide.persist = () => {
      persistWorkspace();
      if (!linkShown) return;
      if (location.hash !== linkShown.hash) linkShown = null;
      else if (ide.project || JSON.stringify(sharePayload()) !== linkShown.text) {
        linkShown = null;
        replaceAddress(location.pathname + location.search);
      }
    };

    ide.share = async () => {
      ide.persist();
      if (ide.project) {
        const addr = publicLink(ide.project.slug);
        copyText(addr).then(() => toast('Project link copied'), () => toast(addr));
        return;
      }
      const payload = sharePayload();
      const text = JSON.stringify(payload);
      const size = new TextEncoder().encode(text).length;
      const token = await encodeShare(payload);
      const addr = location.origin + '/ide#share=' + token;
      // A payload above what a link may carry is refused like a long address.
      if (addr.length > SHARE_ADDRESS_MAX || size > SHARE_PAYLOAD_MAX) {
        toast('Too much code for a link (' + Math.round(Math.max(addr.length, size) / 1024) + ' KB)');
        return;
      }
      const k = Math.round(addr.length / 1024);
      try {
        await copyText(addr);
        toast('Share link copied (' + k + ' KB)');
      } catch (_) {
        replaceAddress('#share=' + token);
        linkShown = { hash: '#share=' + token, text };
        toast('Link is in the address bar');
      }
    };

    // Shows `ws` as the workspace of `lang`, leaving any open project.
    function showWorkspace(lang, ws) {
      ide.leaveProject();
      ide.persist();
      ide.disposeModels();
      ide.current = lang;
      ide.ws = ws;
      el.stdin.value = ws.stdin;
      ide.showLang(lang);
      if (ide.editor) ide.editor.setModel(ide.modelFor(ide.findFile(ws.active) || ide.findFile(lang.entry_file)));
      ide.renderTabs();
      ide.persist();
      ide.restartLsp();
    }

    // Brings back the draft kept aside for `lang`; the one shown until now takes its place there,
    // so neither is lost. Both are stored whatever the autosave setting: the user asked for this.
    ide.swapKeptDraft = (lang) => {
      const kept = acceptWorkspace(storeJson(keptKey(lang.id), null), lang);
      if (!kept) return;
      ide.persist();
      const shown = lang === ide.current && !ide.project ? ide.ws : loadWorkspace(lang);
      storeSet(keptKey(lang.id), JSON.stringify(shown));
      showWorkspace(lang, kept);
      saveWorkspace(lang, kept);
      toast('Your earlier ' + lang.name + ' draft is back');
    };

    // True once the payload is the workspace.
    ide.loadShared = (payload) => {
      const ok = payload && typeof payload === 'object' && !Array.isArray(payload);
      const lang = ok && hasKey(byId, payload.language) ? byId[payload.language] : null;
      const kept = lang ? allowedFiles(payload.files).slice(0, MAX_FILES) : [];
      if (!lang || !kept.some((f) => f.name === lang.entry_file)) {
        toast('That share link is not valid');
        return false;
      }
      const ws = {
        files: kept, active: lang.entry_file, stdin: textOf(payload.stdin),
        folders: Array.isArray(payload.folders) ? payload.folders.filter(validName) : [], collapsed: [],
      };
      // The user's own draft of that language, which the link replaces, is kept aside: the one in
      // memory when it is the workspace shown (a project's files are the project's), else the stored one.
      ide.persist();
      const replaced = lang === ide.current ? (ide.project ? null : acceptWorkspace(ide.ws, lang)) : loadWorkspace(lang);
      const keep = !!replaced && !untouchedDraft(replaced, lang) && !sameFiles(replaced, ws);
      if (keep) storeSet(keptKey(lang.id), JSON.stringify(replaced));
      showWorkspace(lang, ws);
      if (keep) toast('Loaded shared ' + lang.name + ' code in place of your draft', { label: 'Undo', run: () => ide.swapKeptDraft(lang) });
      else toast('Loaded shared ' + lang.name + ' code');
      return true;
    };

    Object.assign(ide.actions, {
      projects: () => ide.openProjModal(false),
      github: () => { if (ide.openGhModal) ide.openGhModal(); },
      share: () => ide.share(),
      loadShared: (payload) => ide.loadShared(payload),
    });
  }
