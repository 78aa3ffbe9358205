/*
 * Checks how compressed files built into the program are found, unpacked and served to the page.
 * The fixture compresses small texts at run time, adds a few broken streams, and gives the table
 * views of those bytes, so it has to outlive the table. The tests then follow a request upwards:
 * an address becomes a key, the key finds an entry, and the answer carries a path, a type and the
 * bytes. The editor package has a table and a serving function of its own, which are tested last.
 */
#include "quarn/desktop/embedded.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarn::desktop;

// The encoder writes into a buffer of fixed size, so the worst case is allocated first. size goes
// in as the capacity and comes back as the length written. Without the final resize, spare zero
// bytes would follow the stream, and the lookup refuses such an entry, as "/trailing.js" shows.
std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                        &size, out.data());
  // The ASSERT macros of gtest need a function that returns void, so this helper reports failure
  // by throwing, which fails the running test.
  if (!ok) throw std::runtime_error("fixture compression failed");
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

const std::string kIndex = "<!DOCTYPE html>\n<html><head><title>start</title></head></html>\n";
const std::string kIde = "'use strict';\n(function () { window.IDE = {}; })();\n";
const std::string kLsp = "'use strict';\n(function () { window.LSP = {}; })();\n";
const std::string kCss = "body { margin: 0 }\n";
const std::string kLogo = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";
// An image whose opening comment would pass for HTML if content were judged first.
const std::string kOddSvg = "<!-- mark -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";
// Opens with a tag, so it is typed as HTML; kData has no markup and stands under an extension
// without a type of its own.
const std::string kGuide = "<html><body>guide</body></html>";
const std::string kData = "just some bytes";

// A file far larger than its compressed form, so the output buffer must grow many times.
std::string big_text() {
  std::string s;
  // The numbers run from 0 to 96 and start again, so the text repeats and compresses well. 20,000
  // lines of 23 or 24 bytes come to a little under 480,000 bytes.
  for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i % 97) + " of the big file\n";
  return s;
}

// storage owns the compressed bytes and files only views them. A copied Fixture would have files
// that still point into the first one's storage, so each test builds its own and keeps it alive
// beside the table.
struct Fixture {
  std::vector<std::vector<unsigned char>> storage;
  std::vector<EmbeddedFile> files;
  std::vector<std::string_view> hashes{"'sha256-a'", "'sha256-b'", "'sha256-c'", "'sha256-d'", "'sha256-e'"};

  void add(std::string_view path, std::vector<unsigned char> bytes) {
    // The bytes move into storage first, and the view is then taken of the stored vector, not of
    // the parameter, which ends with this call.
    storage.push_back(std::move(bytes));
    files.push_back({path, storage.back()});
  }
  Fixture(bool with_index = true) {
    // At most 14 entries are added below, so storage does not reallocate while files refers to its
    // elements. Raise the number along with the entries.
    storage.reserve(16);
    // Comes first because the enumeration test expects "/index.html" and storage[0] at position 0.
    if (with_index) add("/index.html", brotli(kIndex));
    add("/static/js/ide.js", brotli(kIde));
    add("/static/js/lsp.js", brotli(kLsp));
    add("/static/css/app.css", brotli(kCss));
    add("/static/img/logo.svg", brotli(kLogo));
    add("/static/img/odd.svg", brotli(kOddSvg));
    add("/guide/index.html", brotli(kGuide));
    add("/data.bin", brotli(kData));
    add("/big.txt", brotli(big_text()));
    add("/garbage.js", {0x01, 0x02, 0x03, 0xff, 0xfe});
    auto truncated = brotli(big_text());
    // Half of a valid stream: the decoder runs out of input before the end marker, after it may
    // already have produced output. That partial text must not be returned.
    truncated.resize(truncated.size() / 2);
    add("/truncated.js", truncated);
    auto trailing = brotli(kIde);
    // Here the stream itself is complete and unpacks well; the one extra byte behind it is what
    // makes the entry unusable.
    trailing.push_back(0x00);
    add("/trailing.js", trailing);
    // No bytes at all are not a brotli stream, so this entry cannot be read. The next one is a
    // valid stream of an empty text, and it must be found as a file of length zero.
    add("/empty-stream.js", {});
    add("/empty.css", brotli(""));
  }
  EmbeddedAssetTable table() const { return EmbeddedAssetTable(files, hashes); }
};

