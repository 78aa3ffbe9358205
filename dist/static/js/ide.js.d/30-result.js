  // ---- result: result view, database tables ----

  const VERDICT_LABEL = {
    completed: 'completed',
    compile_error: 'compile error',
    runtime_error: 'runtime error',
    timed_out: 'time limit',
    system_error: 'system error',
  };
  // How each database runner prints its results on stdout.
  const DB_LANGUAGES = { postgresql: 'html', mysql: 'xml', mongodb: 'text' };
  const SCHEMA_MARK = '@@quarn:schema@@ ';

  const hasKey = (obj, key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(obj, key);
  const filled = (s) => typeof s === 'string' && s.length > 0;

  function statusKind(ex) {
    return ex.verdict || ex.status;
  }

  function verdictLabel(ex) {
    return hasKey(VERDICT_LABEL, ex.verdict) ? VERDICT_LABEL[ex.verdict] : ex.status;
  }

  function metaText(ex) {
    const parts = [];
    if (ex.exit_code !== null && ex.exit_code !== undefined) parts.push('exit ' + ex.exit_code);
    if (ex.duration_ms !== null && ex.duration_ms !== undefined) parts.push(ex.duration_ms + ' ms');
    return parts.join(' · ');
  }

  // The schema line is one of the last three lines (a final line break leaves an empty last one).
  function splitSchema(stdout) {
    const lines = (stdout === null || stdout === undefined ? '' : String(stdout)).split('\n');
    let schema = null;
    for (let i = lines.length - 1; i >= 0 && i >= lines.length - 3; i--) {
      if (!lines[i].startsWith(SCHEMA_MARK)) continue;
      const line = lines.splice(i, 1)[0];
      try {
        const value = JSON.parse(line.slice(SCHEMA_MARK.length));
        if (Array.isArray(value)) schema = value;
      } catch (_) {
        // not JSON: the line is dropped all the same
      }
      break;
    }
    return { body: lines.join('\n').replace(/[\r\n]+$/, ''), schema };
  }

  const textOf = (v) => (v === null || v === undefined ? '' : String(v));
  // A long text scrolls sideways in its own box, as a wide table does.
  const textBlock = (text, cls) => {
    const wide = text.length > WRAP_CHARS;
    return h('div', { class: 'dbtext' + (cls ? ' ' + cls : '') + (wide ? ' wide' : '') }, wide ? textPart(text) : text);
  };

  function tableEl(columns, rows, caption) {
    const table = h('table', { class: 'dbtable' });
    if (caption) table.append(h('caption', null, caption));
    table.append(h('thead', null, h('tr', null, ...columns.map((c) => h('th', null, textOf(c))))));
    table.append(h('tbody', null, ...rows.map((row) => h('tr', null, ...row.map((v) => (
      v === null ? h('td', { class: 'null' }, 'NULL') : h('td', null, textOf(v))))))));
    if (!rows.length) {
      table.append(h('tfoot', null, h('tr', null,
        h('td', { colspan: String(Math.max(columns.length, 1)) }, '0 rows'))));
    }
    return table;
  }

  function renderSchema(schema, into) {
    const box = h('div', { class: 'dbschema' },
      h('span', { class: 'grp' }, schema.length ? 'Tables after this run' : 'No tables after this run'));
    for (const entry of schema) {
      const t = entry && typeof entry === 'object' ? entry : {};
      const columns = (Array.isArray(t.columns) ? t.columns : []).map((c) => {
        const col = c && typeof c === 'object' ? c : {};
        const type = textOf(col.type);
        return type ? textOf(col.name) + ': ' + type : textOf(col.name);
      }).join(', ');
      const rows = t.rows === null || t.rows === undefined ? '?' : t.rows;
      box.append(h('div', { class: 'dbt', title: columns },
        h('b', null, textOf(t.name)),
        h('span', null, rows + (rows === 1 ? ' row' : ' rows')),
        h('span', null, columns)));
    }
    into.append(box);
  }

  const childrenNamed = (node, name) => Array.from(node.children).filter((c) => c.localName === name);

  // Runner output is parsed into detached documents (no script runs, nothing loads) and only
  // text is copied out of them into the page.
  function renderDbBody(kind, body, into) {
    if (kind === 'html') {
      const doc = new DOMParser().parseFromString('<div>' + body + '</div>', 'text/html');
      const wrap = doc.body.firstElementChild;
      if (!wrap) return;
      for (const node of Array.from(wrap.childNodes)) {
        const tag = node.nodeType === Node.ELEMENT_NODE ? node.localName : '';
        if (tag === 'table') {
          const cellsOf = (tr) => Array.from(tr.children)
            .filter((c) => c.localName === 'td' || c.localName === 'th')
            .map((c) => c.textContent);
          const trs = Array.from(node.querySelectorAll('tr'));
          into.append(tableEl(trs.length ? cellsOf(trs[0]) : [], trs.slice(1).map(cellsOf), ''));
        } else if (tag === 'p') {
          into.append(h('div', { class: 'dbtag' }, node.textContent.trim()));
        } else if (node.textContent.trim()) {
          into.append(textBlock(node.textContent.trim()));
        }
      }
    } else if (kind === 'xml') {
      const at = body.indexOf('<?xml');
      const before = (at < 0 ? body : body.slice(0, at)).trim();
      if (before) into.append(textBlock(before));
      if (at < 0) return;
      // One document per result set, each with its own declaration.
      for (const src of body.slice(at).split(/(?=<\?xml)/)) {
        const doc = new DOMParser().parseFromString(src, 'application/xml');
        for (const set of Array.from(doc.getElementsByTagName('resultset'))) {
          const rows = childrenNamed(set, 'row');
          const columns = rows.length ? childrenNamed(rows[0], 'field').map((f) => textOf(f.getAttribute('name'))) : [];
          const cells = rows.map((row) => childrenNamed(row, 'field').map((f) => (
            f.getAttribute('xsi:nil') === 'true' ? null : f.textContent)));
          into.append(tableEl(columns, cells, textOf(set.getAttribute('statement'))));
        }
      }
    } else if (body.trim()) {
      into.append(textBlock(body));
    }
  }

  // A reason that is already a full sentence keeps its own full stop.
  function systemSentence(reason) {
    if (!filled(reason)) return 'The sandbox could not run this program.';
    const text = 'The sandbox could not run this program: ' + reason;
    return text.endsWith('.') ? text : text + '.';
  }

  // Laying out wrapped text costs about 5 µs a character on this kind of machine under load, and
  // far more for a long word that has to be broken anywhere (a 64 KiB one took seconds), so only a
  // short text is shown as it is, wrapped. A longer one is shown without wrapping, as blocks of
  // lines that the engine lays out and paints only near the view; a long line in it is cut into
  // pieces that are likewise laid out only near the view, so it scrolls sideways at once whatever
  // its length. The whole text stays in the page to select and copy (a selection over all of it
  // lays it all out then).
  const WRAP_CHARS = 8192;
  const CHUNK_LINES = 200;
  const CHUNK_CHARS = 16384;
  const PIECE_CHARS = 4096;

  // A cut never falls inside a character or before a mark that belongs to the one before it.
  const joinsPrevious = (code) => (code >= 0xdc00 && code <= 0xdfff) || (code >= 0x300 && code <= 0x36f) ||
    code === 0x200d || (code >= 0xfe00 && code <= 0xfe0f);

  function appendPieces(into, text, at, end) {
    while (at < end) {
      let cut = Math.min(at + PIECE_CHARS, end);
      while (cut < end && joinsPrevious(text.charCodeAt(cut))) cut += 1;
      const piece = h('span', { class: 'piece' }, text.slice(at, cut));
      piece.style.setProperty('--chars', String(cut - at));
      into.append(piece);
      at = cut;
    }
  }

  function textPart(text, cls) {
    if (text.length <= WRAP_CHARS) return cls ? h('span', { class: cls }, text) : text;
    const box = h('span', { class: cls ? 'long ' + cls : 'long' });
    let at = 0;
    while (at < text.length) {
      const chunk = h('span', { class: 'chunk' });
      let lines = 0;
      let plain = at; // start of the short lines not yet added
      const from = at;
      while (at < text.length && lines < CHUNK_LINES && at - from < CHUNK_CHARS) {
        const nl = text.indexOf('\n', at);
        const stop = nl < 0 ? text.length : nl;
        if (stop - at > PIECE_CHARS) {
          if (plain < at) chunk.append(text.slice(plain, at));
          appendPieces(chunk, text, at, stop);
          plain = stop;
        }
        at = nl < 0 ? text.length : nl + 1;
        lines += 1;
      }
      if (plain < at) chunk.append(text.slice(plain, at));
      chunk.style.setProperty('--lines', String(lines));
      box.append(chunk);
    }
    return box;
  }

  // Notches of the wheel closer together than this are one turn of it.
  const WHEEL_TURN_MS = 200;
  const WHEEL_SPEED_UP = 1.2;
  // However fast the wheel turns, a notch goes at most this share of the whole way.
  const WHEEL_MAX_SHARE = 0.01;

  // The pane takes the focus when clicked, so that Ctrl+A selects only what it shows and the keys
  // scroll it. The engine already scrolls it by arrows, Page Up/Down and Home/End but not by
  // Ctrl+Home/End. A notch of the wheel moves about four lines, so a result at the output cap
  // (460,000 px high, or a line 8 million px wide) would take thousands of them: while the wheel
  // keeps turning, each notch goes further than the one before.
  function wireOutputKeys(out) {
    out.tabIndex = 0;
    out.addEventListener('keydown', (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      if (e.key === 'a' || e.key === 'A') {
        e.preventDefault();
        getSelection().selectAllChildren(out);
      } else if (e.key === 'Home' || e.key === 'End') {
        e.preventDefault();
        out.scrollTop = e.key === 'Home' ? 0 : out.scrollHeight;
      }
    });
    const turns = { x: { at: -Infinity, dir: 0, speed: 1 }, y: { at: -Infinity, dir: 0, speed: 1 } };
    out.addEventListener('wheel', (e) => {
      if (e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) return;
      const across = Math.abs(e.deltaX) > Math.abs(e.deltaY);
      const view = across ? out.clientWidth : out.clientHeight;
      const unit = e.deltaMode === 1 ? parseFloat(getComputedStyle(out).lineHeight) || 19 : e.deltaMode === 2 ? view : 1;
      const px = (across ? e.deltaX : e.deltaY) * unit;
      const room = (across ? out.scrollWidth : out.scrollHeight) - view;
      const at = across ? out.scrollLeft : out.scrollTop;
      const cap = room * WHEEL_MAX_SHARE;
      const dir = Math.sign(px);
      // A short text, or one already at the end it is turned towards, is left to the engine.
      if (cap <= Math.abs(px) || (dir < 0 && at <= 0) || (dir > 0 && at >= room)) return;
      const turn = across ? turns.x : turns.y;
      const going = e.timeStamp - turn.at < WHEEL_TURN_MS && dir === turn.dir;
      turn.speed = going ? Math.min(turn.speed * WHEEL_SPEED_UP, cap / Math.abs(px)) : 1;
      turn.at = e.timeStamp;
      turn.dir = dir;
      e.preventDefault();
      if (across) out.scrollLeft = at + px * turn.speed;
      else out.scrollTop = at + px * turn.speed;
    }, { passive: false });
  }

  function installResult(ide) {
    let raw = false;
    wireOutputKeys(ide.el.output);

    function textView(ex, db) {
      const sections = [];
      const label = (t) => h('span', { class: 'lbl' }, t);
      if (filled(ex.compile_output)) {
        sections.push([label('Compiler'), '\n', textPart(ex.compile_output, 'compile')]);
      }
      if (filled(ex.stdout)) sections.push([label('stdout'), '\n', textPart(db ? splitSchema(ex.stdout).body : ex.stdout)]);
      if (db && raw && filled(ex.stdout) && ex.stdout.includes(SCHEMA_MARK)) {
        sections.push([h('button', {
          type: 'button', class: 'btn ghost dbraw', onclick: () => ide.renderResult(ex, false),
        }, 'Show as tables')]);
      }
      if (filled(ex.stderr)) sections.push([label('stderr'), '\n', textPart(ex.stderr, 'stderr')]);
      if (ex.verdict === 'system_error') {
        sections.push([label('System'), '\n', h('span', { class: 'stderr' }, systemSentence(ex.failure_reason))]);
      }
      if (ex.verdict === 'timed_out') {
        sections.push([h('span', { class: 'warn' }, 'Execution exceeded the time limit and was stopped.')]);
      }
      if (ex.output_truncated === true) {
        sections.push([h('span', { class: 'warn' }, 'Output was truncated at the size limit and the program was stopped.')]);
      }
      if (ex.status === 'cancelled') sections.push([h('span', { class: 'hint' }, 'Cancelled before it started.')]);
      if (!sections.length) sections.push([h('span', { class: 'hint' }, '(no output)')]);
      const out = ide.el.output;
      out.replaceChildren();
      sections.forEach((nodes, i) => {
        // A long text ends as a block, which ends its line already.
        const prev = i ? sections[i - 1][sections[i - 1].length - 1] : null;
        if (i && !(prev instanceof Element && prev.classList.contains('long'))) out.append('\n');
        out.append(...nodes);
      });
    }

    function tableView(ex, kind) {
      const { body, schema } = splitSchema(ex.stdout);
      const box = h('div', { class: 'dbout' });
      if (schema) renderSchema(schema, box);
      renderDbBody(kind, body, box);
      if (filled(ex.stderr)) box.append(h('span', { class: 'lbl' }, 'stderr'), textBlock(ex.stderr, 'stderr'));
      box.append(h('button', {
        type: 'button', class: 'btn ghost dbraw', onclick: () => ide.renderResult(ex, true),
      }, 'Show raw output'));
      ide.el.output.replaceChildren(box);
    }

    ide.renderResult = (ex, rawChoice) => {
      if (rawChoice === true || rawChoice === false) raw = rawChoice;
      const kind = hasKey(DB_LANGUAGES, ex.language) ? DB_LANGUAGES[ex.language] : null;
      if (kind && !raw && filled(ex.stdout) && ex.stdout.includes(SCHEMA_MARK)) tableView(ex, kind);
      else textView(ex, !!kind);
      ide.setStatus(statusKind(ex), verdictLabel(ex), metaText(ex));
    };
  }


