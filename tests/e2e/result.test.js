'use strict';
// The result view through the real window. The database runners live at fixed paths outside this
// application and are not on this machine, so their records come from fixture outputs: the
// bridge object's api answers the page's POST and GET with them (fixtures/run/page.js), and the
// page takes its own path from Execute to the result view, the pill and the log.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, Key, Origin } = require('selenium-webdriver');
const { launchApp } = require('./lib/app.js');
const P = require('./fixtures/run/page.js');

const SHOTS = process.env.QUARN_SHOTS || path.join(os.tmpdir(), 'quarn-shots');
const fixture = (name) => fs.readFileSync(path.join(__dirname, 'fixtures', 'run', name), 'utf8');

// The table view as data: one entry per child of the container.
const TABLE_VIEW = `
  const out = document.querySelector('[data-quarn-ide] [data-role="output"]');
  const box = out.querySelector(':scope > .dbout');
  if (!box || out.children.length !== 1) return null;
  return Array.from(box.children, (c) => {
    if (c.classList.contains('dbschema')) {
      return { schema: c.querySelector('.grp').textContent,
        tables: Array.from(c.querySelectorAll('.dbt'), (t) => [t.title, ...Array.from(t.children, (x) => x.localName + ':' + x.textContent)]) };
    }
    if (c.localName === 'table') {
      return { table: c.className, caption: c.caption ? c.caption.textContent : null,
        head: Array.from(c.querySelectorAll('thead th'), (x) => x.textContent),
        rows: Array.from(c.querySelectorAll('tbody tr'), (r) => Array.from(r.cells, (x) => (x.className === 'null' ? 'NULL(null)' : x.textContent))),
        foot: Array.from(c.querySelectorAll('tfoot td'), (x) => [x.textContent, x.colSpan]) };
    }
    return [c.localName, c.className, c.textContent];
  });
`;
const tableView = (d) => d.executeScript(TABLE_VIEW);

const PG_STRIP = {
  schema: 'Tables after this run',
  tables: [
    ['id: integer, name: text', 'b:people', 'span:2 rows', 'span:id: integer, name: text'],
    ['at, line', 'b:<i>log</i>', 'span:1 row', 'span:at, line'],
    ['', 'b:empty', 'span:? rows', 'span:'],
  ],
};
const PG_BODY = [
  ['div', 'dbtext', 'CREATE TABLE\nINSERT 0 2'],
  { table: 'dbtable', caption: null, head: ['id', 'name'], rows: [['1', 'Ada'], ['2', '<b>Grace</b>']], foot: [] },
  ['div', 'dbtag', '(2 rows)'],
  { table: 'dbtable', caption: null, head: ['greeting'], rows: [['Hello, world!']], foot: [] },
  ['div', 'dbtag', '(1 row)'],
];
const SHOW_RAW = ['button', 'btn ghost dbraw', 'Show raw output'];

