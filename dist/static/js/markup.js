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

  function onTyped(monaco, editor, typed) {
    var ch = String(typed).slice(-1);
    if (ch !== '>' && ch !== '/') return;
    var model = editor.getModel();
    if (!isMarkupModel(model)) return;
    var pos = editor.getPosition();
    if (!pos) return;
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
    editor.executeEdits('quarn-markup', [{ range: at, text: insert, forceMoveMarkers: true }], [
      new monaco.Selection(pos.lineNumber, col, pos.lineNumber, col)
    ]);
  }

  function configure(monaco, editor) {
    if (!monaco || !editor) return;
    if (!monaco.__quarnMarkup) {
      MARKUP_MODES.forEach(function (mode) {
        monaco.languages.registerCompletionItemProvider(mode, completionProvider(monaco));
      });
      monaco.__quarnMarkup = true;
    }
    if (typeof editor.onDidType === 'function') {
      editor.onDidType(function (text) { onTyped(monaco, editor, text); });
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
