(function () {
  'use strict';
  var shell = window.__QUARN_SHELL__;
  var core = shell && shell.core;
  // Opened outside the window (an ordinary browser): no bridge, the page talks HTTP.
  if (!core || typeof core.invoke !== 'function') return;

  document.addEventListener('DOMContentLoaded', function () {
    var output = document.querySelector('[data-role="output"]');
    var hint = output && output.querySelector('.hint');
    if (hint) {
      hint.textContent = 'Press Execute. Your program is compiled and run on this computer with the ' +
        'toolchains on your PATH; compiler messages, stdout and stderr appear here.';
    }
    // Saving is a website feature: drop its shortcut row from the welcome view.
    document.querySelectorAll('[data-role="welcome"] .row').forEach(function (row) {
      var labels = row.querySelectorAll('label');
      for (var i = 0; i < labels.length; i++) {
        if (labels[i].textContent.trim() === 'Save') {
          row.remove();
          return;
        }
      }
    });
  });

  async function api(path, init) {
    var method = init && typeof init.method === 'string' && init.method !== '' ? init.method : 'GET';
    var body = init && typeof init.body === 'string' && init.body !== '' ? JSON.parse(init.body) : null;
    try {
      return await core.invoke('api', { method: method, path: path, body: body });
    } catch (value) {
      var isObject = value !== null && typeof value === 'object';
      var message = isObject && value.message ? String(value.message) : String(value);
      var error = new Error(message);
      error.status = isObject && value.status ? value.status : 500;
      if (isObject && value.code !== undefined) error.code = value.code;
      throw error;
    }
  }

  // The About panel's sentence on where runs happen: here nothing isolates them.
  var ABOUT_RUNS = "Every run is compiled and executed on this computer with your user's rights: your program can " +
    'reach your files and the network, and only the time limit and the output cap hold it back. The editor never runs code.';

  // A run starts as soon as Execute is pressed (the call answers when it is over), and nothing
  // holds a program to the catalogue's memory figure.
  window.__QUARN_NATIVE__ = { app: 'desktop', api: api, aboutRuns: ABOUT_RUNS, startsAtOnce: true, enforcesMemory: false };
})();
