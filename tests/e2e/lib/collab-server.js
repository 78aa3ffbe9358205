'use strict';
// A loopback collaboration server for the tests, on the real shared-editing packages: one document
// and one awareness per room ("/collab/<slug>"), the sync and awareness messages relayed between
// the room's sockets, and the room's own messages: a hello on joining, read-only for a viewer's
// update, run results relayed to the others, saved on request. Who a socket is comes from
// `identify(req)`, which returns {user: {id, name}, role} or {close: code, reason}.
//
//   const srv = await startCollabServer({ identify });
//   srv.url                     "ws://127.0.0.1:<port>"
//   srv.room(slug)              {doc, awareness, sockets} (made on first use)
//   srv.seed(slug, files)       puts {name: content} into the room's map "files"
//   srv.saved(slug)             sends the saved message to every socket of the room
//   srv.closeAll(slug, code, reason)
//   srv.frames                  every message received: {slug, user, type, sub}
//   srv.runResults              the JSON of every run result received
//   await srv.stop()

const http = require('node:http');
const { WebSocketServer } = require('ws');
const Y = require('yjs');
const syncProtocol = require('y-protocols/sync');
const awarenessProtocol = require('y-protocols/awareness');
const encoding = require('lib0/encoding');
const decoding = require('lib0/decoding');

const MSG_SYNC = 0;
const MSG_AWARENESS = 1;
const MSG_QUERY_AWARENESS = 3;
const TAG_HELLO = 0x10;
const TAG_READ_ONLY = 0x11;
const TAG_RUN_RESULT = 0x12;
const TAG_SAVED = 0x13;

function message(build) {
  const enc = encoding.createEncoder();
  build(enc);
  return encoding.toUint8Array(enc);
}

const jsonMessage = (tag, value) => message((e) => {
  encoding.writeVarUint(e, tag);
  encoding.writeVarString(e, JSON.stringify(value));
});