// Absent and empty are different results: "/empty.css" gives an empty string, while a missing or
// unreadable entry gives nullopt.
TEST(FindFile, LooksUpTheWholePathExactlyAndDecompresses) {
  const Fixture fx;
  const auto table = fx.table();
  struct Case {
    std::string_view path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/index.html", kIndex},
      {"/static/js/ide.js", kIde},
      {"/static/js/lsp.js", kLsp},
      {"/big.txt", big_text()},
      {"/empty.css", std::string()},
      {"/Index.html", std::nullopt},          // no case folding
      {"index.html", std::nullopt},           // the leading "/" is part of the key
      {"/index.html ", std::nullopt},         // no trimming
      {"/index", std::nullopt},               // no prefix match
      {"/static/js/ide.j", std::nullopt},
      {"/static/js/ide.js/", std::nullopt},
      {"", std::nullopt},
      {"/garbage.js", std::nullopt},          // bytes that do not decompress
      {"/truncated.js", std::nullopt},        // a stream cut short
      {"/trailing.js", std::nullopt},         // bytes after the end of the stream
      {"/empty-stream.js", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    auto got = table.find_file(c.path);
    // An ASSERT, because the comparison below dereferences c.expected and may do so only when both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(text_of(*got), *c.expected);
    }
  }
}

// Eight threads unpack the same large entry from one shared table, 40 times each. Output or
// decoder state shared between calls could show up as damaged text.
TEST(FindFile, ConcurrentCallsEachGetACompleteCopy) {
  const Fixture fx;
  const auto table = fx.table();
  const std::string big = big_text();
  constexpr int kThreads = 8;
  // Each thread writes only its own element, so no lock is needed, and the counts are read after
  // the joins.
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto a = table.find_file("/big.txt");
        auto b = table.find_file("/big.txt");
        // Both copies are still alive here, so equal data pointers would mean that the two calls
        // returned the same buffer.
        if (a && b && text_of(*a) == big && text_of(*b) == big && a->data() != b->data()) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], 20) << "thread " << t;
}

TEST(EmbeddedAssetTable, EnumeratesEntriesAndGivesTheScriptHashesToEveryPage) {
  const Fixture fx;
  const auto table = fx.table();
  // Must hold before element 0 is read below.
  ASSERT_EQ(table.all_files().size(), fx.files.size());
  EXPECT_EQ(table.all_files()[0].path, "/index.html");
  EXPECT_EQ(table.all_files()[0].compressed.data(), fx.storage[0].data());  // stored bytes, not copies

  // The fixture's five hashes are expected in their given order, quotes included and each marked
  // as a script hash. Two different pages have to get the same list.
  const std::vector<CspHash> expected = {{CspHashKind::Script, "'sha256-a'"}, {CspHashKind::Script, "'sha256-b'"},
                                         {CspHashKind::Script, "'sha256-c'"}, {CspHashKind::Script, "'sha256-d'"},
                                         {CspHashKind::Script, "'sha256-e'"}};
  EXPECT_EQ(table.script_hashes_for("/index.html"), expected);
  EXPECT_EQ(table.script_hashes_for("/guide/index.html"), expected);
}

// Escapes are decoded to bytes first, and the bytes are then repaired as UTF-8. In "%%41" the
// first "%" has no two hex digits after it, so it stays and reading goes on at the next character,
// which gives "%A".
TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
  // U+FFFD, the replacement character, in UTF-8. One stands for each longest run that could have
  // begun a valid character: E2 82 is such a run and gives one. After ED the byte A0 is not
  // allowed, so ED A0 80 falls into three single bytes and gives three.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string expected;
  };
  const Case cases[] = {
      {"/static/js/ide.js", "/static/js/ide.js"},
      {"%2Fstatic%2fjs%2Fide.js", "/static/js/ide.js"},
      {"a%20b", "a b"},
      {"%41%42", "AB"},
      {"100%", "100%"},              // a lone "%" stays
      {"%2", "%2"},                  // one digit only
      {"%zz%4", "%zz%4"},
      {"%%41", "%A"},
      {"%E2%82%AC", "\xE2\x82\xAC"},  // a whole three-byte character
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // raw UTF-8 passes through
      {"%FF", R},
      {"%C0%AF", R + R},              // overlong lead bytes are never valid
      {"%E2%82", R},                  // one maximal subpart, one replacement
      {"%E2%82x", R + "x"},
      {"%ED%A0%80", R + R + R},       // a surrogate
      {"%F0%9F%98", R},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F4%90%80%80", R + R + R + R},  // above U+10FFFF
      {"a%80b", "a" + R + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(percent_decode_lossy(c.in), c.expected);
  }
}

