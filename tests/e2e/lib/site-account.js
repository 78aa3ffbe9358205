'use strict';
// The repository link of the website stand-in: status, import, push and disconnect under
// "/api/v1/github", plugged into a started site through its route().
//
//   const repo = addRepoRoutes(site, { configured, connected, login, folders });
//   repo.state             { configured, connected, login }: what GET /github answers from now on
//   repo.folders           import address -> the import answer ({ name, language, files, repo,
//                          branch, path, added, skipped }); another address answers 404
//   repo.pushes            every accepted push body, in order
//   repo.commitUrl(c)      the "url" of a push answer (a function the test may replace)
//
// Import needs a signed-in user (401 otherwise); push needs a linked account (403 otherwise).
// A push whose files equal the last push to the same repository, branch and folder answers
// unchanged, as a real repository would.

const crypto = require('node:crypto');

const err = (status, message) => ({ status, body: { error: { message } } });

function addRepoRoutes(site, opts = {}) {
  const repo = {
    state: {
      configured: opts.configured !== false,
      connected: !!opts.connected,
      login: opts.login === undefined ? (opts.connected ? 'octo' : null) : opts.login,
    },
    folders: Object.assign({}, opts.folders || {}),
    pushes: [],
    commitUrl: (commit, r) => `https://git.example/${r}/commit/${commit}`,
  };
  const trees = new Map();

  // A visitor who is not signed in has no linked account.
  site.route('GET', /^\/github$/, () => {
    const connected = !!site.user && repo.state.configured && repo.state.connected;
    return { configured: repo.state.configured, connected, login: connected ? repo.state.login : null };
  });

  site.route('DELETE', /^\/github$/, () => {
    if (!site.user) return err(401, 'Sign in first');
    repo.state.connected = false;
    repo.state.login = null;
    return { status: 204 };
  });

  site.route('POST', /^\/github\/import$/, ({ body }) => {
    if (!site.user) return err(401, 'Sign in to import');
    const url = body && typeof body.url === 'string' ? body.url : '';
    const folder = repo.folders[url];
    if (!folder) return err(404, 'No repository folder at ' + url);
    return JSON.parse(JSON.stringify(folder));
  });

  site.route('POST', /^\/github\/push$/, ({ body }) => {
    if (!site.user) return err(401, 'Sign in first');
    if (!repo.state.connected) return err(403, 'Connect GitHub first');
    if (!body || typeof body.repo !== 'string' || !Array.isArray(body.files)) return err(400, 'bad push');
    repo.pushes.push(body);
    const branch = body.branch || 'main';
    const where = [body.repo, branch, body.path].join('\n');
    const tree = JSON.stringify(body.files);
    const unchanged = trees.get(where) === tree;
    trees.set(where, tree);
    const commit = crypto.createHash('sha1').update(where + '\n' + tree).digest('hex');
    return { repo: body.repo, branch, commit, url: repo.commitUrl(commit, body.repo), unchanged };
  });

  return repo;
}

module.exports = { addRepoRoutes };
