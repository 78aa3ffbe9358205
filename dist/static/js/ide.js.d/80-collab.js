  // ---- collaboration: the live room of a saved project, its controls, peers and dialog ----
  //
  // Website only: the desktop page does not load the client script and carries no collaboration
  // address, so startCollab only draws the project header there and the controls stay hidden.
  // Per instance: collab (the running session or null), collabRole, collabPeers, roster. Shows
  // itself to the projects section as ide.room = { on, role, others } and is driven by it through
  // ide.startRoom / ide.stopRoom / ide.renderCollab. The files section asks ide.inRoom(),
  // ide.roomMayEdit() and goes through ide.roomAdd / roomRemove / roomRename.

  const READ_ONLY_TOAST_MS = 4000;
  const PEER_COLORS = 6;
  const COLLAB_ON_TIP = "Edits are shared with the project's members as you type";
  const FINAL_STATUSES = ['completed', 'failed', 'cancelled', 'timed_out'];

  const initialOf = (name) => {
    const t = String(name || '').trim();
    return t ? Array.from(t)[0].toUpperCase() : '?';
  };

  function installCollab(ide) {
    const el = ide.el;
    const modal = el.collabmodal || null;
    const footDot = el.collab ? el.collab.querySelector('.dot') : null;
    let collab = null;
    let collabRole = null;
    let collabPeers = [];
    let roster = null;
    let lastReadOnlyToast = 0;
    let cursorFrame = 0;
    let cursorHooked = false;

    Object.defineProperty(ide, 'room', {
      configurable: true,
      get: () => (collab ? { on: true, role: collabRole, others: collabPeers.length } : null),
    });
    ide.collabSession = () => collab;
    ide.inRoom = () => !!collab;
    ide.roomMayEdit = () => collabRole === 'owner' || collabRole === 'editor';
    ide.roomAdd = (name, content) => !!collab && collab.addFile(name, content || '');
    ide.roomRemove = (name) => !!collab && collab.removeFile(name);
    ide.roomRename = (from, to) => !!collab && collab.renameFile(from, to);

    const editKeyHeaders = () => (ide.projectKey ? { 'x-edit-key': ide.projectKey } : {});
    const projectPath = () => '/projects/' + encodeURIComponent(ide.project.slug);

    // -- footer status

    ide.setCollabStatus = (state, detail) => {
      const item = el.collab;
      if (!item) return;
      item.hidden = !collab;
      if (footDot) footDot.className = state === 'on' ? 'dot' : state === 'connecting' ? 'dot connecting' : 'dot off';
      let text;
      if (state === 'on') text = 'live' + (collabPeers.length ? ' · ' + collabPeers.length + ' here' : '');
      else if (state === 'connecting') text = 'live · ' + (detail || 'connecting');
      else text = 'live · ' + (detail || 'off');
      if (el['collab-text']) el['collab-text'].textContent = text;
      item.title = state === 'on' ? COLLAB_ON_TIP : detail || '';
    };

    // -- starting and stopping

    ide.startCollab = () => {
      ide.stopCollab();
      const p = ide.project;
      const Q = window.QuarnCollab;
      if (!p || p.collab_enabled !== true || !ide.collabUrl || !Q || !Q.CollabSession || !ide.editor || !monaco) {
        ide.renderProjectHeader();
        return;
      }
      if (!ide.user) {
        ide.setProjState('readonly', 'live project · sign in to join');
        ide.renderCollabControls();
        return;
      }
      hookCursor();
      const s = new Q.CollabSession({
        url: ide.collabUrl, slug: p.slug, monaco, userName: ide.user.name || 'someone',
        on: {
          status: (state, detail, code) => {
            if (collab !== s) return;
            ide.setCollabStatus(state, detail);
            if (state === 'off' && typeof code === 'number' && code >= 4400) {
              ide.stopCollab();
              ide.setProjState('readonly', 'view only · ' + (detail || code));
              if (el.fork) el.fork.hidden = false;
              return;
            }
            ide.renderProjectHeader();
          },
          hello: (msg) => {
            if (collab !== s) return;
            collabRole = typeof msg.role === 'string' ? msg.role : null;
            ide.editor.updateOptions({ readOnly: collabRole === 'viewer' });
            s.setLocal({ role: collabRole, file: ide.ws.active });
            ide.renderProjectHeader();
            ide.renderExplorer();
          },
          files: (names) => {
            if (collab === s) ide.syncFilesFromRoom(names);
          },
          peers: (list) => {
            if (collab !== s) return;
            collabPeers = list;
            ide.setCollabStatus('on');
            ide.renderProjectHeader();
            ide.renderPeers();
            if (modal && !modal.hidden && roster) ide.refreshRoster();
          },
          readOnly: () => {
            if (collab !== s) return;
            const now = Date.now();
            if (now - lastReadOnlyToast < READ_ONLY_TOAST_MS) return;
            lastReadOnlyToast = now;
            toast('View only: you are a viewer on this project');
          },
          saved: () => {
            if (collab !== s || !collabRole || ide.isDirty()) return;
            ide.setProjState('saved', 'live · ' + collabRole + ' · saved');
          },
          runResult: (msg) => {
            if (collab !== s) return;
            const ex = msg.execution;
            if (!ex || typeof ex !== 'object' || Array.isArray(ex)) return;
            // A peer's words become class names and the status line: only a finished record's own.
            if (!FINAL_STATUSES.includes(ex.status) || (ex.verdict != null && !hasKey(VERDICT_LABEL, ex.verdict))) return;
            const by = typeof msg.by === 'string' && msg.by ? msg.by : null;
            const entry = typeof msg.entry === 'string' && msg.entry ? msg.entry : '?';
            ide.renderResult(ex);
            ide.logRun(ex, by || 'someone', entry);
            toast((by || 'Someone') + ' ran ' + entry);
          },
        },
      });
      collab = s;
      collabRole = null;
      collabPeers = [];
      ide.setCollabStatus('connecting');
      s.start();
      ide.renderProjectHeader();
    };

    ide.stopCollab = () => {
      const s = collab;
      if (!s) return;
      collab = null;
      collabRole = null;
      collabPeers = [];
      s.stop();
      if (ide.editor) ide.editor.updateOptions({ readOnly: false });
      ide.setCollabStatus('off');
      ide.renderPeers();
      ide.renderCollabControls();
    };

    ide.startRoom = () => ide.startCollab();
    ide.stopRoom = () => ide.stopCollab();

    // -- the room's files become the workspace's

    const dropModel = (name) => {
      ide.lspClose(name);
      const model = ide.models.get(name);
      if (!model) return;
      ide.models.delete(name);
      model.dispose();
    };

    ide.syncFilesFromRoom = (names) => {
      const s = collab;
      if (!s || !s.synced) return;
      const wanted = names.filter(validName);
      // The editor always shows a file: a room left with none gets its entry file back, empty
      // (kept in this page only for a viewer, who may not add it).
      const entryName = ide.current.entry_file;
      if (!wanted.length && s.addFile(entryName, '')) wanted.push(entryName);
      const want = new Set(wanted);
      let changed = false;
      for (const f of ide.ws.files.slice()) {
        if (want.has(f.name)) continue;
        s.unbind(f.name);
        dropModel(f.name);
        ide.ws.files = ide.ws.files.filter((x) => x !== f);
        changed = true;
      }
      for (const name of wanted) {
        if (ide.findFile(name)) continue;
        const content = s.content(name);
        ide.ws.files.push({ name, content: content === null ? '' : content });
        ide.ensureFolder(dirOf(name));
        changed = true;
      }
      if (!ide.ws.files.length) {
        ide.ws.files.push({ name: entryName, content: '' });
        changed = true;
      }
      for (const name of wanted) {
        const file = ide.findFile(name);
        if (!ide.editor) continue;
        const model = ide.modelFor(file);
        if (s.bind(name, model)) file.content = model.getValue();
      }
      ide.clearDirty();
      if (!ide.findFile(ide.ws.active)) {
        const entry = ide.findFile(ide.current.entry_file) || ide.ws.files[0];
        if (entry) {
          ide.ws.active = entry.name;
          if (ide.editor) ide.editor.setModel(ide.modelFor(entry));
        }
        changed = true;
      }
      if (changed) {
        ide.renderTabs();
        ide.syncActiveLanguage();
      }
      sendCursor();
    };

    function sendCursor() {
      if (!collab || !ide.editor) return;
      collab.updateCursor(ide.ws.active, ide.editor.getSelection());
    }

    // At most once per frame, for the active file.
    function hookCursor() {
      if (cursorHooked || !ide.editor) return;
      cursorHooked = true;
      ide.editor.onDidChangeCursorSelection(() => {
        if (!collab || cursorFrame) return;
        cursorFrame = requestAnimationFrame(() => {
          cursorFrame = 0;
          sendCursor();
        });
      });
    }

    // The files section calls this when a file becomes active.
    ide.roomActivated = (name) => {
      if (!collab) return;
      collab.setLocal({ file: name });
      ide.renderPeers();
      sendCursor();
    };

    ide.broadcastRunResult = (msg) => {
      if (collab) collab.broadcastRunResult(msg);
    };

    // -- who may open the dialog, the top-bar controls and the peers

    ide.collabAccess = () => {
      const p = ide.project;
      if (!p || !ide.user) return null;
      if (p.owner && p.owner.id === ide.user.id) return 'owner';
      if (!p.owner && ide.projectKey) return 'claim';
      if (collab) return collabRole;
      return null;
    };

    ide.renderCollabControls = () => {
      const access = ide.collabAccess();
      const btn = el['collab-btn'];
      if (btn) {
        const on = !!ide.project && ide.project.collab_enabled === true;
        btn.hidden = !access;
        btn.classList.toggle('on', on);
        if (el['collab-label']) el['collab-label'].textContent = on ? 'Live' : 'Collaborate';
        btn.title = access === 'owner' || access === 'claim'
          ? 'Collaborate: share this project live, invite people, manage roles'
          : 'People in this project';
      }
      if (el.rbanner) el.rbanner.hidden = !(collab && collabRole === 'viewer');
    };
    ide.renderCollab = () => ide.renderCollabControls();

    const avatar = (peer, title, small) => h('span', {
      class: 'avatar peer-' + (peer.color % PEER_COLORS) + (small ? ' sm' : ''), title,
    }, initialOf(peer.name));

    ide.renderPeers = () => {
      const top = el.peers;
      const foot = el.filepeers;
      const peers = collab ? collabPeers : [];
      if (top) {
        const seen = new Set();
        const row = [];
        for (const p of peers) {
          if (seen.has(p.name)) continue;
          seen.add(p.name);
          row.push(avatar(p, p.name + ' is here' + (p.file ? ' · in ' + p.file : '')));
        }
        top.replaceChildren(...row);
      }
      if (foot) {
        const here = peers.filter((p) => p.file === ide.ws.active);
        foot.replaceChildren(...(here.length ? [h('span', { class: 'lbl' }, 'in this file')] : []),
          ...here.map((p) => avatar(p, p.name + (p.role === 'viewer' ? ' is viewing ' : ' is editing ') + p.file, true)));
        foot.hidden = !here.length;
      }
    };

    // -- the collaboration dialog

    const collabFocus = modal ? modalFocus(modal) : null;

    ide.openCollabModal = () => {
      const p = ide.project;
      if (!modal || !p) return;
      const access = ide.collabAccess();
      if (!access) {
        if (!ide.user) location.assign('/login?next=' + encodeURIComponent(location.pathname));
        return;
      }
      if (modal.hidden) collabFocus.opened();
      modal.hidden = false;
      const live = p.collab_enabled === true;
      if (el.collabsub) {
        el.collabsub.textContent = access === 'claim'
          ? 'Switch this on to claim the project with your account and share it live.'
          : live ? 'Members edit this project together, live.' : 'Share this project live with people who sign in.';
      }
      const owns = access === 'owner' || access === 'claim';
      if (el.collabswitchrow) el.collabswitchrow.hidden = !owns;
      if (el.collabswitch) {
        el.collabswitch.setAttribute('aria-checked', live ? 'true' : 'false');
        el.collabswitch.disabled = false;
      }
      if (el.collabinvite) el.collabinvite.hidden = !(access === 'owner' && live);
      if (el.collablinkrow) el.collablinkrow.hidden = true;
      if (el.collablink) el.collablink.value = '';
      if (el.collabmembers) el.collabmembers.replaceChildren(h('div', { class: 'empty' }, 'Loading…'));
      if (el.collabinvites) el.collabinvites.replaceChildren();
      if (el.collabfoot) el.collabfoot.textContent = '';
      // The keyboard starts inside the dialog, as in the others.
      if (!modal.contains(document.activeElement)) {
        const first = tabStops(modal)[0];
        if (first) first.focus();
      }
      ide.refreshRoster();
    };

    ide.closeCollabModal = () => {
      if (modal) modal.hidden = true;
    };

    ide.refreshRoster = async () => {
      const p = ide.project;
      if (!p || !el.collabmembers) return;
      let answer;
      try {
        answer = await api(projectPath() + '/members', { headers: editKeyHeaders() });
      } catch (err) {
        const status = err && err.status;
        el.collabmembers.replaceChildren(h('div', { class: 'empty' }, status === 401 || status === 403
          ? 'Only the owner and members can see who is in this project.'
          : 'Could not load members: ' + errText(err)));
        return;
      }
      if (ide.project !== p) return;
      roster = answer && typeof answer === 'object' ? answer : { owner: null, members: [] };
      ide.renderRoster();
    };

    const memberAvatar = (name, url) => {
      const src = webAddress(url);
      return src
        ? h('span', { class: 'avatar' }, h('img', { src, alt: '' }))
        : h('span', { class: 'avatar' }, initialOf(name));
    };

    const present = (name, isMe) => collabPeers.some((x) => x.name === name) || (isMe && !!collab);

    ide.renderRoster = () => {
      const r = roster;
      const list = el.collabmembers;
      if (!r || !list) return;
      const me = ide.user;
      const owner = r.owner && typeof r.owner === 'object' ? r.owner : null;
      const members = Array.isArray(r.members) ? r.members.filter((m) => m && typeof m === 'object') : [];
      const iOwn = r.me === 'owner' || !!(owner && me && owner.id === me.id);
      const live = !!ide.project && ide.project.collab_enabled === true;
      const rows = [];
      const nameCell = (name, isMe, sub) => h('span', { class: 'nm' }, String(name || '') + (isMe ? ' (you)' : ''), h('small', null, sub));
      const dot = (name, isMe) => (present(name, isMe) ? h('span', { class: 'presence', title: 'in the room' }) : null);
      if (owner) {
        const isMe = !!(me && owner.id === me.id);
        rows.push(h('div', { class: 'mem' }, memberAvatar(owner.name, owner.avatar_url), nameCell(owner.name, isMe, 'owner'), dot(owner.name, isMe)));
      }
      for (const m of members) {
        const isMe = !!(me && m.user_id === me.id);
        const name = String(m.name || '');
        const row = h('div', { class: 'mem' }, memberAvatar(name, m.avatar_url), nameCell(name, isMe, iOwn ? '' : String(m.role || '')), dot(name, isMe));
        const memberPath = projectPath() + '/members/' + encodeURIComponent(m.user_id);
        if (iOwn) {
          const choice = h('select', { class: 'sel', 'aria-label': 'Role of ' + name },
            h('option', { value: 'editor' }, 'editor'), h('option', { value: 'viewer' }, 'viewer'));
          choice.value = m.role === 'viewer' ? 'viewer' : 'editor';
          choice.addEventListener('change', async () => {
            const role = choice.value;
            try {
              await api(memberPath, { method: 'PATCH', body: JSON.stringify({ role }) });
              toast(name + ' is now ' + role);
            } catch (err) {
              toast('Could not change role: ' + errText(err));
            }
            ide.refreshRoster();
          });
          const remove = h('button', {
            type: 'button', class: 'btn', title: 'Remove ' + name,
            onclick: async () => {
              try {
                await api(memberPath, { method: 'DELETE' });
                toast('Removed ' + name);
              } catch (err) {
                toast('Could not remove: ' + errText(err));
              }
              ide.refreshRoster();
            },
          }, 'Remove');
          row.append(choice, remove);
        } else if (isMe) {
          row.append(h('button', {
            type: 'button', class: 'btn',
            onclick: async () => {
              const projectName = ide.project ? ide.project.name : '';
              try {
                await api(memberPath, { method: 'DELETE' });
              } catch (err) {
                toast('Could not leave: ' + errText(err));
                return;
              }
              ide.closeCollabModal();
              toast('You left ' + projectName);
              location.assign('/ide');
            },
          }, 'Leave'));
        }
        rows.push(row);
      }
      if (!members.length) {
        rows.push(h('div', { class: 'empty' }, live
          ? 'Nobody has joined yet. Create an invite link above.'
          : 'Switch live editing on, then invite people with a link.'));
      }
      list.replaceChildren(...rows);
      if (el.collabfoot) {
        const max = r.max_members;
        el.collabfoot.textContent = members.length + ' of ' + max + ' member' + (max === 1 ? '' : 's');
      }
      if (iOwn && live) loadInvites();
      else if (el.collabinvites) el.collabinvites.replaceChildren();
    };

    async function loadInvites() {
      let list = [];
      try {
        const answer = await api(projectPath() + '/invites');
        if (Array.isArray(answer)) list = answer;
      } catch (_) {
        list = [];
      }
      ide.renderInvites(list);
    }

    ide.renderInvites = (list) => {
      const box = el.collabinvites;
      if (!box) return;
      box.replaceChildren(...list.filter((i) => i && typeof i === 'object').map((inv) => h('div', { class: 'inv' },
        h('span', { class: 'nm' }, String(inv.role || '') + ' link',
          h('small', null, 'expires ' + String(inv.expires_at || '').slice(0, 10))),
        h('button', {
          type: 'button', class: 'btn',
          onclick: async () => {
            try {
              await api(projectPath() + '/invites/' + encodeURIComponent(inv.id), { method: 'DELETE' });
              toast('Link revoked');
            } catch (err) {
              toast('Could not revoke: ' + errText(err));
            }
            ide.refreshRoster();
          },
        }, 'Revoke'))));
    };

    async function createInvite() {
      if (!ide.project) return;
      const role = el.collabinviterole ? el.collabinviterole.value : 'editor';
      let answer;
      try {
        answer = await api(projectPath() + '/invites', { method: 'POST', body: JSON.stringify({ role }) });
      } catch (err) {
        toast('Could not create a link: ' + errText(err));
        return;
      }
      const url = webAddress(answer && answer.url);
      if (el.collablink) el.collablink.value = url || '';
      if (el.collablinkrow) el.collablinkrow.hidden = !url;
      toast('Invite link created: ' + ((answer && answer.role) || role) + ', valid 7 days');
      ide.refreshRoster();
    }

    function copyInvite() {
      const text = el.collablink ? el.collablink.value : '';
      const clip = navigator.clipboard;
      if (!text) return;
      if (!clip || !clip.writeText) {
        toast('Select the link and copy it');
        return;
      }
      clip.writeText(text).then(() => toast('Invite link copied'), () => toast('Select the link and copy it'));
    }

    ide.setCollabEnabled = async (enabled) => {
      const sw = el.collabswitch;
      if (!ide.project) return;
      if (sw) sw.disabled = true;
      let answer;
      try {
        answer = await api(projectPath() + '/collab', {
          method: 'PUT', body: JSON.stringify({ enabled: !!enabled }), headers: editKeyHeaders(),
        });
        if (!isProject(answer)) throw new Error('the server sent no project');
      } catch (err) {
        if (sw) {
          sw.setAttribute('aria-checked', ide.project && ide.project.collab_enabled === true ? 'true' : 'false');
          sw.disabled = false;
        }
        toast('Could not switch: ' + errText(err));
        return;
      }
      ide.project = answer;
      ide.markSaved();
      if (ide.projectKey) ide.rememberProject(answer, ide.projectKey);
      toast(answer.collab_enabled ? 'Live editing is on' : 'Live editing is off');
      if (answer.collab_enabled) ide.startCollab();
      else {
        ide.stopCollab();
        ide.loadProject(answer, ide.projectKey);
      }
      if (sw) sw.disabled = false;
      ide.openCollabModal();
    };

    // -- wiring

    if (el['collab-btn']) el['collab-btn'].addEventListener('click', () => ide.openCollabModal());
    if (modal) {
      for (const role of ['collabclose', 'collabclose2']) {
        if (el[role]) el[role].addEventListener('click', () => ide.closeCollabModal());
      }
      modal.addEventListener('mousedown', (e) => {
        if (e.target !== modal) return;
        // The press would otherwise take the focus that closing gives back to the opener.
        e.preventDefault();
        ide.closeCollabModal();
      });
    }
    if (el.collabswitch) {
      el.collabswitch.addEventListener('click', () => {
        if (el.collabswitch.disabled) return;
        const on = el.collabswitch.getAttribute('aria-checked') !== 'true';
        el.collabswitch.setAttribute('aria-checked', on ? 'true' : 'false');
        ide.setCollabEnabled(on);
      });
    }
    if (el.collabinvitebtn) el.collabinvitebtn.addEventListener('click', () => createInvite());
    if (el.collabcopy) el.collabcopy.addEventListener('click', () => copyInvite());
    window.addEventListener('pagehide', () => ide.stopCollab());
  }
