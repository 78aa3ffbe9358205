'use strict';
// The markup helper's pure functions, the completion provider and the typing handler,
// run from the shipped script in a fresh context with a small stand-in for the editor.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPT = fs.readFileSync(path.join(__dirname, '../../dist/static/js/markup.js'), 'utf8');

function load() {
  const ctx = vm.createContext({});
  vm.runInContext(SCRIPT, ctx, { filename: 'markup.js' });
  return ctx;
}

const M = load().QuarnMarkup;
// Arrays from the script's own realm do not deep-equal ours: compare through JSON.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('publishes one global with exactly the five functions', () => {
  const ctx = load();
  const own = Object.keys(ctx).filter((k) => k !== 'QuarnMarkup');
  assert.deepEqual(own, []);
  assert.deepEqual(Object.keys(ctx.QuarnMarkup).sort(),
    ['configure', 'justOpened', 'modeFor', 'openTags', 'tagNames']);
});

test('modeFor', async (t) => {
  const cases = [
    ['index.HTML', 'html'], ['App.vue', 'html'], ['page.htm', 'html'], ['a.xhtml', 'html'],
    ['Cargo.toml', 'ini'], ['setup.INI', 'ini'], ['notes.txt', 'plaintext'],
    ['feed.rss', 'xml'], ['icon.svg', 'xml'], ['app.csproj', 'xml'], ['x.pom', 'xml'],
    ['build.xsl', 'xml'], ['build.xslt', 'xml'], ['s.xsd', 'xml'], ['f.atom', 'xml'],
    ['Info.plist', 'xml'], ['data.XML', 'xml'],
    ['style.CSS', 'css'], ['a.scss', 'scss'], ['a.less', 'less'], ['package.json', 'json'],
    ['README.md', 'markdown'], ['doc.markdown', 'markdown'], ['ci.yml', 'yaml'], ['ci.yaml', 'yaml'],
    ['docs/site/index.html', 'html'], ['archive.tar.json', 'json'],
    ['Makefile', null], ['main.h', null], ['main.py', null], ['trailing.', null], ['', null],
    // Extensions that are also names of object members must not be found on the prototype.
    ['x.constructor', null], ['x.toString', null], ['x.__proto__', null], ['x.hasOwnProperty', null],
    // The last "." decides, even when it sits in a folder name.
    ['lib.d/Makefile', null]
  ];
  for (const [name, mode] of cases) {
    await t.test(JSON.stringify(name), () => assert.equal(M.modeFor(name), mode));
  }
});

test('openTags', async (t) => {
  const cases = [
    ['nested, outermost first', '<html><body><div class="a">', 'html', ['html', 'body', 'div']],
    ['closed tags leave', '<ul><li>a</li><li>b', 'html', ['ul', 'li']],
    ['closing an outer tag closes those inside', '<a><b><c></a>', 'xml', []],
    ['closing the middle closes above it only', '<a><b><c></b>', 'xml', ['a']],
    ['stray closing tag changes nothing', '<div><p></span>', 'html', ['div', 'p']],
    ['nearest equal name is closed', '<div><div><p></div>', 'html', ['div']],
    ['html compares without case', '<DIV><p></div>', 'html', []],
    ['xml compares exactly', '<DIV><p></div>', 'xml', ['DIV', 'p']],
    ['names kept as written', '<Foo><BAR>', 'html', ['Foo', 'BAR']],
    ['void elements never open in html', '<p><br><img src="x"><input>', 'html', ['p']],
    ['void names open in xml', '<p><br>', 'xml', ['p', 'br']],
    ['void check ignores case in html', '<BR><Hr>', 'html', []],
    ['self-closing tags do not open', '<a><b/><c />', 'xml', ['a']],
    ['slash inside a quoted value is not self-closing', '<div class="a/b"><a href="/x/">', 'html', ['div', 'a']],
    ['greater-than inside a quoted value', '<p title="1 > 0"><span title=\'<x>\'>', 'html', ['p', 'span']],
    ['tag in a comment is ignored', '<div><!-- <span> --><p>', 'html', ['div', 'p']],
    ['closing tag in a comment is ignored', '<div><!-- </div> -->', 'html', ['div']],
    ['tag in CDATA is ignored', '<a><![CDATA[ <b> </a> ]]><c>', 'xml', ['a', 'c']],
    ['unclosed comment runs to the end', '<div><!-- <span><p>', 'html', ['div']],
    ['unclosed CDATA runs to the end', '<a><![CDATA[ <b>', 'xml', ['a']],
    ['processing instruction is ignored', '<?xml version="1.0"?><root><?pi <x> ?>', 'xml', ['root']],
    ['unclosed processing instruction runs to the end', '<root><? <x>', 'xml', ['root']],
    ['doctype in any case is ignored', '<!DocType html><html>', 'html', ['html']],
    ['names with : . - _ and digits', '<svg:g><my-el.x_1>', 'xml', ['svg:g', 'my-el.x_1']],
    ['not a tag: < followed by a digit or space', '<1x>< p><p', 'html', []],
    ['attributes across lines', '<div\n  id="a"\n  class=\'b\'\n>', 'html', ['div']],
    ['empty text', '', 'html', []]
  ];
  for (const [label, text, mode, want] of cases) {
    await t.test(label, () => assert.deepEqual(plain(M.openTags(text, mode)), want));
  }
});

