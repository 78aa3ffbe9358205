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

  it('shows a result at the output cap at once, whole, to select and copy', async () => {
    // 44 bytes a line, cut by the 1 MiB cap inside its last line, as a capped run prints it.
    let stdout = '';
    for (let i = 0; stdout.length < 1048576; i += 1) stdout += `line ${String(i).padStart(6, '0')} ${'x'.repeat(31)}\n`;
    stdout = stdout.slice(0, 1048576);
    const lines = stdout.split('\n');
    // Stamps the record's arrival and the end of the next frame's layout and paint.
    await d.executeScript(`
      const nat = window.__QUARN_NATIVE__;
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
      };`);
    const s = await P.fakeRun(d, [P.record({ id: 'big-1', verdict: 'runtime_error', exit_code: -1, stdout, output_truncated: true })]);
    const shown = await d.wait(() => d.executeScript('return window.__shown && window.__shown.painted !== undefined ? window.__shown : null;'), P.WAIT_MS);
    // 3.8 s and more when the whole text was laid out at once; well under 0.1 s on an idle machine now.
    assert.ok(shown.painted - shown.arrived < 1500, `shown ${Math.round(shown.painted - shown.arrived)} ms after it arrived`);
    assert.equal(s.output, 'stdout\n' + stdout + 'Output was truncated at the size limit and the program was stopped.');
    assert.deepEqual(s.parts.map((p) => p.slice(0, 2)), [['span', 'lbl'], ['span', 'long'], ['span', 'warn']]);
    await app.screenshot(path.join(SHOTS, 'result-capped.png'));

    // A drag over the first lines selects them.
    const at = await d.executeScript(`
      const block = document.querySelector('[data-quarn-ide] [data-role="output"] .long');
      const r = block.getBoundingClientRect();
      return { x: Math.round(r.left + 1), y: Math.round(r.top + 5), line: parseFloat(getComputedStyle(block).lineHeight) };`);
    await d.actions().move({ origin: Origin.VIEWPORT, x: at.x, y: at.y }).press()
      .move({ origin: Origin.VIEWPORT, x: at.x + 60, y: Math.round(at.y + 2 * at.line) }).release().perform();
    const picked = await d.executeScript('return getSelection().toString();');
    assert.ok(picked.startsWith(lines[0] + '\n' + lines[1] + '\n' + 'line 0') && picked.length < lines[0].length * 3,
      JSON.stringify(picked.slice(0, 120)));

    // All of it goes through the clipboard: the whole page selected and copied, pasted into the
    // input box.
    await d.actions().move({ origin: Origin.VIEWPORT, x: at.x + 100, y: Math.round(at.y + 10 * at.line) }).press().release().perform();
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await d.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    const box = await d.findElement(P.role('stdin'));
    await box.click();
    await d.actions().keyDown(Key.CONTROL).sendKeys('a').sendKeys('v').keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await box.getAttribute('value')).includes(stdout), P.WAIT_MS, 'the paste did not arrive').catch(async (e) => {
      const v = await box.getAttribute('value');
      throw new Error(`${e.message}: ${v.length} characters, ending ${JSON.stringify(v.slice(-120))}`);
    });
    await P.setStdin(d, '');
  });
});