// The order of the steps shows in the results. The query or fragment is cut at the first "?" or
// "#", one trailing "/" goes, and only then are escapes decoded, which is why "/a%2F" keeps its
// slash. An empty path becomes the start page: "/" is empty once its trailing slash is gone,
// whereas "//" still has one left and gives the key "/".
TEST(RequestKey, TurnsAnAddressIntoATableKey) {
  struct Case {
    std::string_view address;
    std::string_view expected;
  };
  const Case cases[] = {
      {"quarn://localhost", "/index.html"},
      {"quarn://localhost/", "/index.html"},
      {"quarn://localhost/index.html", "/index.html"},
      {"quarn://localhost/static/js/ide.js", "/static/js/ide.js"},
      {"quarn://localhost/static/js/ide.js?v=3", "/static/js/ide.js"},
      {"quarn://localhost/static/js/ide.js#top", "/static/js/ide.js"},
      {"quarn://localhost/static/js/ide.js#a?b", "/static/js/ide.js"},
      {"quarn://localhost/static/js/ide.js/", "/static/js/ide.js"},
      {"quarn://localhost/static/js/ide.js//", "/static/js/ide.js/"},  // only one trailing "/" goes
      {"quarn://localhost//static", "/static"},                         // only one leading "/" goes
      {"quarn://localhost//", "/"},
      {"quarn://localhost/static%2Fjs%2Fide.js", "/static/js/ide.js"},
      {"quarn://localhost%2Fstatic%2Fjs%2Fide.js", "/static/js/ide.js"},
      {"quarn://localhost/%69ndex.html", "/index.html"},
      {"quarn://localhost/a%2F", "/a/"},  // the escaped "/" is decoded after the trailing one is removed
      {"quarn://localhost?x=1", "/index.html"},
      {"quarn://localhost#frag", "/index.html"},
      {"quarn://localhost/%FF", "/\xEF\xBF\xBD"},
      {"https://example.com/static/js/ide.js", "/index.html"},  // another origin gives the empty path
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    EXPECT_EQ(request_key(c.address, APP_ORIGIN), c.expected);
  }
}

