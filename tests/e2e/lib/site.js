'use strict';
// A loopback stand-in of the website for the page in its website form: it serves the dist files
// over HTTP as the website does (the start page without the desktop stylesheet, with the
// website-only elements), the editor package and fonts as the window kit serves them, and a REST
// stand-in under "/api/v1" with an in-memory store that records every call.
//
//   const site = await startSite({ user, project, projects, teams, extraRoutes, editorPort, page });
//   site.url                       "http://127.0.0.1:<port>"
//   site.requests                  every API call so far: { method, path, headers, body, at }
//                                  (path with its query, below and including "/api/v1")
//   site.pages                     every page address asked for (not files, not API calls)
//   site.store                     { projects: Map slug -> { project, key }, teams, mine }
//   site.failNext(method, re, status, message)   the next matching API call fails so
//   site.setUser(u)                the signed-in account from now on (null: signed out)
//   site.route(method, re, fn)     an API route that wins over the built-in ones
//   site.addProject(p, key)        a stored project (missing members filled in); returns it
//   site.close()
//
// user: the signed-in account ({ id, name }), put in the page as "quarn-user" JSON; signed in,
//   the page also carries an account box (data-acct) unless page.acct is false.
// project / projects: projects to store; "/ide/<slug>" pages embed the stored one as
//   "quarn-project" JSON (page.embed, when given, is the element's raw text instead).
// teams: the answer of GET /teams/mine. mine: the answer of GET /projects/mine (default: the
//   stored projects the user owns).
// page: { lspUrl, collabUrl, acct, embed, defaultLanguage } for the IDE root and the page (with
//   an lspUrl the page also loads the language-server client).
// port: the port to listen on (a free one when absent).
// editorPort: when given, the page loads the editor package and fonts from that loopback port
//   (a server the caller runs); else from this site itself.
// Route handlers get { method, path, url, match (groups percent-decoded), headers, body, user, store,
//   site } and return (or resolve to, after as long as they like)
//   { status, body, headers } (body: JSON-able, or undefined for an empty answer), or
//   { status, raw, headers } (raw: the body text as it is, such as a web page; a status of 302
//   with a "Location" header sends the page's fetch on to that address), or a plain value
//   answered as 200 JSON, or null/undefined to fall through to the next route.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const crypto = require('node:crypto');
const { distFile, distText } = require('./dist');
const { serveEditorFiles, EDITOR_PREFIX, FONT_PREFIX, YJS_PATH } = require('./app');

const HOST = '127.0.0.1';
const DIGESTS = path.join(__dirname, '..', '..', '..', 'config', 'editor-file-digests.json');
const LIBRARY_DIGEST = path.join(__dirname, '..', '..', '..', 'config', 'collab-library-digest.json');
const WEB_HOST = 'quarn.dev';

const TYPES = {
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

// JSON inside a script element: "<" escaped, so no text closes the element.
const scriptJson = (v) => JSON.stringify(v).replace(/</g, '\\u003c');
const attr = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// The rail actions that only the website's page carries.
const WEB_RAIL = [
  ['projects', 'Projects', '<path d="M2.5 3.5h11v9h-11zM2.5 6.5h11"/>'],
  ['save', 'Save project (Ctrl+S)', '<path d="M3 2.5h8l2 2v9H3zM5.5 2.5v3h5v-3M5.5 13.5v-4h5v4"/>'],
  ['download', 'Download the active file', '<path d="M8 2.5v8M5 7.5l3 3 3-3M3 12.5h10"/>'],
  ['share', 'Copy a share link', '<circle cx="4.5" cy="8" r="1.75"/><circle cx="11.5" cy="4" r="1.75"/><circle cx="11.5" cy="12" r="1.75"/><path d="M6 7.1l4-2.2M6 8.9l4 2.2"/>'],
  ['github', 'GitHub', '<path d="M5 2.5v11M5 5.5a6 6 0 0 0 6 3M11 2.5v6"/><circle cx="11" cy="10" r="1.5"/>'],
];

function railButtons() {
  return WEB_RAIL.map(([name, title, icon]) =>
    `<button class="rail-btn" type="button" data-ide-action="${name}" title="${attr(title)}"><svg class="ic" viewBox="0 0 16 16" aria-hidden="true">${icon}</svg></button>`).join('\n    ');
}

function slugify(name) {
  const base = String(name || 'untitled').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40) || 'project';
  return base + '-' + crypto.randomBytes(3).toString('hex');
}

const now = () => new Date().toISOString().replace('Z', '+00:00');