test('justOpened', async (t) => {
  const cases = [
    ['plain opening tag', 'x <div>', 'html', 'div'],
    ['quoted value holding a slash', '<div class="a/b">', 'html', 'div'],
    ['quoted value holding >', '<p title="a>b">', 'html', 'p'],
    ['name as written', '<Section id=1>', 'html', 'Section'],
    ['void element in html', '<br>', 'html', null],
    ['void element, upper case', '<IMG src="a.png">', 'html', null],
    ['void name in xml needs closing', '<br>', 'xml', 'br'],
    ['self-closing', '<div/>', 'html', null],
    ['self-closing with space', '<item a="1" />', 'xml', null],
    ['closing tag', '<div></div>', 'html', null],
    ['no < at all', 'just text >', 'html', null],
    ['not ending with >', '<div class="x"', 'html', null],
    ['text after the tag', '<div> x', 'html', null],
    ['last < starts no tag', '<div> a < b>', 'html', null],
    ['inside an open quote', '<div title="a>', 'html', null],
    ['comment end', '<div><!-- x -->', 'html', null],
    ['tag inside an unclosed comment', '<p><!-- <div>', 'html', null],
    ['tag inside unclosed CDATA', '<a><![CDATA[ <b>', 'xml', null],
    ['processing instruction end', '<?xml version="1.0"?>', 'xml', null],
    ['doctype', '<!DOCTYPE html>', 'html', null],
    ['only the last tag counts', '<ul><li>', 'html', 'li'],
    ['multi-line attributes', '<div\n class="a"\n>', 'html', 'div']
  ];
  for (const [label, text, mode, want] of cases) {
    await t.test(label, () => assert.equal(M.justOpened(text, mode), want));
  }
});

test('tagNames', async (t) => {
  const cases = [
    ['most used first', '<p>a</p><div></div><p>b</p>', 'html',
      [{ name: 'p', count: 2 }, { name: 'div', count: 1 }]],
    ['html counts without case, in lower case', '<DIV><div><Div/>', 'html', [{ name: 'div', count: 3 }]],
    ['xml counts as written', '<DIV><div><div/>', 'xml', [{ name: 'div', count: 2 }, { name: 'DIV', count: 1 }]],
    ['self-closing and void tags count, closing tags do not', '<br><br/><hr></hr></x>', 'html',
      [{ name: 'br', count: 2 }, { name: 'hr', count: 1 }]],
    ['equal counts in alphabetical order', '<b><c><a><B2>', 'xml',
      [{ name: 'a', count: 1 }, { name: 'b', count: 1 }, { name: 'B2', count: 1 }, { name: 'c', count: 1 }]],
    ['hidden parts are not counted', '<!-- <x> --><![CDATA[<y>]]><?p <z>?><!doctype x><w>', 'xml',
      [{ name: 'w', count: 1 }]],
    ['nothing', 'plain text', 'html', []]
  ];
  for (const [label, text, mode, want] of cases) {
    await t.test(label, () => assert.deepEqual(plain(M.tagNames(text, mode)), want));
  }
});

