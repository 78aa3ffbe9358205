  // ---- account: signed-out work on sign-in, socket addresses, repository link, session ----
  //
  // Website only: the desktop page carries no signed-in user, no account box, no repository
  // action and no address, so nothing here is reached there.

  const LOOPBACK = ['localhost', '127.0.0.1', '[::1]', '::1'];

  // A socket on the loopback interface written with another loopback name than the page's takes
  // the page's: the session cookie is bound to one host name.
  function sameLoopback(raw) {
    if (!raw) return '';
    let u;
    try {
      u = new URL(raw);
    } catch (_) {
      return raw;
    }
    const page = location.hostname;
    if (u.hostname === page || !LOOPBACK.includes(u.hostname) || !LOOPBACK.includes(page)) return raw;
    u.hostname = page === '::1' ? '[::1]' : page;
    return u.toString();
  }

  const SESSION_CHECK_MS = 60000;

  // This tab's note of the language whose code the user left to sign in to save.
  const SIGN_IN_TO_SAVE = 'quarn.signin';

  // Address of a link or an image from an answer: only http: and https: addresses are used.
  function webAddress(raw) {
    if (typeof raw !== 'string' || !raw) return null;
    try {
      const u = new URL(raw);
      return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
    } catch (_) {
      return null;
    }
  }

  // -- answers of the repository calls: what the page needs before it acts on one

  // Null when the answer holds all of `need` (name -> test), else the message of the failure.
  function answerLacks(answer, need) {
    if (answer === null || answer === undefined || answer === '') return 'the server\'s answer was empty';
    if (typeof answer !== 'object' || Array.isArray(answer)) return 'the server\'s answer is not an object';
    const missing = Object.keys(need).filter((k) => !need[k](answer[k], answer));
    return missing.length ? 'the server\'s answer lacks ' + missing.join(', ') : null;
  }

  const someText = (v) => typeof v === 'string' && v.trim() !== '';
  const IMPORT_NEEDS = {
    name: someText,
    language: (v) => hasKey(byId, v),
    files: Array.isArray,
    repo: someText,
    branch: someText,
  };
  const PUSH_NEEDS = {
    repo: someText,
    branch: someText,
    commit: (v, r) => r.unchanged === true || someText(v),
  };

  // -- carrying signed-out work into the account's keys

  function untouchedDraft(ws, lang) {
    if (!ws || typeof ws !== 'object' || !Array.isArray(ws.files)) return true;
    if (ws.files.length !== 1) return false;
    const f = ws.files[0];
    // Folders the user made are work too, as for the welcome (ide.pristine).
    return !!f && f.name === lang.entry_file && f.content === lang.sample &&
      !String(ws.stdin == null ? '' : ws.stdin).trim() && !(Array.isArray(ws.folders) && ws.folders.length);
  }

  // Runs with storage directly, so that the first failure ends the whole adoption. Returns
  // { lang, setAside } when the user left to sign in to save the code of `lang` (that code is then
  // the account's draft, and `setAside` tells that the account's own edited draft was kept aside
  // under keptKey), else null.
  function adoptAnonymousState() {
    if (!storageScope) return null;
    const parse = (text) => {
      if (text === null) return null;
      try { return JSON.parse(text); } catch (_) { return null; }
    };
    let asked = null;
    try {
      asked = sessionStorage.getItem(SIGN_IN_TO_SAVE);
      sessionStorage.removeItem(SIGN_IN_TO_SAVE);
    } catch (_) {
      asked = null;
    }
    const askedLang = asked && hasKey(byId, asked) ? byId[asked] : null;
    let carried = null;
    try {
      const store = localStorage;
      for (const lang of languages) {
        const anonKey = 'quarn.ws.' + lang.id;
        const anonText = store.getItem(anonKey);
        if (untouchedDraft(parse(anonText), lang)) {
          store.removeItem(anonKey);
          continue;
        }
        const ownKey = wsKey(lang.id);
        const ownText = store.getItem(ownKey);
        const wanted = lang === askedLang && !!acceptWorkspace(parse(anonText), lang);
        let setAside = false;
        if (!untouchedDraft(parse(ownText), lang)) {
          if (!wanted) continue;
          if (ownText !== anonText) {
            store.setItem(keptKey(lang.id), ownText);
            setAside = true;
          }
        }
        store.setItem(ownKey, anonText);
        store.removeItem(anonKey);
        if (wanted) carried = { lang, setAside };
      }
      for (const name of ['projects', 'viewed']) {
        const anon = parse(store.getItem('quarn.' + name));
        if (!Array.isArray(anon)) continue;
        const stored = parse(store.getItem(scoped(name)));
        const own = Array.isArray(stored) ? stored : [];
        const seen = new Set(own.map((e) => e && e.slug));
        const merged = own.slice();
        for (const e of anon) {
          if (!e || typeof e !== 'object' || seen.has(e.slug)) continue;
          seen.add(e.slug);
          merged.push(e);
        }
        store.setItem(scoped(name), JSON.stringify(merged.slice(0, name === 'projects' ? OWNED_MAX : VIEWED_MAX)));
        store.removeItem('quarn.' + name);
      }
    } catch (_) {
      // storage disabled or full: the signed-out work stays where it was
    }
    return carried;
  }

  // -- the repository dialog of one IDE

  function installAccount(ide) {
    const el = ide.el;
    const modal = el.ghmodal;
    ide.ghStatus = { configured: false, connected: false, login: null };

    if (ide.carried && ide.carried.setAside) {
      const lang = ide.carried.lang;
      toast('Your ' + lang.name + ' code is here; the account\'s earlier draft is kept',
        { label: 'Show earlier draft', run: () => ide.swapKeptDraft(lang) });
    }

    ide.loadGithub = async () => {
      let s = null;
      try {
        s = await api('/github');
      } catch (_) {
        s = null;
      }
      ide.ghStatus = s && typeof s === 'object'
        ? { configured: !!s.configured, connected: !!s.connected, login: typeof s.login === 'string' ? s.login : null }
        : { configured: false, connected: false, login: null };
      return ide.ghStatus;
    };

    // The remembered target of a project, or of the workspace of the current language.
    ide.gitTargetKey = (slug) => scoped('git.' + (slug ? slug : 'ws.' + ide.current.id));

    ide.gitTarget = () => {
      const t = storeJson(ide.gitTargetKey(ide.project ? ide.project.slug : null), null);
      if (!t || typeof t !== 'object' || typeof t.repo !== 'string') return null;
      const text = (v) => (typeof v === 'string' ? v : '');
      return { repo: t.repo, branch: text(t.branch), path: text(t.path) };
    };

    ide.rememberGitTarget = (target, slug) => {
      storeSet(ide.gitTargetKey(slug), JSON.stringify({
        repo: target.repo, branch: target.branch == null ? '' : target.branch, path: target.path || '',
      }));
    };

    // Path and query of this page with "github=1", so that coming back opens the dialog again.
    ide.ghReturnPath = () => {
      const u = new URL(location.href);
      u.searchParams.set('github', '1');
      return encodeURIComponent(u.pathname + u.search);
    };

    if (!modal) return;

    const fileCount = (n) => n + (n === 1 ? ' file' : ' files');
    const ghFocus = modalFocus(modal);
    let importing = false;
    let pushing = false;

    const syncButtons = () => {
      if (!importing) el.ghimport.disabled = !ide.user;
      if (!pushing) el.ghpushbtn.disabled = !ide.ghStatus.connected;
    };

    ide.renderGhAccount = () => {
      const s = ide.ghStatus;
      const row = el.ghaccount;
      row.hidden = !!ide.user && !s.configured;
      el.ghpush.hidden = !s.configured;
      el.ghsub.textContent = s.configured
        ? 'Import a repository folder as a project, or commit and push these files.'
        : 'Import a public repository folder as a project.';
      const who = (title, line) => h('div', { class: 'who' }, h('b', null, title), h('small', null, line));
      if (!ide.user) {
        row.replaceChildren(
          who('Not signed in', 'Sign in to import into a project or to push.'),
          h('a', { class: 'btn', href: '/login?next=' + ide.ghReturnPath() }, 'Sign in'));
      } else if (s.connected) {
        row.replaceChildren(
          who('Connected as @' + (s.login || ''), 'Pushes are made as this account; private repositories it can see import too.'),
          h('button', { class: 'btn', type: 'button', 'data-role': 'ghdisconnect', onclick: () => ide.disconnectGithub() }, 'Disconnect'));
      } else {
        row.replaceChildren(
          who('GitHub not connected', 'Connect to commit and push, and to import private repositories.'),
          h('a', {
            class: 'btn pri', href: '/github/connect?next=' + ide.ghReturnPath(),
            onclick: () => ide.persist(),
          }, 'Connect GitHub'));
      }
      syncButtons();
    };

    ide.openGhModal = async () => {
      if (modal.hidden) ghFocus.opened();
      ide.persist();
      if (ide.closeProjModal) ide.closeProjModal();
      await ide.loadGithub();
      const target = ide.gitTarget();
      el.ghrepo.value = target ? target.repo : '';
      el.ghbranch.value = target ? target.branch : '';
      el.ghpath.value = target ? target.path : '';
      if (!el.ghmsg.value) el.ghmsg.value = 'Update from Quarn';
      el.ghfiles.textContent = fileCount(ide.ws.files.length) + (ide.project
        ? ' from ' + ide.project.name
        : ' from this ' + ide.current.name + ' workspace');
      el.ghresult.hidden = true;
      ide.renderGhAccount();
      modal.hidden = false;
      (target ? el.ghmsg : el.ghurl).focus();
    };

    ide.closeGhModal = () => {
      modal.hidden = true;
    };

    ide.importGithub = async () => {
      if (importing) return;
      const url = el.ghurl.value.trim();
      if (!url) {
        el.ghurl.focus();
        return;
      }
      if (ide.signInToSave()) return;
      importing = true;
      el.ghimport.disabled = true;
      el.ghimport.textContent = 'Importing…';
      try {
        if (!(await ide.saveBeforeLeaving(() => ide.importGithub()))) return;
        const mine = ide.takeTurn();
        const got = await api('/github/import', { method: 'POST', body: JSON.stringify({ url }) });
        const lacks = answerLacks(got, IMPORT_NEEDS);
        if (lacks) throw new Error(lacks);
        const lang = byId[got.language];
        // The project gets what a workspace can hold (allowed names, each once, the entry file
        // among at most MAX_FILES), so the server keeps no file the page never shows.
        const files = projectFiles({ files: got.files }, lang);
        const made = await api('/projects', {
          method: 'POST',
          body: JSON.stringify({ name: got.name, language: lang.id, files, stdin: '' }),
        });
        const p = made && made.project;
        if (!isProject(p)) throw new Error('the server sent no project');
        const key = typeof made.edit_key === 'string' && made.edit_key ? made.edit_key : null;
        const path = typeof got.path === 'string' ? got.path : '';
        ide.rememberProject(p, key);
        ide.rememberGitTarget({ repo: got.repo, branch: got.branch, path }, p.slug);
        const where = got.repo + (path ? '/' + path : '') + ' (' + got.branch + ')';
        el.ghurl.value = '';
        if (!ide.isTurn(mine)) {
          // The user moved on to another project meanwhile: the new one waits in the list.
          toast('Imported ' + where + ': open it from Projects');
          return;
        }
        ide.loadProject(p, key);
        const folderNames = new Set(allowedFiles(got.files).map((f) => f.name));
        const held = new Set(ide.ws.files.map((f) => f.name));
        let added = typeof got.added === 'string' ? got.added : '';
        if (!added && !folderNames.has(lang.entry_file) && held.has(lang.entry_file)) added = lang.entry_file;
        if (added) {
          // The added entry file is empty: show the first file of the language that came with the folder.
          const first = ide.ws.files.find((f) => f.name !== added && langOfFile(f.name, ide.current) === ide.current);
          if (first) ide.activate(first.name);
        }
        ide.rememberViewed(p);
        replaceAddress(ideAddress(p.slug));
        ide.closeGhModal();
        // Counts tell what the project holds: files the server or this page left out are named so.
        const fromFolder = Array.from(folderNames).filter((n) => held.has(n)).length;
        const skipped = Number.isInteger(got.skipped) && got.skipped > 0 ? got.skipped : 0;
        const leftOut = skipped + got.files.length - fromFolder;
        toast('Imported ' + where + ': ' + ide.ws.files.length + ' files' +
          (leftOut ? ', ' + leftOut + ' left out' : '') +
          (added ? '; added an empty ' + added + ', which Quarn needs' : ''));
      } catch (err) {
        toast('Import failed: ' + errText(err));
      } finally {
        importing = false;
        el.ghimport.textContent = 'Import';
        syncButtons();
      }
    };

    ide.pushGithub = async () => {
      if (pushing) return;
      const repo = el.ghrepo.value.trim();
      const branch = el.ghbranch.value.trim();
      const path = el.ghpath.value.trim().replace(/^\/+|\/+$/g, '');
      const message = el.ghmsg.value.trim();
      if (!repo) {
        el.ghrepo.focus();
        return;
      }
      if (!message) {
        el.ghmsg.focus();
        return;
      }
      ide.persist();
      pushing = true;
      el.ghpushbtn.disabled = true;
      el.ghpushbtn.textContent = 'Pushing…';
      // The result of an earlier push must not read as this one's.
      el.ghresult.hidden = true;
      try {
        const files = ide.ws.files.map((f) => ({ name: f.name, content: f.content }));
        const r = await api('/github/push', {
          method: 'POST',
          body: JSON.stringify({ repo, branch: branch || null, path, message, files }),
        });
        // An answer that does not say where the files went is no success, and the typed fields stay.
        const lacks = answerLacks(r, PUSH_NEEDS);
        if (lacks) throw new Error(lacks);
        ide.rememberGitTarget({ repo: r.repo, branch: r.branch, path }, ide.project ? ide.project.slug : null);
        el.ghrepo.value = r.repo;
        el.ghbranch.value = r.branch;
        if (r.unchanged === true) {
          el.ghresult.replaceChildren('Nothing to commit: ' + r.branch + ' already has these files.');
        } else {
          el.ghresult.replaceChildren('Pushed ' + String(r.commit || '').slice(0, 7) + ' to ' + r.repo + ' on ' + r.branch);
          const href = webAddress(r.url);
          if (href) el.ghresult.append(' ', h('a', { href, target: '_blank', rel: 'noopener noreferrer' }, 'View'));
        }
        el.ghresult.hidden = false;
        toast(r.unchanged === true ? 'Nothing to commit' : 'Pushed to ' + r.repo + ' on ' + r.branch);
      } catch (err) {
        toast('Push failed: ' + errText(err));
      } finally {
        pushing = false;
        el.ghpushbtn.textContent = 'Commit and push';
        syncButtons();
      }
    };

    ide.disconnectGithub = async () => {
      try {
        await api('/github', { method: 'DELETE' });
      } catch (err) {
        toast('Could not disconnect: ' + errText(err));
        return;
      }
      await ide.loadGithub();
      ide.renderGhAccount();
      toast('GitHub disconnected');
    };

    const onEnter = (input, run) => input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        run();
      }
    });
    el.ghclose.addEventListener('click', ide.closeGhModal);
    el.ghclose2.addEventListener('click', ide.closeGhModal);
    el.ghimport.addEventListener('click', () => ide.importGithub());
    el.ghpushbtn.addEventListener('click', () => ide.pushGithub());
    onEnter(el.ghurl, () => ide.importGithub());
    onEnter(el.ghmsg, () => ide.pushGithub());
    if (el.projgh) el.projgh.addEventListener('click', () => ide.openGhModal());
  }

  // Back from connecting an account or signing in: "?github=1" opens the dialog once.
  function resumeGithub() {
    if (!primary || typeof primary.github !== 'function' || !document.querySelector('[data-ide-action="github"]')) return;
    const u = new URL(location.href);
    if (!u.searchParams.has('github')) return;
    u.searchParams.delete('github');
    replaceAddress(u.pathname + u.search + u.hash);
    primary.github();
  }

  // -- the account box of the website's pages: its session check and its menu

  function wireAccount() {
    const boxes = document.querySelectorAll('[data-acct]');
    if (!boxes.length) return;

    let checking = false;
    const check = async () => {
      if (checking || document.hidden) return;
      checking = true;
      try {
        const res = await fetch('/api/v1/me', { cache: 'no-store' });
        if (res.status === 401) {
          // Unsaved project changes stay in this browser and come back once signed in again.
          for (const ide of projectIdes) ide.keepUnsaved();
          leavePage(loginAddress());
        }
      } catch (_) {
        // offline for now: the next check asks again
      } finally {
        checking = false;
      }
    };
    document.addEventListener('visibilitychange', check);
    window.addEventListener('focus', check);
    setInterval(check, SESSION_CHECK_MS);

    for (const box of boxes) {
      const btn = box.querySelector('.acct-btn');
      const menu = box.querySelector('.acct-menu');
      if (!btn || !menu) continue;
      const show = (open) => {
        menu.hidden = !open;
        btn.setAttribute('aria-expanded', open ? 'true' : 'false');
      };
      show(!menu.hidden);
      btn.addEventListener('click', () => show(menu.hidden));
      // Its links leave the page (sign out among them): unsaved project changes are saved first.
      menu.addEventListener('click', (e) => {
        const a = e.target.closest && e.target.closest('a[href]');
        if (!a || e.defaultPrevented || e.button || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey || a.target) return;
        if (!projectIdes.some((ide) => ide.hasUnsaved())) return;
        e.preventDefault();
        const go = () => leavePage(a.href);
        saveAllBeforeLeaving(go).then((ok) => { if (ok) go(); });
      });
      document.addEventListener('pointerdown', (e) => {
        if (!menu.hidden && !box.contains(e.target)) show(false);
      });
      document.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' && !menu.hidden) show(false);
      });
    }
  }