async function startSite(opts = {}) {
  const state = {
    user: opts.user || null,
    routes: [],
    fails: [],
    execSeq: 0,
  };
  const requests = [];
  const pages = [];
  const store = { projects: new Map(), teams: opts.teams || [], mine: opts.mine || null, executions: new Map() };
  const digests = fs.readFileSync(DIGESTS, 'utf8').trim();
  const libraryDigest = fs.readFileSync(LIBRARY_DIGEST, 'utf8').trim();
  let origin = '';

  const site = {
    url: '', requests, pages, store,
    failNext(method, re, status, message) {
      state.fails.push({ method: method.toUpperCase(), re, status, message });
    },
    setUser(u) { state.user = u || null; },
    get user() { return state.user; },
    route(method, re, fn) { state.routes.unshift({ method: method.toUpperCase(), re, fn }); },
    addProject(p, key) {
      const project = Object.assign({
        name: 'Untitled', language: 'python', files: [], stdin: '', updated_at: now(), team: null,
        owner: null, my_role: null, collab_enabled: false,
      }, p);
      if (!project.slug) project.slug = slugify(project.name);
      store.projects.set(project.slug, { project, key: key || null });
      return project;
    },
    close: null,
  };

  for (const p of [].concat(opts.project || [], opts.projects || [])) {
    site.addProject(p.project || p, p.key || p.edit_key || null);
  }

  // ---- the pages ----

  function fill(text) {
    const content = opts.editorPort ? `http://${HOST}:${opts.editorPort}` : origin;
    return text
      .split('@QUARN_CONTENT_NETWORK_BASE@').join(content)
      .split('@QUARN_FONT_SERVICE_BASE@').join(content + '/fonts')
      .split('@QUARN_FONT_FILES_BASE@').join(content)
      .split('@QUARN_WEB_HOST@').join(WEB_HOST)
      .split('@QUARN_EDITOR_FILE_DIGESTS@').join(digests)
      .split('@QUARN_COLLAB_LIBRARY_DIGEST@').join(libraryDigest);
  }

  function startPage(slug) {
    const page = opts.page || {};
    let html = fill(distText('/index.html'));
    html = html.replace(/<link rel="stylesheet" href="\/desktop\.css">\n?/, '');
    html = html.replace('<span class="sep" aria-hidden="true"></span>', railButtons() + '\n    <span class="sep" aria-hidden="true"></span>');
    html = html.replace(/data-lsp-url="[^"]*"/, `data-lsp-url="${attr(page.lspUrl || '')}"`);
    // With a language server the page also loads its client, before the IDE script.
    if (page.lspUrl) html = html.replace('<script src="/static/js/ide.js" defer>', '<script src="/static/js/lsp.js" defer></script>\n<script src="/static/js/ide.js" defer>');
    html = html.replace(/data-collab-url="[^"]*"/, `data-collab-url="${attr(page.collabUrl || '')}"`);
    // The website's page with a collaboration address loads the collaboration client too.
    if (page.collabUrl) html = html.replace('<script src="/static/js/markup.js"', '<script src="/static/js/collab.js" defer></script>\n  <script src="/static/js/markup.js"');
    if (page.defaultLanguage) html = html.replace(/data-default-language="[^"]*"/, `data-default-language="${attr(page.defaultLanguage)}"`);
    const extra = [];
    const user = state.user;
    if (user) {
      extra.push(`<script id="quarn-user" type="application/json">${scriptJson(user)}</script>`);
      if (page.acct !== false) {
        html = html.replace('</aside>', `  <div class="acct-box" data-acct><button class="acct-btn rail-btn" type="button" aria-expanded="false" title="${attr(user.name || '')}">${attr(String(user.name || '?').charAt(0))}</button><div class="acct-menu" hidden><a href="/account">Account</a><a href="/logout">Sign out</a></div></div>
  </aside>`);
      }
    }
    if (page.embed !== undefined && slug !== null) {
      extra.push(`<script id="quarn-project" type="application/json">${String(page.embed).replace(/<\//g, '<\\/')}</script>`);
    } else if (slug !== null && store.projects.has(slug)) {
      extra.push(`<script id="quarn-project" type="application/json">${scriptJson(publicProject(store.projects.get(slug)))}</script>`);
    }
    return html.replace('<script id="quarn-languages"', extra.concat('<script id="quarn-languages"').join('\n'));
  }

  // A page of the website that is not the IDE: it names where the page was sent.
  const otherPage = (url) => `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Quarn</title></head><body><p id="where">${attr(url.pathname + url.search)}</p></body></html>`;

  // ---- the REST stand-in ----

  const ownerOf = (entry) => entry.project.owner && entry.project.owner.id;

  function publicProject(entry) {
    const p = JSON.parse(JSON.stringify(entry.project));
    const u = state.user;
    if (u && ownerOf(entry) === u.id) p.my_role = 'owner';
    else if (p.my_role === undefined) p.my_role = null;
    return p;
  }

  const err = (status, message) => ({ status, body: { error: { message } } });

  function mayWrite(entry, headers) {
    const key = headers['x-edit-key'];
    if (key && entry.key && key === entry.key) return true;
    const u = state.user;
    return !!(u && ownerOf(entry) === u.id);
  }

  function newProject(body, base) {
    const u = state.user;
    const team = body.team ? store.teams.find((t) => t.slug === body.team) : null;
    const key = crypto.randomBytes(12).toString('hex');
    const project = site.addProject({
      name: body.name, language: body.language,
      files: (body.files || []).map((f) => ({ name: f.name, content: f.content })),
      stdin: body.stdin || '', team: team ? { slug: team.slug, name: team.name } : null,
      owner: u ? { id: u.id } : null, my_role: 'owner', collab_enabled: false,
      forked_from: base || undefined,
    }, key);
    return { project: publicProject(store.projects.get(project.slug)), edit_key: key };
  }

  const builtins = [
    ['GET', /^\/me$/, () => (state.user ? { status: 200, body: state.user } : err(401, 'not signed in'))],
    ['GET', /^\/teams\/mine$/, () => (state.user ? store.teams : err(401, 'Sign in first'))],
    ['GET', /^\/projects\/mine$/, () => {
      if (!state.user) return err(401, 'Sign in first');
      if (store.mine) return store.mine;
      return Array.from(store.projects.values()).filter((e) => ownerOf(e) === state.user.id).map((e) => ({
        slug: e.project.slug, name: e.project.name, language: e.project.language,
        team: e.project.team ? e.project.team.name : null, role: 'owner', updated_at: e.project.updated_at,
      }));
    }],
    ['POST', /^\/projects$/, ({ body }) => {
      if (!state.user) return err(401, 'Sign in to save projects');
      if (!body || typeof body.name !== 'string' || !Array.isArray(body.files)) return err(400, 'bad project');
      return newProject(body);
    }],
    ['GET', /^\/projects\/([^/]+)$/, ({ match }) => {
      const entry = store.projects.get(match[1]);
      return entry ? publicProject(entry) : err(404, 'Project not found');
    }],
    ['PATCH', /^\/projects\/([^/]+)\/files$/, ({ match, headers, body }) => {
      const entry = store.projects.get(match[1]);
      if (!entry) return err(404, 'Project not found');
      if (!mayWrite(entry, headers)) return err(403, 'You may not change this project');
      const p = entry.project;
      const gone = new Set(body.delete || []);
      p.files = p.files.filter((f) => !gone.has(f.name));
      for (const f of body.upsert || []) {
        const known = p.files.find((x) => x.name === f.name);
        if (known) known.content = f.content;
        else p.files.push({ name: f.name, content: f.content });
      }
      if (typeof body.stdin === 'string') p.stdin = body.stdin;
      if (typeof body.name === 'string') p.name = body.name;
      p.updated_at = now();
      return publicProject(entry);
    }],
    ['POST', /^\/projects\/([^/]+)\/fork$/, ({ match }) => {
      const entry = store.projects.get(match[1]);
      if (!entry) return err(404, 'Project not found');
      if (!state.user) return err(401, 'Sign in to fork');
      const p = entry.project;
      return newProject({ name: p.name + ' (fork)', language: p.language, files: p.files, stdin: p.stdin }, p.slug);
    }],
    ['DELETE', /^\/projects\/([^/]+)$/, ({ match, headers }) => {
      const entry = store.projects.get(match[1]);
      if (!entry) return err(404, 'Project not found');
      if (!mayWrite(entry, headers)) return err(403, 'You may not delete this project');
      store.projects.delete(match[1]);
      return { status: 204 };
    }],
    // Runs: answered at once with a finished record that echoes what was run.
    ['POST', /^\/executions$/, ({ body }) => {
      state.execSeq += 1;
      const id = '0190a000-0000-7000-8000-' + String(state.execSeq).padStart(12, '0');
      let files = body && body.files;
      let language = body && body.language;
      if (body && body.project) {
        const entry = store.projects.get(body.project);
        if (!entry) return err(404, 'Project not found');
        files = entry.project.files;
        language = entry.project.language;
      }
      const entryName = (body && body.entry) || '';
      const file = (files || []).find((f) => f.name === entryName);
      const t = now();
      const ex = {
        id, language, status: 'completed', verdict: 'completed', compile_output: '',
        stdout: file ? file.content : '', stderr: '', exit_code: 0, output_truncated: false, duration_ms: 5,
        failure_reason: null, queued_at: t, started_at: t, finished_at: t,
      };
      store.executions.set(id, ex);
      return { status: 201, body: ex };
    }],
    ['GET', /^\/executions\/([^/]+)$/, ({ match }) => store.executions.get(match[1]) || err(404, 'execution not found')],
  ].map(([method, re, fn]) => ({ method, re, fn }));

  if (typeof opts.extraRoutes === 'function') opts.extraRoutes(site);
  else for (const r of opts.extraRoutes || []) {
    if (Array.isArray(r)) site.route(r[0], r[1], r[2]);
    else site.route(r.method, r.path, r.handler);
  }

  async function answerApi(req, res, url, raw) {
    const apiPath = url.pathname.slice('/api/v1'.length) || '/';
    let body = null;
    if (raw.length) {
      try { body = JSON.parse(raw); } catch { body = raw; }
    }
    const headers = Object.assign({}, req.headers);
    requests.push({ method: req.method, path: url.pathname + url.search, headers, body, at: Date.now() });
    const send = (status, payload, extraHeaders, raw) => {
      const text = typeof raw === 'string' ? raw : payload === undefined ? '' : JSON.stringify(payload);
      res.writeHead(status, Object.assign({ 'Content-Type': 'application/json', 'Cache-Control': 'no-store' }, extraHeaders || {}));
      res.end(status === 204 ? undefined : text);
    };
    const failAt = state.fails.findIndex((f) => f.method === req.method && f.re.test(apiPath));
    if (failAt >= 0) {
      const f = state.fails.splice(failAt, 1)[0];
      return send(f.status, { error: { message: f.message } });
    }
    for (const r of state.routes.concat(builtins)) {
      if (r.method !== req.method) continue;
      const match = apiPath.match(r.re);
      if (!match) continue;
      for (let i = 1; i < match.length; i++) {
        try { match[i] = decodeURIComponent(match[i]); } catch { /* left as sent */ }
      }
      let out;
      try {
        out = await r.fn({ method: req.method, path: apiPath, url, match, headers, body, user: state.user, store, site });
      } catch (e) {
        return send(500, { error: { message: String(e && e.message) } });
      }
      if (out === undefined || out === null) continue;
      if (typeof out === 'object' && !Array.isArray(out) && typeof out.status === 'number' && Object.keys(out).every((k) => ['status', 'body', 'headers', 'raw'].includes(k))) {
        return send(out.status, out.body, out.headers, out.raw);
      }
      return send(200, out);
    }
    return send(404, { error: { message: 'no such call: ' + req.method + ' ' + apiPath } });
  }

  function serveFile(res, key, url) {
    const bytes = distFile(key);
    if (!bytes) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      return res.end('not found');
    }
    const ext = path.extname(key);
    const type = TYPES[ext] || 'application/octet-stream';
    const body = ext === '.js' || ext === '.css' || ext === '.html' ? Buffer.from(fill(bytes.toString('utf8'))) : bytes;
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store', 'Content-Length': body.length });
    return res.end(body);
  }

  function handle(req, res) {
    const url = new URL(req.url, origin);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      if (url.pathname.startsWith('/api/v1/') || url.pathname === '/api/v1') {
        answerApi(req, res, url, raw).catch(() => { if (!res.headersSent) { res.writeHead(500); res.end(); } });
        return;
      }
      if (url.pathname.startsWith(EDITOR_PREFIX) || url.pathname === FONT_PREFIX || url.pathname === YJS_PATH) {
        serveEditorFiles(req, res);
        return;
      }
      const page = url.pathname.match(/^\/(?:|index\.html|ide|ide\/([^/]+))$/);
      if (page && req.method === 'GET') {
        pages.push(url.pathname + url.search);
        let slug = null;
        if (page[1] !== undefined) {
          try { slug = decodeURIComponent(page[1]); } catch { slug = page[1]; }
        }
        const html = Buffer.from(startPage(slug));
        res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-store', 'Content-Length': html.length });
        res.end(html);
        return;
      }
      if (url.pathname.startsWith('/static/') || url.pathname === '/native.js' || url.pathname === '/desktop.css') {
        serveFile(res, url.pathname, url);
        return;
      }
      pages.push(url.pathname + url.search);
      const html = otherPage(url);
      res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-store' });
      res.end(html);
    });
  }

  const server = http.createServer(handle);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port || 0, HOST, () => {
      server.removeListener('error', reject);
      resolve();
    });
  });
  origin = `http://${HOST}:${server.address().port}`;
  site.url = origin;
  site.close = () => new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
  return site;
}

module.exports = { startSite, WEB_HOST };