// A stand-in for the editor component: models over a text, ranges, selections, edits.
function fakeMonaco() {
  const providers = [];
  class Range {
    constructor(sl, sc, el, ec) {
      this.startLineNumber = sl; this.startColumn = sc; this.endLineNumber = el; this.endColumn = ec;
    }
  }
  class Selection extends Range {
    get positionLineNumber() { return this.endLineNumber; }
    get positionColumn() { return this.endColumn; }
  }
  return {
    providers,
    Range,
    Selection,
    languages: {
      CompletionItemKind: { Keyword: 17, Property: 9 },
      registerCompletionItemProvider(mode, provider) { providers.push({ mode, provider }); return { dispose() {} }; }
    }
  };
}

function fakeModel(text, lang) {
  const m = {
    text,
    getLanguageId: () => lang,
    getValue: () => m.text,
    lines: () => m.text.split('\n'),
    getLineContent: (n) => m.lines()[n - 1],
    offsetAt(line, col) {
      const ls = m.lines();
      let off = 0;
      for (let i = 0; i < line - 1; i++) off += ls[i].length + 1;
      return off + col - 1;
    },
    getValueInRange: (r) => m.text.slice(m.offsetAt(r.startLineNumber, r.startColumn), m.offsetAt(r.endLineNumber, r.endColumn)),
    positionAtEnd() {
      const ls = m.lines();
      return { lineNumber: ls.length, column: ls[ls.length - 1].length + 1 };
    }
  };
  return m;
}

// An editor whose cursor sits at "|" in the given text.
function fakeEditor(textWithCursor, lang) {
  const at = textWithCursor.indexOf('|');
  const model = fakeModel(textWithCursor.slice(0, at) + textWithCursor.slice(at + 1), lang);
  const before = textWithCursor.slice(0, at).split('\n');
  let pos = { lineNumber: before.length, column: before[before.length - 1].length + 1 };
  const typed = [];
  const edits = [];
  return {
    model, edits,
    getModel: () => model,
    getPosition: () => pos,
    onDidType(fn) { typed.push(fn); return { dispose() {} }; },
    type(ch) { typed.forEach((fn) => fn(ch)); },
    executeEdits(source, ops, cursor) {
      for (const op of ops) {
        const s = model.offsetAt(op.range.startLineNumber, op.range.startColumn);
        const e = model.offsetAt(op.range.endLineNumber, op.range.endColumn);
        model.text = model.text.slice(0, s) + op.text + model.text.slice(e);
        edits.push({ source, text: op.text, forceMoveMarkers: op.forceMoveMarkers });
      }
      pos = { lineNumber: cursor[0].positionLineNumber, column: cursor[0].positionColumn };
      return true;
    },
    // Text with "|" where the cursor now is.
    shown() {
      const off = model.offsetAt(pos.lineNumber, pos.column);
      return model.text.slice(0, off) + '|' + model.text.slice(off);
    }
  };
}

test('configure registers completion once per component, typing handler per editor', () => {
  const monaco = fakeMonaco();
  const e1 = fakeEditor('<div>|', 'html');
  const e2 = fakeEditor('<p>|', 'html');
  M.configure(monaco, e1);
  M.configure(monaco, e2);
  assert.deepEqual(monaco.providers.map((p) => p.mode), ['html', 'xml']);
  assert.deepEqual(plain(monaco.providers[0].provider.triggerCharacters), ['<', '/']);
  assert.equal(monaco.__quarnMarkup, true);
  e1.type('>');
  e2.type('>');
  assert.equal(e1.shown(), '<div>|</div>');
  assert.equal(e2.shown(), '<p>|</p>');
});

