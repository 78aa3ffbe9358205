'use strict';
// The bridge script dist/native.js on its own: what reaches the command call and what the IDE
// gets back. The page-wide object is a recording stand-in; the real one is tested in the window.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '..', '..', 'dist', 'native.js'), 'utf8');

// Runs the script in a fresh global. `invoke` answers the command call; null: no page-wide object.
function load(invoke) {
  const listeners = [];
  const calls = [];
  const window = {
    document: { addEventListener: (type, fn) => listeners.push([type, fn]) },
  };
  if (invoke) {
    window.__QUARN_SHELL__ = {
      core: {
        invoke(name, args) {
          calls.push([name, args]);
          return invoke(name, args);
        },
      },
    };
  }
  window.window = window;
  vm.runInNewContext(SOURCE, window);
  return { window, listeners, calls };
}

describe('without the page-wide object', () => {
  test('defines nothing and changes nothing', () => {
    for (const shell of [undefined, {}, { core: {} }, { core: { invoke: 'not a function' } }]) {
      const listeners = [];
      const window = { document: { addEventListener: (t, f) => listeners.push(t) } };
      if (shell !== undefined) window.__QUARN_SHELL__ = shell;
      window.window = window;
      vm.runInNewContext(SOURCE, window);
      assert.equal(window.__QUARN_NATIVE__, undefined);
      assert.deepEqual(listeners, []);
    }
  });
});

describe('the api function', () => {
  test('sends exactly method, path and the decoded body', async () => {
    const cases = [
      [['/executions', { method: 'POST', body: '{"language":"python","files":[]}' }],
        { method: 'POST', path: '/executions', body: { language: 'python', files: [] } }],
      [['/languages'], { method: 'GET', path: '/languages', body: null }],
      [['/languages', {}], { method: 'GET', path: '/languages', body: null }],
      [['/executions', { method: 'POST', body: '' }], { method: 'POST', path: '/executions', body: null }],
      [['/x', { method: '', body: '[1,2]' }], { method: 'GET', path: '/x', body: [1, 2] }],
      [['/x', { method: 'DELETE', body: 'null' }], { method: 'DELETE', path: '/x', body: null }],
      [['/x', { method: 'PUT', body: '"text"', headers: { 'Content-Type': 'application/json', Authorization: 'x' },
        credentials: 'include', mode: 'cors' }], { method: 'PUT', path: '/x', body: 'text' }],
      [['/x', { method: 7, body: { not: 'text' } }], { method: 'GET', path: '/x', body: null }],
    ];
    for (const [args, sent] of cases) {
      const { window, calls } = load(async () => ({ fine: true }));
      assert.deepEqual(await window.__QUARN_NATIVE__.api(...args), { fine: true });
      assert.equal(calls.length, 1);
      assert.equal(calls[0][0], 'api');
      assert.deepEqual(JSON.parse(JSON.stringify(calls[0][1])), sent, JSON.stringify(args));
      assert.deepEqual(Object.keys(calls[0][1]), ['method', 'path', 'body']);
    }
    const { window } = load(async () => 1);
    assert.equal(window.__QUARN_NATIVE__.app, 'desktop');
    assert.match(window.__QUARN_NATIVE__.aboutRuns, /^Every run is compiled and executed on this computer with your user's rights/);
  });

  test('turns every rejection into an error with message, status and code', async () => {
    const cases = [
      [{ status: 404, code: 'not_found', message: 'execution not found' },
        { message: 'execution not found', status: 404, code: 'not_found', hasCode: true }],
      [{ status: 409, code: 'conflict', message: 'runs on this computer cannot be cancelled; they stop at the time limit' },
        { message: 'runs on this computer cannot be cancelled; they stop at the time limit', status: 409, code: 'conflict', hasCode: true }],
      ['command api not found', { message: 'command api not found', status: 500, code: undefined, hasCode: false }],
      [{ status: 0, code: 'odd', message: 'zero status' }, { message: 'zero status', status: 500, code: 'odd', hasCode: true }],
      [{ message: '', status: 400 }, { message: '[object Object]', status: 400, code: undefined, hasCode: false }],
      [42, { message: '42', status: 500, code: undefined, hasCode: false }],
      [null, { message: 'null', status: 500, code: undefined, hasCode: false }],
    ];
    for (const [rejection, expected] of cases) {
      const { window } = load(() => Promise.reject(rejection));
      const error = await window.__QUARN_NATIVE__.api('/x').then(() => null, (e) => e);
      assert.ok(error instanceof Error || (error && error.constructor && error.constructor.name === 'Error'),
        JSON.stringify(rejection));
      assert.deepEqual({ message: error.message, status: error.status, code: error.code, hasCode: 'code' in error },
        expected, JSON.stringify(rejection));
    }
  });

  test('runs calls side by side', async () => {
    const pending = [];
    const { window } = load(() => new Promise((resolve) => pending.push(resolve)));
    const a = window.__QUARN_NATIVE__.api('/a');
    const b = window.__QUARN_NATIVE__.api('/b');
    assert.equal(pending.length, 2);
    pending[1]('second');
    pending[0]('first');
    assert.deepEqual(await Promise.all([a, b]), ['first', 'second']);
  });
});

describe('the page texts', () => {
  // Just enough of a document for the handler: one output hint and the welcome rows.
  function fakeDocument(rows) {
    const hint = { textContent: 'website hint' };
    const output = { querySelector: (sel) => (sel === '.hint' ? hint : null) };
    const removed = [];
    const rowEls = rows.map((labels, i) => ({
      querySelectorAll: (sel) => (sel === 'label' ? labels.map((t) => ({ textContent: t })) : []),
      remove: () => removed.push(i),
    }));
    return {
      hint,
      removed,
      querySelector: (sel) => (sel === '[data-role="output"]' ? output : null),
      querySelectorAll: (sel) => (sel === '[data-role="welcome"] .row' ? rowEls : []),
    };
  }

  test('the output hint names this computer and the Save row goes', () => {
    const { window, listeners } = load(async () => null);
    assert.deepEqual(listeners.map((l) => l[0]), ['DOMContentLoaded']);
    const doc = fakeDocument([['Run'], [' Save\n'], ['Saved'], ['Command palette'], ['save'], []]);
    window.document.querySelector = doc.querySelector;
    window.document.querySelectorAll = doc.querySelectorAll;
    listeners[0][1]();
    assert.equal(doc.hint.textContent, 'Press Execute. Your program is compiled and run on this computer with the ' +
      'toolchains on your PATH; compiler messages, stdout and stderr appear here.');
    assert.deepEqual(doc.removed, [1]);
  });
});
