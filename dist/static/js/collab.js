// Live-collaboration client of the IDE page. This build has no collaboration server, so a session never
// connects and never loads the shared-editing library: started, it reports "off" with "unavailable", it
// holds no room files, and every change to the room is refused.
(function () {
  'use strict';

  function CollabSession(opts) {
    opts = opts || {};
    const base = typeof opts.url === 'string' ? opts.url.replace(/\/$/, '') : '';
    this.url = base + '/collab/' + encodeURIComponent(opts.slug || '');
    this.userName = opts.userName || 'someone';
    this.on = opts.on || {};
    this.closed = false;
    this.synced = false;
    this.role = null;
  }

  CollabSession.prototype.emit = function (name) {
    const fn = this.on[name];
    if (typeof fn === 'function') fn.apply(null, Array.prototype.slice.call(arguments, 1));
  };

  CollabSession.prototype.start = function () {
    if (!this.closed) this.emit('status', 'off', 'unavailable');
  };

  CollabSession.prototype.stop = function () {
    if (this.closed) return;
    this.closed = true;
    this.synced = false;
    this.emit('status', 'off');
  };

  CollabSession.prototype.setLocal = function () {};
  CollabSession.prototype.updateCursor = function () {};
  CollabSession.prototype.broadcastRunResult = function () {};
  CollabSession.prototype.fileNames = function () { return []; };
  CollabSession.prototype.content = function () { return null; };
  CollabSession.prototype.addFile = function () { return false; };
  CollabSession.prototype.removeFile = function () { return false; };
  CollabSession.prototype.renameFile = function () { return false; };
  CollabSession.prototype.bind = function () { return null; };
  CollabSession.prototype.unbind = function () {};

  window.QuarnCollab = { CollabSession: CollabSession };
})();