test('closing tags while typing', async (t) => {
  // [label, text with cursor after the typed character, language, typed text, expected text with cursor]
  const cases = [
    ['> after an opening div with a slash in its class', '<div class="a/b">|', 'html', '>', '<div class="a/b">|</div>'],
    ['> after a br inserts nothing in html', '<br>|', 'html', '>', '<br>|'],
    ['> after a self-closing slash inserts nothing', '<div />|', 'html', '>', '<div />|'],
    ['> after a br closes it in xml', '<br>|', 'xml', '>', '<br>|</br>'],
    ['> when the closing tag follows already', '<div>|</div>', 'html', '>', '<div>|</div>'],
    ['> when another closing tag follows', '<div>|</span>', 'html', '>', '<div>|</div></span>'],
    ['> on a later line keeps the rest of the line', 'a\n  <li>| x', 'html', '>', 'a\n  <li>|</li> x'],
    ['> after a closing tag inserts nothing', '<p></p>|', 'html', '>', '<p></p>|'],
    ['> inside a comment inserts nothing', '<!-- <div>|', 'html', '>', '<!-- <div>|'],
    ['</ closes the innermost open tag, cursor after', '<ul>\n  <li>a</li>\n  <li>b\n  </|', 'html', '/', '<ul>\n  <li>a</li>\n  <li>b\n  </li>|'],
    ['</ in html closes an upper-case DIV', '<DIV><p></p></|', 'html', '/', '<DIV><p></p></DIV>|'],
    ['</ after DIV closed by </div in xml', '<DIV></div></|', 'xml', '/', '<DIV></div></DIV>|'],
    ['</ with the name already there', '<b></|b>', 'xml', '/', '<b></|b>'],
    ['</ right before the closing tag put in for it', '<p>x</|</p>', 'html', '/', '<p>x</|</p>'],
    ['</ before that closing tag with more after it', '<ul><li>a</|</li></ul>', 'html', '/', '<ul><li>a</|</li></ul>'],
    ['</ before another closing tag still closes', '<b><i>x</|</b>', 'xml', '/', '<b><i>x</i>|</b>'],
    ['</ with nothing open', '<p></p></|', 'html', '/', '<p></p></|'],
    ['/ not after <', '<a href="x/|', 'html', '/', '<a href="x/|'],
    ['several characters typed at once: the last one counts', '<em>|', 'html', 'x>', '<em>|</em>'],
    ['other characters do nothing', '<div>a|', 'html', 'a', '<div>a|'],
    ['no help outside markup modes', '<div>|', 'javascript', '>', '<div>|']
  ];
  for (const [label, text, lang, typed, want] of cases) {
    await t.test(label, () => {
      const monaco = fakeMonaco();
      const ed = fakeEditor(text, lang);
      M.configure(monaco, ed);
      ed.type(typed);
      assert.equal(ed.shown(), want);
      for (const e of ed.edits) {
        assert.equal(e.source, 'quarn-markup');
        assert.equal(e.forceMoveMarkers, true);
      }
      assert.ok(ed.edits.length <= 1);
    });
  }
});

test('completion', async (t) => {
  const monaco = fakeMonaco();
  M.configure(monaco, fakeEditor('|', 'html'));
  const provider = monaco.providers[0].provider;
  const complete = (text, lang) => {
    const ed = fakeEditor(text, lang);
    return plain(provider.provideCompletionItems(ed.model, ed.getPosition()).suggestions);
  };

  await t.test('tag names, most used first, with their counts', () => {
    const got = complete('<p>a</p>\n<div></div><p>b</p>\n<|', 'html');
    assert.deepEqual(got, [
      { label: 'p', kind: 9, insertText: 'p', sortText: '000', detail: 'used 2 times in this file',
        range: { startLineNumber: 3, startColumn: 2, endLineNumber: 3, endColumn: 2 } },
      { label: 'div', kind: 9, insertText: 'div', sortText: '001', detail: 'used 1 time in this file',
        range: { startLineNumber: 3, startColumn: 2, endLineNumber: 3, endColumn: 2 } }
    ]);
  });

  await t.test('a partial name is the range replaced', () => {
    const got = complete('<section></section>  <se|', 'html');
    assert.deepEqual(got.map((s) => s.label), ['section']);
    assert.deepEqual(got[0].range, { startLineNumber: 1, startColumn: 23, endLineNumber: 1, endColumn: 25 });
  });

  await t.test('closing suggestions, innermost first, each name once', () => {
    const got = complete('<a>\n<b>\n<a><c></c>\n</|', 'xml');
    assert.deepEqual(got.map((s) => [s.label, s.insertText, s.sortText, s.kind, s.detail]), [
      ['/a>', 'a>', '000', 17, 'closes the innermost open tag'],
      ['/b>', 'b>', '001', 17, 'closes an open tag']
    ]);
  });

  await t.test('closing suggestions see only the text before the </', () => {
    const got = complete('<ul><li></l|</ul><p>', 'html');
    assert.deepEqual(got.map((s) => s.label), ['/li>', '/ul>']);
    assert.deepEqual(got[0].range, { startLineNumber: 1, startColumn: 11, endLineNumber: 1, endColumn: 12 });
  });

  await t.test('nothing when the line does not end in a tag start', () => {
    assert.deepEqual(complete('<p>text|', 'html'), []);
    assert.deepEqual(complete('<p> < x|', 'html'), []);
  });
});

