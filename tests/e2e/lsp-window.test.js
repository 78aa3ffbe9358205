'use strict';
// The language-server indicator of the footer in the real window. The desktop page carries no
// server address and does not load the client script: the footer names each language's server
// as off (or the editor's own TypeScript service), and no socket is ever opened.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { withApp, waitReady, pyWorkspace, startWith } = require('./fixtures/files/page');

const SHOTS = path.join(__dirname, 'artifacts', 'lsp');

const js = (d, body, ...args) => d.executeScript(body, ...args);

const footer = (d) => js(d, `
  const item = document.querySelector('[data-role="lsp"]');
  return { text: item.querySelector('[data-role="lsp-name"]').textContent,
    dot: item.querySelector('.dot').className, title: item.title };`);

// Counts sockets the page makes from now on.
const spySockets = (d) => js(d, `
  window.__sockets = [];
  const Real = window.WebSocket;
  window.WebSocket = function (...args) { window.__sockets.push(String(args[0])); return new Real(...args); };`);

const sockets = (d) => js(d, 'return window.__sockets;');

async function pickLanguage(d, name) {
  await d.findElement(By.css('[data-role="foot-lang"]')).click();
  const card = await d.findElement(By.xpath(`//*[@data-role="langgrid"]//button[b[text()=${JSON.stringify(name)}]]`));
  await card.click();
  await d.wait(() => js(d, 'return document.querySelector(\'[data-role="langmodal"]\').hidden;'), 5000);
}

test('the desktop footer names the server as off and opens no socket', async (t) => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    await waitReady(d);
    const page = await js(d, `return {
      address: document.querySelector('[data-quarn-ide]').getAttribute('data-lsp-url'),
      script: Array.from(document.scripts).some((s) => /lsp\\.js/.test(s.src)),
      client: typeof window.QuarnLsp };`);
    assert.deepEqual(page, { address: '', script: false, client: 'undefined' });
    assert.deepEqual(await footer(d), { text: 'pyright · off', dot: 'dot off', title: '' });
    await app.screenshot(path.join(SHOTS, 'footer-python.png'));

    await spySockets(d);
    const cases = [
      ['JavaScript (Node.js)', 'TypeScript service'],
      ['TypeScript (Node.js)', 'TypeScript service'],
      ['Java', 'no language server'],
      ['Rust', 'rust-analyzer · off'],
      ['C', 'clangd · off'],
      ['Bash', 'bash-language-server · off'],
      ['MongoDB (mongosh)', 'TypeScript service'],
      ['Ruby', 'no language server'],
      ['Python', 'pyright · off'],
    ];
    for (const [name, text] of cases) {
      await t.test(name, async () => {
        await pickLanguage(d, name);
        assert.equal(await js(d, 'return document.querySelector(\'[data-role="foot-lang"]\').textContent;'), name);
        assert.deepEqual(await footer(d), { text, dot: 'dot off', title: '' });
      });
    }
    assert.deepEqual(await sockets(d), []);
  });
});

test('the footer follows the active file and a reset', async (t) => {
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    await startWith(app, {
      'quarn.ws.python': pyWorkspace({ files: ['tool.js', 'lib/types.ts', 'notes.txt', 'util.c'], active: 'tool.js' }),
    });
    await spySockets(d);
    assert.deepEqual(await footer(d), { text: 'TypeScript service', dot: 'dot off', title: '' }, 'at start');
    const cases = [
      ['main.py', 'pyright · off'],
      ['lib/types.ts', 'TypeScript service'],
      ['util.c', 'clangd · off'],
      // A file of no language leaves the workspace language active.
      ['notes.txt', 'pyright · off'],
      ['tool.js', 'TypeScript service'],
    ];
    for (const [file, text] of cases) {
      await t.test(file, async () => {
        const tab = `[data-role="filetabs"] .ftab[title="${file}"], [data-role="filetabs"] .ftab[title="${file} (entry file)"]`;
        await d.findElement(By.css(tab)).click();
        assert.deepEqual(await footer(d), { text, dot: 'dot off', title: '' });
      });
    }
    await t.test('reset to the sample', async () => {
      await d.findElement(By.css('[data-ide-action="reset"]')).click();
      assert.deepEqual(await footer(d), { text: 'pyright · off', dot: 'dot off', title: '' });
    });
    assert.deepEqual(await sockets(d), []);
  });
});

test('an editor that fails to load leaves the indicator as the page drew it', async () => {
  await withApp(SHOTS, { tamper: 'editor/editor.main.js' }, async (app) => {
    const d = app.driver;
    await d.wait(() => js(d, 'return document.querySelector(\'[data-role="status"]\').textContent === "editor failed";'),
      20000, 'the editor load did not fail');
    assert.deepEqual(await footer(d), { text: 'no language server', dot: 'dot off', title: 'Language server' });
  });
});