// Besides exact keys, the cases reach a file by adding ".html" ("/index") or "/index.html"
// ("/guide"), and otherwise end at the start page. An entry that does not unpack counts as
// missing, so "/garbage.js" ends there too.
TEST(ServeRequest, ServesTheFileOrTheFallbacks) {
  const Fixture fx;
  const auto table = fx.table();
  struct Case {
    std::string_view address;
    std::string_view served;
    std::string_view type;
  };
  const Case cases[] = {
      {"quarn://localhost", "/index.html", "text/html"},
      {"quarn://localhost/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"quarn://localhost/static/js/ide.js", "/static/js/ide.js", "text/javascript"},
      {"quarn://localhost/static/js/ide.js?x=1&y=2", "/static/js/ide.js", "text/javascript"},
      {"quarn://localhost/static/js/ide.js#frag", "/static/js/ide.js", "text/javascript"},
      {"quarn://localhost/static/js/ide.js/", "/static/js/ide.js", "text/javascript"},
      {"quarn://localhost/static%2Fjs%2Fide.js", "/static/js/ide.js", "text/javascript"},
      {"quarn://localhost/static/js/lsp.js", "/static/js/lsp.js", "text/javascript"},
      {"quarn://localhost/static/css/app.css", "/static/css/app.css", "text/css"},
      {"quarn://localhost/static/img/logo.svg", "/static/img/logo.svg", "image/svg+xml"},
      {"quarn://localhost/static/img/odd.svg", "/static/img/odd.svg", "image/svg+xml"},
      {"quarn://localhost/index", "/index.html", "text/html"},                 // the ".html" step
      {"quarn://localhost/guide", "/guide/index.html", "text/html"},           // the "/index.html" step
      {"quarn://localhost/guide/", "/guide/index.html", "text/html"},
      {"quarn://localhost/static", "/index.html", "text/html"},                // no file: the start page
      {"quarn://localhost/Index.html", "/index.html", "text/html"},
      {"quarn://localhost/missing.css", "/index.html", "text/html"},           // judged by its content
      {"quarn://localhost/garbage.js", "/index.html", "text/html"},            // broken entry: start page
      {"quarn://localhost/data.bin", "/data.bin", "application/octet-stream"},
      {"https://example.com/static/js/ide.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    auto got = serve_request(table, c.address);
    ASSERT_TRUE(got.has_value());
    // The path names the entry that answered, not the one asked for: "/missing.css" reports
    // "/index.html", and its type follows that content.
    EXPECT_EQ(got->path, c.served);
    EXPECT_EQ(got->content_type, c.type);
    // value() throws if the expected entry is not in the table, so a mistyped case fails instead
    // of passing unnoticed.
    EXPECT_EQ(got->bytes, table.find_file(c.served).value());
  }
}

// Without "/index.html" only the last fallback is gone. The script is still found under its own
// key, while "/" and "/nothing-here" have nothing left to end at; "/guide/index.html" is in the
// table but does not stand in for the start page.
TEST(ServeRequest, FailsOnlyWithoutAStartPage) {
  const Fixture fx(/*with_index=*/false);
  const auto table = fx.table();
  EXPECT_TRUE(serve_request(table, "quarn://localhost/static/js/ide.js").has_value());
  EXPECT_FALSE(serve_request(table, "quarn://localhost/").has_value());
  EXPECT_FALSE(serve_request(table, "quarn://localhost/nothing-here").has_value());
}

// Content that opens like HTML wins over the extension, except for .svg; without such an opening
// the extension decides, and an unknown one gives "application/octet-stream". For "/a.css" with "
// \n\t<HTML>", four white space characters are skipped and the tag matches in any case, so the
// result is "text/html".
TEST(ContentType, JudgesByContentThenExtension) {
  auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  struct Case {
    std::string_view key;
    std::string_view content;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/a.js", "'use strict';", "text/javascript"},
      {"/a.JS", "x", "text/javascript"},
      {"/a.css", "body{}", "text/css"},
      {"/a.html", "plain words", "text/html"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.svg", "<html><body></body></html>", "image/svg+xml"},  // .svg is never judged by content
      {"/a.js", "<!DOCTYPE html><html>", "text/html"},
      {"/a.css", "  \n\t<HTML>", "text/html"},                  // white space first, any case
      {"/a", "<!-- note -->", "text/html"},
      {"/a", "<p>hi</p>", "text/html"},
      {"/a.css", "<pre>x</pre>", "text/css"},                     // "<p" must end the tag name
      {"/a.css", "<html", "text/css"},                            // nothing after the tag name
      {"/a.js", "x<html>", "text/javascript"},                    // markup not at the start
      {"/a", "plain", "application/octet-stream"},
      {"/.css", "x", "application/octet-stream"},                 // a leading dot is no extension
      {"/a.css/b", "x", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " | " + std::string(c.content));
    EXPECT_EQ(content_type_for(c.key, bytes(c.content)), c.expected);
  }
}

}  // namespace

// The built-in editor package: its own table, keyed below "min/vs", typed by extension only.
TEST(ServePackageRequest, AnswersOnlyTheEditorPackagesFiles) {
  std::vector<std::vector<unsigned char>> storage;
  // Room for the four entries below, so storage does not reallocate while files refers to it.
  storage.reserve(4);
  std::vector<EmbeddedFile> files;
  // The text comes with its length, so zero bytes inside it count. The font entry begins with one:
  // built from the bare literal without the length 8, its string would be empty.
  auto add = [&](std::string_view path, std::string_view text) {
    storage.push_back(brotli(text));
    files.push_back({path, storage.back()});
  };
  // A script that opens like markup must still be served as a script.
  add("base/browser/ui/codicons/codicon/codicon.ttf", std::string("\0\1\0\0font", 8));
  add("editor/editor.main.css", ".monaco-editor { color: red }\n");
  add("loader.js", "<!-- not html --> var define;\n");
  add("stray.bin", "bytes");
  const EmbeddedAssetTable editor(files, {});
  // A table without entries, for a build that does not carry the editor.
  const EmbeddedAssetTable empty({}, {});
  struct Case {
    std::string_view address;
    std::string_view type;  // empty: not found
    std::string_view body;
  } cases[] = {
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/loader.js", "text/javascript", "<!-- not html --> var define;\n"},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/loader.js?v=2#x", "text/javascript", "<!-- not html --> var define;\n"},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/editor/editor.main.css", "text/css", ".monaco-editor { color: red }\n"},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/editor%2Feditor.main.css", "text/css", ".monaco-editor { color: red }\n"},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/base/browser/ui/codicons/codicon/codicon.ttf", "font/ttf", std::string_view("\0\1\0\0font", 8)},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/stray.bin", "application/octet-stream", "bytes"},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/Loader.js", "", ""},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/vs/", "", ""},
      {"quarn://localhost/npm/monaco-editor@0.52.1/min/vs/loader.js", "", ""},
      {"quarn://localhost/npm/monaco-editor@0.52.2/min/loader.js", "", ""},
      {"quarn://localhost/npm/yjs@13.6.27/+esm", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    const std::string key = request_key(c.address, APP_ORIGIN);
    // The cases that expect no answer have the prefix too, so their refusal comes from
    // serve_package_request itself and not from a key of another kind.
    ASSERT_TRUE(key.starts_with(PACKAGE_PREFIX));
    const auto served = serve_package_request(editor, key);
    // Unlike serve_request, nothing falls back to the start page here. Another version, another
    // package, a different letter case or the bare folder gives no answer, so a request for a
    // script cannot come back as HTML.
    if (c.type.empty()) {
      EXPECT_FALSE(served.has_value());
      continue;
    }
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_EQ(text_of(served->bytes), c.body);
    // A build that loads the editor from a content network answers none of them.
    EXPECT_FALSE(serve_package_request(empty, key).has_value());
  }
}