// ---- in the real window, with real keys at a person's speeds

test('typing a closing tag over the one put in gives exactly the keys\' text, at any speed', async (t) => {
  const { withApp, openWorkspace, pyWorkspace } = require('./fixtures/files/page');
  const { Key } = require('selenium-webdriver');
  const SHOTS = path.join(__dirname, 'artifacts', 'markup');
  await withApp(SHOTS, {}, async (app) => {
    const d = app.driver;
    await openWorkspace(app, pyWorkspace({
      files: [{ name: 'index.html', content: '' }, { name: 'data.xml', content: '' }], active: 'index.html',
    }));
    const js = (body, ...args) => d.executeScript(body, ...args);
    // The text and the cursor once the keys have all arrived and the text stopped changing.
    const settled = async (want) => {
      let v = null;
      let last = null;
      try {
        await d.wait(async () => {
          const prev = last;
          last = v = await js(`const e = monaco.editor.getEditors()[0];
            const p = e.getPosition(); return e.getValue() + '@' + p.lineNumber + ':' + p.column;`);
          return v === want || (v === prev && v !== null && !want);
        }, 8000);
      } catch (_) {
        // compared below
      }
      return v;
    };
    const open = async (name) => {
      await js(`document.querySelector('[data-role="filetabs"] .ftab[title="' + arguments[0] + '"]').click();`, name);
      await js('const e = monaco.editor.getEditors()[0]; e.setValue(""); e.focus();');
    };
    // Each key on its own, with the given pause after it.
    const type = async (keys, ms) => {
      let a = d.actions();
      for (const k of keys) a = a.sendKeys(k).pause(ms);
      await a.perform();
    };
    const at = (text, col) => text + '@1:' + col;
    const cases = [
      ['index.html', '<b>x</b>'],
      ['index.html', '<div></div>'],
      ['index.html', '<li>one</li>'],
      ['data.xml', '<root><item a="1">text</item></root>'],
    ];
    for (const ms of [40, 100, 150, 300]) {
      for (const [file, text] of cases) {
        await t.test(`${text} in ${file} at ${ms} ms a key`, async () => {
          await open(file);
          await type(Array.from(text), ms);
          assert.equal(await settled(at(text, text.length + 1)), at(text, text.length + 1));
        });
      }
    }

    // Typing that turns away from the closing tag gives back what was typed over; Backspace too.
    const turns = [
      ['another tag inside', 'index.html', ['<', 'b', '>', 'x', '<', 'i', '>', 'y'], at('<b>x<i>y</i></b>', 9)],
      ['Backspace over the typed "<"', 'index.html', ['<', 'b', '>', 'x', '<', Key.BACK_SPACE], at('<b>x</b>', 5)],
      ['Backspace over "</" then the tag again', 'index.html', ['<', 'p', '>', '<', '/', Key.BACK_SPACE, Key.BACK_SPACE, '<', '/', 'p', '>'], at('<p></p>', 8)],
    ];
    for (const [label, file, keys, want] of turns) {
      await t.test(label, async () => {
        await open(file);
        await type(keys, 60);
        assert.equal(await settled(want), want);
      });
    }
    // On a line of its own, "</" puts in the name and ">"; the same keys typed after it count once.
    await t.test('the name that "</" put in, typed again', async () => {
      await open('index.html');
      await type(['<', 'u', 'l', '>', Key.ENTER], 60);
      const [lines] = (await settled(null)).split('@');
      const indent = lines.split('\n')[1];
      assert.match(indent, /^\s+$/);
      await type(['<', '/', 'u', 'l', '>'], 60);
      const want = '<ul>\n' + indent + '</ul>\n</ul>@2:' + (indent.length + 6);
      assert.equal(await settled(want), want);
    });
    await app.screenshot(path.join(SHOTS, 'typed.png'));
  });
});
