(function () {
  'use strict';

  // Editor modes for files that no language runs, keyed by lower-case extension.
  var MODES = {
    html: 'html', htm: 'html', xhtml: 'html', vue: 'html',
    xml: 'xml', svg: 'xml', xsl: 'xml', xslt: 'xml', xsd: 'xml', rss: 'xml',
    atom: 'xml', plist: 'xml', csproj: 'xml', pom: 'xml',
    css: 'css',
    scss: 'scss',
    less: 'less',
    json: 'json',
    md: 'markdown', markdown: 'markdown',
    yaml: 'yaml', yml: 'yaml',
    toml: 'ini', ini: 'ini',
    txt: 'plaintext'
  };

  var MARKUP_MODES = ['html', 'xml'];

  var VOID_HTML = [
    'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta',
    'param', 'source', 'track', 'wbr'
  ];

  var NAME = '[A-Za-z][A-Za-z0-9_:.-]*';
  var ATTR = '(?:"[^"]*"|\'[^\']*\'|[^\'"<>])*';
  // The lazy attribute text lets a trailing "/" count as self-closing; quoted values keep their ">" and "/".
  var TAG_SRC = '<(\\/)?(' + NAME + ')(' + ATTR + '?)(\\/)?>';
  var OPENED_RE = new RegExp('^<(' + NAME + ')(' + ATTR + ')>$');
  var HIDDEN_RE = /<!--[\s\S]*?(?:-->|$)|<!\[CDATA\[[\s\S]*?(?:\]\]>|$)|<\?[\s\S]*?(?:\?>|$)|<!doctype[^>]*(?:>|$)/gi;
  var PARTIAL_RE = /<(\/?)([A-Za-z0-9_:.-]*)$/;

  function hasOwn(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

  function modeFor(name) {
    var s = String(name);
    var dot = s.lastIndexOf('.');
    var ext = dot < 0 ? '' : s.slice(dot + 1).toLowerCase();
    return ext && hasOwn(MODES, ext) ? MODES[ext] : null;
  }

  function isHtml(mode) { return mode === 'html'; }

  function keyOf(name, mode) { return isHtml(mode) ? name.toLowerCase() : name; }

  function isVoid(name, mode) {
    return isHtml(mode) && VOID_HTML.indexOf(name.toLowerCase()) >= 0;
  }

  // Comments, CDATA, processing instructions and doctypes become spaces so offsets stay put.
  function blank(text) {
    return String(text).replace(HIDDEN_RE, function (m) { return ' '.repeat(m.length); });
  }

  function eachTag(text, fn) {
    var re = new RegExp(TAG_SRC, 'g');
    var src = blank(text);
    var m;
    while ((m = re.exec(src)) !== null) {
      fn({ closing: !!m[1], name: m[2], selfClosing: !!m[4] });
    }
  }

  function openTags(text, mode) {
    var stack = [];
    eachTag(text, function (t) {
      if (t.closing) {
        var k = keyOf(t.name, mode);
        for (var i = stack.length - 1; i >= 0; i--) {
          if (keyOf(stack[i], mode) === k) { stack.length = i; break; }
        }
      } else if (!t.selfClosing && !isVoid(t.name, mode)) {
        stack.push(t.name);
      }
    });
    return stack;
  }

  function justOpened(text, mode) {
    var src = blank(text);
    var lt = src.lastIndexOf('<');
    if (lt < 0) return null;
    var m = OPENED_RE.exec(src.slice(lt));
    if (!m) return null;
    if (/\/$/.test(m[2])) return null;
    if (isVoid(m[1], mode)) return null;
    return m[1];
  }

  function tagNames(text, mode) {
    var counts = new Map();
    eachTag(text, function (t) {
      if (t.closing) return;
      var k = keyOf(t.name, mode);
      counts.set(k, (counts.get(k) || 0) + 1);
    });
    var out = [];
    counts.forEach(function (count, name) { out.push({ name: name, count: count }); });
    out.sort(function (a, b) { return b.count - a.count || a.name.localeCompare(b.name); });
    return out;
  }

  function sortKey(i) { return String(i).padStart(3, '0'); }

  function isMarkupModel(model) {
    return !!model && MARKUP_MODES.indexOf(model.getLanguageId()) >= 0;
  }

  function completionProvider(monaco) {
    var kinds = monaco.languages.CompletionItemKind;
    return {
      triggerCharacters: ['<', '/'],
      provideCompletionItems: function (model, position) {
        var line = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
        var m = PARTIAL_RE.exec(line);
        if (!m) return { suggestions: [] };
        var mode = model.getLanguageId();
        var partial = m[2];
        var range = {
          startLineNumber: position.lineNumber,
          startColumn: position.column - partial.length,
          endLineNumber: position.lineNumber,
          endColumn: position.column
        };
        var suggestions = [];
        if (m[1]) {
          var before = model.getValueInRange({
            startLineNumber: 1, startColumn: 1,
            endLineNumber: position.lineNumber,
            endColumn: position.column - partial.length - 2
          });
          var seen = new Set();
          openTags(before, mode).reverse().forEach(function (name) {
            if (seen.has(name)) return;
            seen.add(name);
            var i = suggestions.length;
            suggestions.push({
              label: '/' + name + '>',
              kind: kinds.Keyword,
              insertText: name + '>',
              sortText: sortKey(i),
              detail: i === 0 ? 'closes the innermost open tag' : 'closes an open tag',
              range: range
            });
          });
        } else {
          tagNames(model.getValue(), mode).forEach(function (t, i) {
            suggestions.push({
              label: t.name,
              kind: kinds.Property,
              insertText: t.name,
              sortText: sortKey(i),
              detail: 'used ' + t.count + (t.count === 1 ? ' time' : ' times') + ' in this file',
              range: range
            });
          });
        }
        return { suggestions: suggestions };
      }
    };
  }

  // Text this script put in, which the user may type over: a closing tag that ">" put after the
  // cursor ("ahead": typing its characters replaces them one by one), or a name and ">" that "</"
  // put before it ("behind": typing them again is taken as typed once). Each entry holds its
  // text, the decoration over what is left of it and how much of it the user has typed so far.
  // Typing that turns away from the text gives back what was taken, so the result is always what
  // the keys say.
  var NEVER_GROWS = 1;

  function Tracker(monaco, editor) {
    this.monaco = monaco;
    this.editor = editor;
    this.entries = [];
    this.own = false;
  }

  // The decoration covers what is left of the text, from the given column.
  Tracker.prototype.add = function (model, kind, text, line, col, taken) {
    if (typeof model.deltaDecorations !== 'function') return;
    var t = taken || 0;
    var range = new this.monaco.Range(line, col, line, col + text.length - t);
    var ids = model.deltaDecorations([], [{ range: range, options: { stickiness: NEVER_GROWS } }]);
    this.entries.push({ model: model, kind: kind, text: text, id: ids[0], taken: t });
  };

  Tracker.prototype.drop = function (e) {
    var i = this.entries.indexOf(e);
    if (i >= 0) this.entries.splice(i, 1);
    if (!e.model.isDisposed()) e.model.deltaDecorations([e.id], []);
  };

  // The decoration's range, or null once its text is no longer what is left of the entry.
  Tracker.prototype.rangeOf = function (e) {
    if (e.model.isDisposed()) return null;
    var r = e.model.getDecorationRange(e.id);
    if (!r || r.startLineNumber !== r.endLineNumber) return null;
    var left = e.model.getValueInRange(r);
    if (e.kind === 'ahead') {
      if (left.length !== e.text.length - e.taken || e.text.slice(e.taken) !== left) return null;
    } else if (left !== e.text) {
      return null;
    }
    return r;
  };

  Tracker.prototype.edit = function (model, range, text, line, col) {
    this.own = true;
    try {
      this.editor.executeEdits('quarn-markup', [{ range: range, text: text }], [
        new this.monaco.Selection(line, col, line, col)
      ]);
    } finally {
      this.own = false;
    }
  };

  // The entries of this model, with those whose text was changed by other edits forgotten.
  Tracker.prototype.live = function (model) {
    var out = [];
    for (var i = this.entries.length - 1; i >= 0; i--) {
      var e = this.entries[i];
      if (e.model !== model && !e.model.isDisposed()) continue;
      var r = e.model === model ? this.rangeOf(e) : null;
      if (r) out.push({ e: e, r: r });
      else this.drop(e);
    }
    return out;
  };

  // After the typed text went in, with the cursor right after it.
  Tracker.prototype.typed = function (model, t, pos) {
    var M = this.monaco;
    var list = this.live(model);
    for (var i = 0; i < list.length; i++) {
      var e = list[i].e;
      var r = list[i].r;
      if (e.kind === 'ahead' && r.startLineNumber === pos.lineNumber && r.startColumn === pos.column) {
        var left = e.text.slice(e.taken);
        if (left.indexOf(t) === 0) {
          this.edit(model, new M.Range(pos.lineNumber, pos.column, pos.lineNumber, pos.column + t.length), '', pos.lineNumber, pos.column);
          e.taken += t.length;
          if (e.taken >= e.text.length) this.drop(e);
        } else if (e.taken) {
          this.edit(model, new M.Range(pos.lineNumber, pos.column, pos.lineNumber, pos.column), e.text.slice(0, e.taken), pos.lineNumber, pos.column);
          this.drop(e);
          this.add(model, 'ahead', e.text, pos.lineNumber, pos.column);
        }
        return;
      }
      if (e.kind === 'behind' && r.startLineNumber === pos.lineNumber && r.endColumn === pos.column - t.length) {
        var at = pos.column - t.length;
        if (e.text.slice(e.taken).indexOf(t) === 0) {
          this.edit(model, new M.Range(pos.lineNumber, at, pos.lineNumber, pos.column), '', pos.lineNumber, at);
          e.taken += t.length;
          if (e.taken >= e.text.length) this.drop(e);
        } else {
          if (e.taken) {
            this.edit(model, new M.Range(pos.lineNumber, at, pos.lineNumber, at), e.text.slice(0, e.taken), pos.lineNumber, pos.column + e.taken);
          }
          this.drop(e);
        }
        return;
      }
    }
    // Typing anywhere else ends every "behind" entry: only the keys right after it repeat it.
    for (var j = 0; j < list.length; j++) if (list[j].e.kind === 'behind') this.drop(list[j].e);
  };

  // An edit that is no typing: undo and redo forget the entries; a deletion of what the user had
  // typed over (Backspace) gives those characters back to the closing tag.
  Tracker.prototype.changed = function (model, event) {
    if (this.own) return;
    if (event.isUndoing || event.isRedoing) {
      this.entries.slice().forEach(function (e) { if (e.model === model) this.drop(e); }, this);
      return;
    }
    var deleting = event.changes.every(function (c) { return c.text === ''; });
    var self = this;
    Promise.resolve().then(function () {
      if (model.isDisposed()) return;
      var M = self.monaco;
      var list = self.live(model);
      for (var i = 0; i < list.length; i++) {
        var e = list[i].e;
        var r = list[i].r;
        if (e.kind !== 'ahead' || !e.taken) continue;
        var ends = function (k) {
          var from = r.startColumn - k;
          return from >= 1 && model.getValueInRange(new M.Range(r.startLineNumber, from, r.startLineNumber, r.startColumn)) === e.text.slice(0, k);
        };
        if (ends(e.taken)) continue;
        // What is still typed before the tag; the rest goes back into it.
        var kept = e.taken - 1;
        while (kept > 0 && !ends(kept)) kept--;
        if (!deleting || self.editor.getModel() !== model) {
          self.drop(e);
          continue;
        }
        var p = self.editor.getPosition();
        self.edit(model, new M.Range(r.startLineNumber, r.startColumn, r.startLineNumber, r.startColumn), e.text.slice(kept, e.taken), p.lineNumber, p.column);
        self.drop(e);
        self.add(model, 'ahead', e.text, r.startLineNumber, r.startColumn, kept);
      }
    });
  };

  // Moving the cursor away ends every "behind" entry: only the keys right after it repeat it.
  Tracker.prototype.moved = function (model) {
    this.entries.slice().forEach(function (e) { if (e.model === model && e.kind === 'behind') this.drop(e); }, this);
  };

  function onTyped(monaco, editor, tracker, typed) {
    var model = editor.getModel();
    if (!isMarkupModel(model)) return;
    var pos = editor.getPosition();
    if (!pos) return;
    if (tracker && typed) {
      tracker.typed(model, String(typed), pos);
      pos = editor.getPosition();
    }
    var ch = String(typed).slice(-1);
    if (ch !== '>' && ch !== '/') return;
    var mode = model.getLanguageId();
    var before = model.getValueInRange({
      startLineNumber: 1, startColumn: 1, endLineNumber: pos.lineNumber, endColumn: pos.column
    });
    var rest = model.getLineContent(pos.lineNumber).slice(pos.column - 1);
    var insert = null;
    var cursorAfter = false;
    if (ch === '>') {
      var opened = justOpened(before, mode);
      if (opened && rest.indexOf('</' + opened + '>') !== 0) insert = '</' + opened + '>';
    } else if (/<\/$/.test(before)) {
      var open = openTags(before.slice(0, -2), mode);
      var inner = open.length ? open[open.length - 1] : null;
      // Nothing when the tag is closed right there already: typed by hand, or put in by ">".
      if (inner && rest.indexOf(inner + '>') !== 0 && rest.indexOf('</' + inner + '>') !== 0) {
        insert = inner + '>';
        cursorAfter = true;
      }
    }
    if (insert === null) return;
    var at = new monaco.Range(pos.lineNumber, pos.column, pos.lineNumber, pos.column);
    var col = cursorAfter ? pos.column + insert.length : pos.column;
    if (tracker) tracker.own = true;
    try {
      editor.executeEdits('quarn-markup', [{ range: at, text: insert, forceMoveMarkers: true }], [
        new monaco.Selection(pos.lineNumber, col, pos.lineNumber, col)
      ]);
    } finally {
      if (tracker) tracker.own = false;
    }
    if (tracker) tracker.add(model, cursorAfter ? 'behind' : 'ahead', insert, pos.lineNumber, pos.column);
  }

  function configure(monaco, editor) {
    if (!monaco || !editor) return;
    if (!monaco.__quarnMarkup) {
      MARKUP_MODES.forEach(function (mode) {
        monaco.languages.registerCompletionItemProvider(mode, completionProvider(monaco));
      });
      monaco.__quarnMarkup = true;
    }
    var tracker = typeof editor.onDidChangeModelContent === 'function' ? new Tracker(monaco, editor) : null;
    if (tracker) {
      editor.onDidChangeModelContent(function (e) {
        var model = editor.getModel();
        if (model && tracker.entries.length) tracker.changed(model, e);
      });
      // Typing moves the cursor with no reason given; keys, clicks and commands give one.
      editor.onDidChangeCursorPosition(function (e) {
        var model = editor.getModel();
        if (model && tracker.entries.length && e.reason !== 0 && !tracker.own) tracker.moved(model);
      });
    }
    if (typeof editor.onDidType === 'function') {
      editor.onDidType(function (text) { onTyped(monaco, editor, tracker, text); });
    }
  }

  globalThis.QuarnMarkup = {
    modeFor: modeFor,
    configure: configure,
    openTags: openTags,
    justOpened: justOpened,
    tagNames: tagNames
  };
})();