async function startCollabServer({ identify, host = '127.0.0.1' } = {}) {
  const rooms = new Map();
  const frames = [];
  const runResults = [];
  const httpServer = http.createServer((req, res) => {
    res.writeHead(404);
    res.end();
  });
  const wss = new WebSocketServer({ server: httpServer });

  function room(slug) {
    let r = rooms.get(slug);
    if (r) return r;
    const doc = new Y.Doc();
    const awareness = new awarenessProtocol.Awareness(doc);
    awareness.setLocalState(null);
    r = { doc, awareness, sockets: new Set() };
    doc.on('update', (update, origin) => {
      const msg = message((e) => {
        encoding.writeVarUint(e, MSG_SYNC);
        syncProtocol.writeUpdate(e, update);
      });
      for (const s of r.sockets) if (s !== origin) send(s, msg);
    });
    awareness.on('update', ({ added, updated, removed }, origin) => {
      const changed = added.concat(updated, removed);
      const msg = message((e) => {
        encoding.writeVarUint(e, MSG_AWARENESS);
        encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(awareness, changed));
      });
      for (const s of r.sockets) if (s !== origin) send(s, msg);
    });
    rooms.set(slug, r);
    return r;
  }

  function send(socket, bytes) {
    if (socket.readyState === 1) socket.send(bytes);
  }

  wss.on('connection', (socket, req) => {
    const m = /^\/collab\/([^/?]+)/.exec(req.url || '');
    if (!m) {
      socket.close(4404, 'no such room');
      return;
    }
    const slug = decodeURIComponent(m[1]);
    const who = identify ? identify(req, slug) : { user: { id: 1, name: 'someone' }, role: 'editor' };
    if (!who || who.close) {
      socket.close(who ? who.close : 4401, (who && who.reason) || 'refused');
      return;
    }
    const r = room(slug);
    socket.user = who.user;
    socket.role = who.role;
    socket.clients = new Set();
    r.sockets.add(socket);
    const peers = Array.from(r.sockets, (s) => s.user && s.user.name).filter(Boolean);
    // Several messages in one socket message: the hello, the server's step 1 and the known states.
    const states = Array.from(r.awareness.getStates().keys());
    const first = [
      jsonMessage(TAG_HELLO, { role: who.role, user: who.user, peers }),
      message((e) => {
        encoding.writeVarUint(e, MSG_SYNC);
        syncProtocol.writeSyncStep1(e, r.doc);
      }),
    ];
    if (states.length) {
      first.push(message((e) => {
        encoding.writeVarUint(e, MSG_AWARENESS);
        encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(r.awareness, states));
      }));
    }
    send(socket, Buffer.concat(first.map((b) => Buffer.from(b))));

    socket.on('message', (data) => {
      const bytes = new Uint8Array(data);
      const dec = decoding.createDecoder(bytes);
      const replies = [];
      try {
        while (decoding.hasContent(dec)) {
          const type = decoding.readVarUint(dec);
          if (type === MSG_SYNC) {
            const sub = decoding.peekVarUint(dec);
            frames.push({ slug, user: socket.user.name, type, sub });
            // A viewer's document changes are not taken; an update (an edit) is told so.
            if (sub !== syncProtocol.messageYjsSyncStep1 && socket.role === 'viewer') {
              decoding.readVarUint(dec);
              decoding.readVarUint8Array(dec);
              if (sub === syncProtocol.messageYjsUpdate) send(socket, jsonMessage(TAG_READ_ONLY, {}));
              continue;
            }
            const enc = encoding.createEncoder();
            encoding.writeVarUint(enc, MSG_SYNC);
            syncProtocol.readSyncMessage(dec, enc, r.doc, socket);
            if (encoding.length(enc) > 1) replies.push(encoding.toUint8Array(enc));
          } else if (type === MSG_AWARENESS) {
            frames.push({ slug, user: socket.user.name, type });
            const update = decoding.readVarUint8Array(dec);
            const inner = decoding.createDecoder(update);
            const n = decoding.readVarUint(inner);
            for (let i = 0; i < n; i++) {
              socket.clients.add(decoding.readVarUint(inner));
              decoding.readVarUint(inner);
              decoding.readVarString(inner);
            }
            awarenessProtocol.applyAwarenessUpdate(r.awareness, update, socket);
          } else if (type === MSG_QUERY_AWARENESS) {
            frames.push({ slug, user: socket.user.name, type });
            const ids = Array.from(r.awareness.getStates().keys());
            if (ids.length) {
              replies.push(message((e) => {
                encoding.writeVarUint(e, MSG_AWARENESS);
                encoding.writeVarUint8Array(e, awarenessProtocol.encodeAwarenessUpdate(r.awareness, ids));
              }));
            }
          } else if (type === TAG_RUN_RESULT) {
            const text = decoding.readVarString(dec);
            frames.push({ slug, user: socket.user.name, type });
            runResults.push(JSON.parse(text));
            const out = message((e) => {
              encoding.writeVarUint(e, TAG_RUN_RESULT);
              encoding.writeVarString(e, text);
            });
            for (const s of r.sockets) if (s !== socket) send(s, out);
          } else {
            frames.push({ slug, user: socket.user.name, type });
            decoding.readVarUint8Array(dec);
          }
        }
      } catch (err) {
        frames.push({ slug, user: socket.user.name, error: err.message });
      }
      if (replies.length) send(socket, Buffer.concat(replies.map((b) => Buffer.from(b))));
    });

    socket.on('close', () => {
      r.sockets.delete(socket);
      awarenessProtocol.removeAwarenessStates(r.awareness, Array.from(socket.clients), null);
    });
  });

  await new Promise((resolve) => httpServer.listen(0, host, resolve));
  const url = `ws://${host}:${httpServer.address().port}`;

  return {
    url,
    frames,
    runResults,
    room,
    seed(slug, files) {
      const r = room(slug);
      const map = r.doc.getMap('files');
      r.doc.transact(() => {
        for (const [name, content] of Object.entries(files)) {
          const t = new Y.Text();
          map.set(name, t);
          t.insert(0, content);
        }
      });
    },
    files(slug) {
      const out = {};
      room(slug).doc.getMap('files').forEach((v, k) => { out[k] = v instanceof Y.Text ? v.toString() : v; });
      return out;
    },
    saved(slug) {
      for (const s of room(slug).sockets) send(s, jsonMessage(TAG_SAVED, {}));
    },
    closeAll(slug, code, reason) {
      for (const s of room(slug).sockets) s.close(code, reason || '');
    },
    async stop() {
      for (const r of rooms.values()) {
        for (const s of r.sockets) s.terminate();
        r.awareness.destroy();
        r.doc.destroy();
      }
      await new Promise((resolve) => wss.close(() => resolve()));
      await new Promise((resolve) => {
        httpServer.close(() => resolve());
        httpServer.closeAllConnections();
      });
    },
  };
}

module.exports = {
  startCollabServer, MSG_SYNC, MSG_AWARENESS, MSG_QUERY_AWARENESS, TAG_HELLO, TAG_READ_ONLY, TAG_RUN_RESULT, TAG_SAVED,
};
