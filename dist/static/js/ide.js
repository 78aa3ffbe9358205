(function () {
  'use strict';

  // ---- core: constants, utilities, API transport, storage, workspaces ----

  // ---- editor: loader, themes, settings, models ----

  // ---- run: language choice, status, run flow ----

  // ---- result: result view, database tables ----

  // ---- files: files, folders, explorer, tabs ----

  // ---- controls: rail, popovers, keys, gutter, opening files ----

  // ---- start ----
})();