describe('the result view', () => {
  let app;
  let d;

  before(async () => {
    app = await launchApp();
    d = app.driver;
    await P.waitReady(d);
    await P.dismissWelcome(d);
    await P.fakeRuns(d);
  });

  after(async () => {
    if (app) await app.quit();
  });

  const pg = P.record({
    id: 'pg-1', language: 'postgresql', stdout: fixture('pg-output.html'),
    stderr: 'NOTICE:  table "old" does not exist, skipping\n', duration_ms: 812,
  });

  it('shows PostgreSQL output as tables with the schema strip, then raw and back', async () => {
    let s = await P.fakeRun(d, [pg]);
    assert.equal(s.pill, 'pill pill-completed');
    assert.equal(s.meta, 'exit 0 · 812 ms');
    assert.deepEqual(await tableView(d), [PG_STRIP, ...PG_BODY,
      ['span', 'lbl', 'stderr'], ['div', 'dbtext stderr', 'NOTICE:  table "old" does not exist, skipping\n'], SHOW_RAW]);
    assert.equal(await d.executeScript(
      'return document.querySelector(\'[data-quarn-ide] [data-role="output"]\').querySelectorAll("b b, td *, caption *").length;'), 0,
    'cell and table texts stay text');
    await app.screenshot(path.join(SHOTS, 'result-postgresql.png'));

    // The switch sets the pill and meta again.
    await d.executeScript(`
      const q = (r) => document.querySelector('[data-quarn-ide] [data-role="' + r + '"]');
      q('status').className = 'pill'; q('status').textContent = '-'; q('meta').textContent = '-';
    `);
    await d.findElement(By.xpath('//button[normalize-space(.)="Show raw output"]')).click();
    s = await P.snapshot(d);
    const body = fixture('pg-output.html').split('\n').filter((l) => !l.startsWith('@@quarn:schema@@ ')).join('\n').replace(/\n+$/, '');
    assert.equal(s.output, 'stdout\n' + body + '\nShow as tables\nstderr\nNOTICE:  table "old" does not exist, skipping\n');
    assert.deepEqual(s.parts.map((p) => p.slice(0, 2)),
      [['span', 'lbl'], ['button', 'btn ghost dbraw'], ['span', 'lbl'], ['span', 'stderr']]);
    assert.deepEqual([s.pill, s.label, s.meta], ['pill pill-completed', 'completed', 'exit 0 · 812 ms']);
    await app.screenshot(path.join(SHOTS, 'result-raw.png'));

    // The next run keeps the raw choice, and so does a record shown again from the log.
    const mongo = P.record({ id: 'mongo-1', language: 'mongodb', stdout: fixture('mongo-output.txt') });
    s = await P.fakeRun(d, [mongo]);
    assert.match(s.output, /^stdout\nHello, world!\n[\s\S]*\}\nShow as tables$/);
    await d.findElement(By.css('[data-quarn-ide] [role="tab"][data-tab="log"]')).click();
    const rows = await d.findElements(By.css('[data-quarn-ide] [data-role="runlog"] .logrow'));
    assert.equal(rows.length, 2);
    await rows[1].click();
    s = await P.snapshot(d);
    assert.equal(await tableView(d), null, 'the log row comes raw too');
    assert.match(s.output, /^stdout\nCREATE TABLE/);

    await d.findElement(By.xpath('//button[normalize-space(.)="Show as tables"]')).click();
    assert.deepEqual((await tableView(d))[0], PG_STRIP);
    s = await P.fakeRun(d, [mongo]);
    assert.deepEqual(await tableView(d), [
      { schema: 'Tables after this run', tables: [['_id: objectId, name: string', 'b:greetings', 'span:1 row', 'span:_id: objectId, name: string']] },
      ['div', 'dbtext', "Hello, world!\n{\n  acknowledged: true,\n  insertedId: ObjectId('665f1c2e8b3c4a0012345678')\n}"],
      SHOW_RAW,
    ]);
    await app.screenshot(path.join(SHOTS, 'result-mongodb.png'));
  });

  it('reads every MySQL result set, with NULL and an empty set', async () => {
    await d.executeScript('window.__quarnPwned = undefined;');
    await P.fakeRun(d, [P.record({ id: 'my-1', language: 'mysql', stdout: fixture('mysql-output.xml') })]);
    assert.deepEqual(await tableView(d), [
      { schema: 'Tables after this run', tables: [['id: int, name: varchar(64), note: text', 'b:people', 'span:2 rows', 'span:id: int, name: varchar(64), note: text']] },
      ['div', 'dbtext', 'quarn: server ready'],
      { table: 'dbtable', caption: 'SELECT id, name, note FROM people ORDER BY id', head: ['id', 'name', 'note'],
        rows: [['1', 'Ada', 'NULL(null)'], ['2', '<script>window.__quarnPwned = 1</script>', '']], foot: [] },
      { table: 'dbtable', caption: 'SELECT * FROM people WHERE id > 5', head: [], rows: [], foot: [['0 rows', 1]] },
      SHOW_RAW,
    ]);
    assert.equal(await d.executeScript('return window.__quarnPwned;'), null);
    await app.screenshot(path.join(SHOTS, 'result-mysql.png'));
  });

  // Per table: how much of it lies outside its box and whether the user can scroll the box; then,
  // scrolled to its end, its cells' right edge against the box, the box against the pane, the
  // widest cell and the cells whose text is cut below the 320px cap. Also whether the pane itself
  // scrolls sideways.
  const REACH = `
    const out = document.querySelector('[data-quarn-ide] [data-role="output"]');
    const pane = out.getBoundingClientRect();
    const tables = Array.from(out.querySelectorAll('.dbtable'), (t) => {
      const hidden = t.scrollWidth - t.clientWidth;
      const scrollable = ['auto', 'scroll'].includes(getComputedStyle(t).overflowX);
      t.scrollLeft = t.scrollWidth;
      const box = t.getBoundingClientRect();
      const cells = Array.from(t.rows).flatMap((r) => Array.from(r.cells));
      const rects = cells.map((c) => c.getBoundingClientRect());
      return {
        outOfReach: hidden > 0 && !scrollable ? hidden : 0,
        cellsPastBox: Math.round(Math.max(...rects.map((c) => c.right)) - box.right),
        boxPastPane: Math.round(box.right - pane.right),
        widestCell: Math.round(Math.max(...rects.map((c) => c.width))),
        squeezed: cells.filter((c, i) => c.scrollWidth > c.clientWidth && rects[i].width < 319.5).map((c) => c.textContent),
      };
    });
    return { tables, paneScrolls: out.scrollWidth > out.clientWidth };
  `;
  const wideColumns = Array.from({ length: 14 }, (_, i) => 'column_number_' + i);
  const WIDE_PG = '<table border="1">\n  <tr>' + wideColumns.map((c) => '<th>' + c + '</th>').join('') + '</tr>\n  <tr>' +
    wideColumns.map((c, i) => '<td>' + (i === 2 ? 'x'.repeat(600) : 'value ' + i) + '</td>').join('') + '</tr>\n</table>\n' +
    '<p>(1 row)</p>\n@@quarn:schema@@ [{"name":"wide","rows":1,"columns":[]}]\n';
  // [what, language, stdout, number of tables]
  const WIDE_CASES = [
    ['a PostgreSQL table wider than the pane, with one long cell', 'postgresql', WIDE_PG, 1],
    ['the MySQL result sets, whose first is wider than the pane', 'mysql', fixture('mysql-output.xml'), 2],
  ];

  for (const [what, language, stdout, count] of WIDE_CASES) {
    it(`${what}: each table scrolls sideways in its own box, its last column in reach`, async () => {
      await P.fakeRun(d, [P.record({ language, stdout })]);
      const got = await d.executeScript(REACH);
      assert.equal(got.tables.length, count);
      for (const t of got.tables) {
        assert.equal(t.outOfReach, 0, `a table hides ${t.outOfReach}px that no scrolling shows: ${JSON.stringify(got)}`);
        assert.ok(t.cellsPastBox <= 0, `cells end ${t.cellsPastBox}px past the table's box: ${JSON.stringify(got)}`);
        assert.ok(t.boxPastPane <= 0, `the table's box ends ${t.boxPastPane}px past the pane: ${JSON.stringify(got)}`);
        assert.ok(t.widestCell <= 320, `a cell is ${t.widestCell}px wide: ${JSON.stringify(got)}`);
        assert.deepEqual(t.squeezed, [], 'only cells at the 320px cap cut their text');
      }
      assert.equal(got.paneScrolls, false, 'the pane itself does not scroll sideways');
      await app.screenshot(path.join(SHOTS, `result-wide-${language}.png`));
    });
  }

  it('copies only text out of HTML output, and nothing in it runs', async () => {
    await d.executeScript('window.__quarnPwned = undefined;');
    await P.fakeRun(d, [P.record({ id: 'pg-2', language: 'postgresql', stdout: fixture('pg-hostile.html') })]);
    await d.sleep(500); // time for an image error or a script, if one were live
    assert.deepEqual(await tableView(d), [
      { schema: 'No tables after this run', tables: [] },
      { table: 'dbtable', caption: null, head: ['x'], rows: [['cell & more']], foot: [] },
      ['div', 'dbtext', "window.__quarnPwned = 'script'"],
      ['div', 'dbtag', '(1 row)'],
      SHOW_RAW,
    ]);
    const live = await d.executeScript(`
      const out = document.querySelector('[data-quarn-ide] [data-role="output"]');
      return [window.__quarnPwned, out.querySelectorAll('img, script, [onerror], [onclick]').length];
    `);
    assert.deepEqual(live, [null, 0]);
    await app.screenshot(path.join(SHOTS, 'result-hostile.png'));
  });

  // [what, stdout of a MongoDB run, the table view after the strip and before the button]
  const SCHEMA_CASES = [
    ['a schema line with three lines after it stays in the body',
      'A\n@@quarn:schema@@ [{"name":"t","rows":1,"columns":[]}]\nB\nC\n',
      [['div', 'dbtext', 'A\n@@quarn:schema@@ [{"name":"t","rows":1,"columns":[]}]\nB\nC']]],
    ['a schema line that is no JSON is dropped without a strip',
      'A\n@@quarn:schema@@ {oops\n', [['div', 'dbtext', 'A']]],
    ['a schema object is dropped without a strip',
      'A\n@@quarn:schema@@ {"name":"t","rows":1}\n', [['div', 'dbtext', 'A']]],
    ['an empty schema array lists no tables',
      'A\n@@quarn:schema@@ []\n', [{ schema: 'No tables after this run', tables: [] }, ['div', 'dbtext', 'A']]],
    ['the schema line third from the end is read',
      'A\n@@quarn:schema@@ [{"name":"t","rows":null,"columns":[{"name":"c","type":"int"}]}]\nB\n',
      [{ schema: 'Tables after this run', tables: [['c: int', 'b:t', 'span:? rows', 'span:c: int']] }, ['div', 'dbtext', 'A\nB']]],
    ['a blank body shows no text block',
      '\n\n@@quarn:schema@@ [{"name":"t","rows":0}]\n',
      [{ schema: 'Tables after this run', tables: [['', 'b:t', 'span:0 rows', 'span:']] }]],
  ];

  for (const [what, stdout, want] of SCHEMA_CASES) {
    it(what, async () => {
      await P.fakeRun(d, [P.record({ language: 'mongodb', stdout })]);
      assert.deepEqual(await tableView(d), [...want, SHOW_RAW]);
    });
  }

  // [what, record fields, output text, [pill, label, meta], element classes in the pane]
  const TEXT_CASES = [
    ['a system error without a reason', { status: 'failed', verdict: 'system_error', exit_code: null, duration_ms: 0 },
      'System\nThe sandbox could not run this program.', ['pill pill-system_error', 'system error', '0 ms'], ['lbl', 'stderr']],
    ['a system error whose reason has no full stop',
      { status: 'failed', verdict: 'system_error', exit_code: null, duration_ms: 3, failure_reason: 'could not write main.py' },
      'System\nThe sandbox could not run this program: could not write main.py.', ['pill pill-system_error', 'system error', '3 ms'], ['lbl', 'stderr']],
    ['a cancelled record', { status: 'cancelled', verdict: null, stdout: null, stderr: null, exit_code: null, duration_ms: null },
      'Cancelled before it started.', ['pill pill-cancelled', 'cancelled', ''], ['hint']],
    ['a record without output', {}, '(no output)', ['pill pill-completed', 'completed', 'exit 0 · 12 ms'], ['hint']],
    ['a record that lacks fields',
      { verdict: undefined, stdout: undefined, stderr: undefined, exit_code: undefined, duration_ms: undefined, output_truncated: undefined },
      '(no output)', ['pill pill-completed', 'completed', ''], ['hint']],
    ['truncated output with a negative exit code', { verdict: 'runtime_error', stdout: 'aaa', exit_code: -1, duration_ms: 5, output_truncated: true },
      'stdout\naaa\nOutput was truncated at the size limit and the program was stopped.', ['pill pill-runtime_error', 'runtime error', 'exit -1 · 5 ms'], ['lbl', 'warn']],
    ['a time-out', { status: 'timed_out', verdict: 'timed_out', stdout: 'tick\n', exit_code: null, duration_ms: 10004 },
      'stdout\ntick\n\nExecution exceeded the time limit and was stopped.', ['pill pill-timed_out', 'time limit', '10004 ms'], ['lbl', 'warn']],
    ['markup in every stream shows as text',
      { verdict: 'runtime_error', compile_output: '<u>warn</u>', stdout: '<b>bold</b><img src=x onerror="window.__quarnPwned=1">', stderr: '<i>err</i>', exit_code: 1 },
      'Compiler\n<u>warn</u>\nstdout\n<b>bold</b><img src=x onerror="window.__quarnPwned=1">\nstderr\n<i>err</i>',
      ['pill pill-runtime_error', 'runtime error', 'exit 1 · 12 ms'], ['lbl', 'compile', 'lbl', 'lbl', 'stderr']],
    ['the mark in a Python run is plain output', { stdout: 'x\n@@quarn:schema@@ []\n' },
      'stdout\nx\n@@quarn:schema@@ []\n', ['pill pill-completed', 'completed', 'exit 0 · 12 ms'], ['lbl']],
    ['PostgreSQL output without the mark loses its final line breaks', { language: 'postgresql', stdout: 'INSERT 0 1\n\n\n' },
      'stdout\nINSERT 0 1', ['pill pill-completed', 'completed', 'exit 0 · 12 ms'], ['lbl']],
  ];

  for (const [what, fields, output, [pill, label, meta], classes] of TEXT_CASES) {
    it(what, async () => {
      const s = await P.fakeRun(d, [P.record(fields)]);
      assert.equal(s.output, output);
      assert.deepEqual([s.pill, s.label, s.meta], [pill, label, meta]);
      assert.deepEqual(s.parts.map((p) => p[1]), classes);
      assert.equal(await d.executeScript('return window.__quarnPwned;'), null);
    });
  }

  it('logs a record of an unknown language by its id', async () => {
    const s = await P.fakeRun(d, [P.record({ id: 'odd-1', language: 'cobol', verdict: null, status: 'completed', duration_ms: null })]);
    assert.deepEqual(s.log[0].slice(1), ['main.py · cobol', 'completed', '']);
    assert.equal(s.logPills[0], 'pill pill-completed');
  });

  // ---- long outputs ----

  const CAP = 1048576;
  // What a run prints until the output cap stops it, cut inside its last line.
  const capped = (line) => {
    const parts = [];
    for (let i = 0, n = 0; n < CAP; i += 1) {
      parts.push(line(i));
      n += parts[parts.length - 1].length;
    }
    return parts.join('').slice(0, CAP);
  };
  const shortLines = capped((i) => `line ${String(i).padStart(6, '0')} ${'x'.repeat(31)}\n`);

  const OUT = '[data-quarn-ide] [data-role="output"]';
  // Stamps each record's arrival and the end of the next frame's layout and paint.
  const STAMP = `
    const nat = window.__QUARN_NATIVE__;
    if (nat.__stamped) return;
    const inner = nat.api;
    nat.api = function (path, init) {
      const answer = inner.call(nat, path, init);
      if (!/^\\/executions\\/fake-/.test(path)) return answer;
      return answer.then((ex) => {
        const t = window.__shown = { arrived: performance.now() };
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => { t.painted = performance.now(); };
          ch.port2.postMessage(0);
        });
        return ex;
      });
    };
    nat.__stamped = true;`;

  // Runs a record and answers how long after its arrival the next frame was painted.
  async function showTimed(fields) {
    await d.executeScript(STAMP);
    await d.executeScript('window.__shown = null;');
    const s = await P.fakeRun(d, [P.record(fields)]);
    const shown = await d.wait(() => d.executeScript('return window.__shown && window.__shown.painted !== undefined ? window.__shown : null;'), P.WAIT_MS);
    return { s, ms: shown.painted - shown.arrived };
  }

  const frame = () => d.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');

  // A real click into the pane's text, which gives it the focus.
  async function clickIntoOutput() {
    const at = await d.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { x: Math.round(r.left + 40), y: Math.round(r.top + 40) };`, OUT);
    await d.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).press().release().perform();
  }

  // Ctrl+A and Ctrl+C in the pane, then Ctrl+A and Ctrl+V in the input box: what arrived there.
  async function copyThroughClipboard(want) {
    await clickIntoOutput();
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await d.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    const box = await d.findElement(P.role('stdin'));
    await box.click();
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').sendKeys('v').keyUp(Key.CONTROL).perform();
    let value = '';
    await d.wait(async () => {
      value = await box.getAttribute('value');
      return value.length >= want.length;
    }, P.WAIT_MS).catch(() => {});
    await P.setStdin(d, '');
    return value;
  }

  // The last character of the first line of output against the pane (a character not laid out has
  // no width).
  const FIRST_LINE_END = `
    const out = document.querySelector(arguments[0]);
    const pane = out.getBoundingClientRect();
    const walker = document.createTreeWalker(out.querySelector('.long') || out, NodeFilter.SHOW_TEXT,
      (n) => (n.parentNode.closest('.lbl') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT));
    let last = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const nl = n.data.indexOf('\\n');
      if (nl === 0 && last) break;
      if (nl > 0) { last = [n, nl]; break; }
      if (nl < 0 && n.data.length) last = [n, n.data.length];
    }
    const range = document.createRange();
    range.setStart(last[0], last[1] - 1);
    range.setEnd(last[0], last[1]);
    const r = range.getBoundingClientRect();
    return { left: r.left - pane.left, right: pane.right - r.right, width: r.width, scrollLeft: out.scrollLeft, room: out.scrollWidth - out.clientWidth };`;

  // A real drag of the pane's sideways scroll bar from its start to past its end.
  async function dragSideways() {
    const r = await d.executeScript('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.right, r.bottom];', OUT);
    const y = Math.round(r[2] - 4);
    await d.actions().move({ origin: Origin.VIEWPORT, x: Math.round(r[0] + 12), y }).press()
      .move({ origin: Origin.VIEWPORT, x: Math.round(r[1] - 2), y }).release().perform();
    await frame();
  }

  // Characters that would break in two at a cut: a mark or the second half of a surrogate pair at
  // the start of a text node.
  const CUT_CHARACTERS = `
    const out = document.querySelector(arguments[0]);
    const walker = document.createTreeWalker(out, NodeFilter.SHOW_TEXT);
    const bad = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (/^[\\udc00-\\udfff\\u0300-\\u036f]/.test(n.data)) bad.push(n.data.slice(0, 4));
    return bad;`;

  let json = '[';
  for (let i = 0; json.length < CAP; i += 1) json += (i ? ',' : '') + JSON.stringify({ id: i, name: 'item ' + i, tags: ['a', 'b'], score: i * 1.5 });
  // [what, standard output, truncated, whether its first line is wider than the pane, copied through the clipboard]
  const SHAPES = [
    ['many short lines', shortLines, true, false, false],
    ['few long lines', capped((i) => `row ${String(i).padStart(3, '0')} ${'lorem ipsum dolor sit amet, '.repeat(42)}\n`), true, true, true],
    ['one JSON line', json.slice(0, CAP), true, true, false],
    ['one word of 64 KiB', 'x'.repeat(65535) + 'E\n', false, true, false],
    ['one word of 128 KiB', 'x'.repeat(131071) + 'E\n', false, true, false],
    ['one word of 1 MiB', 'x'.repeat(CAP - 1) + 'E', true, true, true],
    ['a line of accented letters, emoji and ideographs', 'e\u0301\u{1F600}\u6f22'.repeat(5000) + '.\n', false, true, true],
  ];

  for (const [what, stdout, truncated, wide, copy] of SHAPES) {
    it(`shows ${what} (${stdout.length} characters) at once, whole, with long lines scrolling sideways`, async () => {
      const { s, ms } = await showTimed({ id: 'shape', stdout, output_truncated: truncated, exit_code: truncated ? -1 : 0 });
      // Seconds to minutes when such a text was laid out wrapped in one block; a few tens of ms now.
      assert.ok(ms < 1500, `shown ${Math.round(ms)} ms after it arrived`);
      const notice = truncated ? 'Output was truncated at the size limit and the program was stopped.' : '';
      assert.equal(s.output, 'stdout\n' + stdout + notice);
      assert.deepEqual(await d.executeScript(CUT_CHARACTERS, OUT), []);
      const file = what.replace(/[^a-z0-9]+/gi, '-');
      await app.screenshot(path.join(SHOTS, `result-shape-${file}.png`));

      const before = await d.executeScript(FIRST_LINE_END, OUT);
      assert.equal(before.scrollLeft, 0);
      if (wide) {
        assert.ok(before.room > 0, `the pane does not scroll sideways: ${JSON.stringify(before)}`);
        await dragSideways();
        const end = await d.executeScript(FIRST_LINE_END, OUT);
        assert.ok(end.scrollLeft > 0 && end.scrollLeft >= end.room - 1, `not scrolled to the end: ${JSON.stringify(end)}`);
        assert.ok(end.left >= 0 && end.right >= 0 && end.width > 0, `the end of the first line is not in view: ${JSON.stringify(end)}`);
        await app.screenshot(path.join(SHOTS, `result-shape-${file}-end.png`));
      } else {
        assert.equal(before.room, 0, 'short lines need no sideways scrolling');
      }
      await d.findElement(P.role('theme')).click();
      await app.screenshot(path.join(SHOTS, `result-shape-${file}-dark.png`));
      await d.findElement(P.role('theme')).click();

      if (copy) {
        // The label as it shows; a line break that ends the selection is not copied.
        const want = 'STDOUT\n' + stdout.replace(/\n$/, '') + (notice ? '\n' + notice : '');
        const got = await copyThroughClipboard(want);
        if (got !== want) {
          let at = 0;
          while (got[at] === want[at]) at += 1;
          assert.fail(`pasted ${got.length} characters, not ${want.length}, apart from ${at}: ${JSON.stringify(got.slice(at, at + 20))}`);
        }
      }
    });
  }

  it('shows a long text block of the table view at once, scrolling sideways in its own box', async () => {
    const word = 'x'.repeat(CAP - 100) + 'E';
    const { ms } = await showTimed({ language: 'mongodb', stdout: word + '\n@@quarn:schema@@ []\n' });
    assert.ok(ms < 1500, `shown ${Math.round(ms)} ms after it arrived`);
    assert.deepEqual(await tableView(d), [{ schema: 'No tables after this run', tables: [] }, ['div', 'dbtext wide', word], SHOW_RAW]);
    const reach = await d.executeScript(`
      const out = document.querySelector(arguments[0]);
      const block = out.querySelector('.dbtext');
      block.scrollLeft = block.scrollWidth;
      const r = block.getBoundingClientRect();
      const pieces = block.querySelectorAll('.piece');
      const end = pieces[pieces.length - 1].getBoundingClientRect();
      return { scrolls: getComputedStyle(block).overflowX, hidden: block.scrollWidth - block.clientWidth,
        endInBox: end.width > 0 && end.right <= r.right + 1 && end.right >= r.left, paneScrolls: out.scrollWidth > out.clientWidth };`, OUT);
    assert.deepEqual([reach.scrolls, reach.hidden > 0, reach.endInBox, reach.paneScrolls], ['auto', true, true, false], JSON.stringify(reach));
    await app.screenshot(path.join(SHOTS, 'result-table-view-long-text.png'));
  });

  it('takes the keys and the wheel in a result at the output cap: select all, scroll by key, cross it by wheel', async () => {
    const lines = shortLines.split('\n');
    const notice = 'Output was truncated at the size limit and the program was stopped.';
    const { s } = await showTimed({ id: 'big-1', verdict: 'runtime_error', exit_code: -1, stdout: shortLines, output_truncated: true });
    assert.deepEqual(s.parts.map((p) => p.slice(0, 2)), [['span', 'lbl'], ['span', 'long'], ['span', 'warn']]);

    // A drag over the first lines selects them.
    const at = await d.executeScript(`
      const block = document.querySelector(arguments[0] + ' .long');
      const r = block.getBoundingClientRect();
      return { x: Math.round(r.left + 1), y: Math.round(r.top + 5), line: parseFloat(getComputedStyle(block).lineHeight) };`, OUT);
    await d.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).press()
      .move({ origin: Origin.VIEWPORT, x: at.x + 60, y: Math.round(at.y + 2 * at.line) }).release().perform();
    const picked = await d.executeScript('return getSelection().toString();');
    assert.ok(picked.startsWith(lines[0] + '\n' + lines[1] + '\n' + 'line 0') && picked.length < lines[0].length * 3,
      JSON.stringify(picked.slice(0, 120)));

    // Ctrl+A in the pane selects what it shows, not the page (tab names, line numbers, code).
    const want = 'STDOUT\n' + shortLines + '\n' + notice;
    const got = await copyThroughClipboard(want);
    assert.ok(got === want, `pasted ${got.length} characters beginning ${JSON.stringify(got.slice(0, 60))}, not ${want.length}`);

    // Scrolling by key, with the focus in the pane.
    const place = () => d.executeScript(`
      const out = document.querySelector(arguments[0]);
      const r = out.getBoundingClientRect();
      const warn = out.querySelector('.warn').getBoundingClientRect();
      return { top: out.scrollTop, left: out.scrollLeft, page: out.clientHeight, room: out.scrollHeight - out.clientHeight,
        focused: document.activeElement === out, endInView: warn.top >= r.top && warn.bottom <= r.bottom };`, OUT);
    const press = async (key, ctrl) => {
      const a = ctrl ? d.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL) : d.actions().sendKeys(key);
      await a.perform();
      await frame();
      let last = null;
      // The engine scrolls by key with a short animation: wait for it to stop.
      await d.wait(async () => {
        const p = await place();
        const still = last && p.top === last.top;
        last = p;
        return still;
      }, P.WAIT_MS);
      return last;
    };
    await clickIntoOutput();
    let p = await place();
    assert.deepEqual([p.top, p.focused], [0, true]);
    p = await press(Key.END, true);
    assert.ok(p.endInView && p.top >= p.room - 1, `Ctrl+End: ${JSON.stringify(p)}`);
    p = await press(Key.HOME, true);
    assert.equal(p.top, 0, 'Ctrl+Home');
    p = await press(Key.PAGE_DOWN);
    const page = p.top;
    assert.ok(page > p.page / 2 && page <= p.page, `Page Down: ${JSON.stringify(p)}`);
    p = await press(Key.ARROW_DOWN);
    assert.ok(p.top > page && p.top - page < p.page / 2, `Arrow Down: ${JSON.stringify(p)}`);
    p = await press(Key.ARROW_UP);
    assert.ok(Math.abs(p.top - page) < 1, `Arrow Up: ${JSON.stringify(p)}`);
    p = await press(Key.PAGE_UP);
    assert.equal(p.top, 0, 'Page Up');

    // The wheel: a notch on its own moves a few lines; notches in one turn go on faster, so that
    // one long turn crosses the whole output.
    const WHEEL_UP = 4;
    const WHEEL_DOWN = 5;
    await app.pointerClick(OUT, WHEEL_DOWN);
    await frame();
    p = await place();
    assert.ok(p.top > 0 && p.top < p.page, `one notch: ${JSON.stringify(p)}`);
    await d.sleep(400); // a pause ends the turn
    await app.pointerClick(OUT, WHEEL_DOWN, 200);
    await d.wait(async () => (p = await place()).endInView, P.WAIT_MS, 'a turn of 200 notches did not reach the end')
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(p)}`); });
    await d.sleep(400);
    await app.pointerClick(OUT, WHEEL_UP, 200);
    await d.wait(async () => (p = await place()).top === 0, P.WAIT_MS, 'a turn of 200 notches back did not reach the start')
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(p)}`); });
    await app.screenshot(path.join(SHOTS, 'result-capped.png'));
  });
});
