'use strict';
// The website stand-in's routes of project members, invite links and the live-editing switch,
// for site.js's `extraRoutes`. Several sites (one per signed-in browser) may share one `team`
// store, so two users see the same members.
//
//   const team = collabStore({ max: 5 });
//   startSite({ user, projects, extraRoutes: collabRoutes(team) });
//   team.members(slug)      [{user_id, name, avatar_url, role}] (made on first use)
//   team.invites(slug)      [{id, role, expires_at, url}]
//   team.calls              every call of these routes: {method, path, body, user}

function collabStore({ max = 5, owners = {} } = {}) {
  const members = new Map();
  const invites = new Map();
  let seq = 0;
  return {
    calls: [],
    owners,
    max,
    members(slug) {
      if (!members.has(slug)) members.set(slug, []);
      return members.get(slug);
    },
    invites(slug) {
      if (!invites.has(slug)) invites.set(slug, []);
      return invites.get(slug);
    },
    nextId() {
      seq += 1;
      return 'inv' + seq;
    },
  };
}

const err = (status, message) => ({ status, body: { error: { message } } });

function collabRoutes(team) {
  return (site) => {
    const entryOf = (slug) => site.store.projects.get(slug) || null;
    const ownerOf = (entry) => (entry.project.owner ? entry.project.owner.id : null);
    const note = (method, ctx) => team.calls.push({ method, path: ctx.path, body: ctx.body, user: ctx.user, headers: ctx.headers });
    const ownerProfile = (entry) => {
      const id = ownerOf(entry);
      if (id === null) return null;
      const known = team.owners[id] || {};
      return { id, name: known.name || 'owner ' + id, avatar_url: known.avatar_url || null };
    };

    site.route('GET', /^\/projects\/([^/]+)\/members$/, (ctx) => {
      note('GET', ctx);
      const entry = entryOf(ctx.match[1]);
      if (!entry) return err(404, 'Project not found');
      const u = ctx.user;
      const list = team.members(ctx.match[1]);
      const mine = u && list.find((m) => m.user_id === u.id);
      const isOwner = !!(u && ownerOf(entry) === u.id);
      const keyOk = !!(entry.key && ctx.headers['x-edit-key'] === entry.key);
      if (!u && !keyOk) return err(401, 'Sign in first');
      if (!isOwner && !mine && !keyOk) return err(403, 'Not a member');
      return {
        owner: ownerProfile(entry), members: list.map((m) => Object.assign({}, m)),
        me: isOwner ? 'owner' : mine ? mine.role : null, max_members: team.max,
      };
    });

    site.route('GET', /^\/projects\/([^/]+)\/invites$/, (ctx) => {
      note('GET', ctx);
      return team.invites(ctx.match[1]).map((i) => ({ id: i.id, role: i.role, expires_at: i.expires_at }));
    });

    site.route('POST', /^\/projects\/([^/]+)\/invites$/, (ctx) => {
      note('POST', ctx);
      const role = ctx.body && ctx.body.role;
      if (role !== 'editor' && role !== 'viewer') return err(400, 'bad role');
      const id = team.nextId();
      const url = (team.inviteBase || site.url) + '/join/' + id;
      team.invites(ctx.match[1]).push({ id, role, expires_at: '2030-01-08T00:00:00+00:00', url });
      return { url: team.inviteUrl === undefined ? url : team.inviteUrl, role };
    });

    site.route('DELETE', /^\/projects\/([^/]+)\/invites\/([^/]+)$/, (ctx) => {
      note('DELETE', ctx);
      const list = team.invites(ctx.match[1]);
      const at = list.findIndex((i) => i.id === decodeURIComponent(ctx.match[2]));
      if (at < 0) return err(404, 'No such link');
      list.splice(at, 1);
      return { status: 204 };
    });

    site.route('PATCH', /^\/projects\/([^/]+)\/members\/([^/]+)$/, (ctx) => {
      note('PATCH', ctx);
      const m = team.members(ctx.match[1]).find((x) => String(x.user_id) === decodeURIComponent(ctx.match[2]));
      if (!m) return err(404, 'No such member');
      m.role = ctx.body && ctx.body.role;
      return { status: 204 };
    });

    site.route('DELETE', /^\/projects\/([^/]+)\/members\/([^/]+)$/, (ctx) => {
      note('DELETE', ctx);
      const list = team.members(ctx.match[1]);
      const at = list.findIndex((x) => String(x.user_id) === decodeURIComponent(ctx.match[2]));
      if (at < 0) return err(404, 'No such member');
      list.splice(at, 1);
      return { status: 204 };
    });

    // Switching on claims a project nobody owns for the key holder.
    site.route('PUT', /^\/projects\/([^/]+)\/collab$/, (ctx) => {
      note('PUT', ctx);
      const entry = entryOf(ctx.match[1]);
      if (!entry) return err(404, 'Project not found');
      const u = ctx.user;
      const keyOk = !!(entry.key && ctx.headers['x-edit-key'] === entry.key);
      if (!u) return err(401, 'Sign in first');
      if (ownerOf(entry) !== u.id && !(ownerOf(entry) === null && keyOk)) return err(403, 'Only the owner can switch live editing');
      if (ownerOf(entry) === null) entry.project.owner = { id: u.id };
      entry.project.collab_enabled = !!(ctx.body && ctx.body.enabled);
      const p = JSON.parse(JSON.stringify(entry.project));
      p.my_role = 'owner';
      return p;
    });
  };
}

module.exports = { collabStore, collabRoutes };
