// The table the build step generated from dist/, against the files themselves.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn/desktop/embedded.hpp"
#include "quarn/desktop/forms.hpp"

namespace quarn::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file unchanged; a file that cannot be opened gives an empty string, not an
// error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing file and an empty one both become "", so callers that must tell them apart test the
// optional first.
std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The values this build was configured with.
std::map<std::string, std::string> placeholders() {
  // A digest file that does not exist counts as an empty object. One that does is parsed and
  // dumped again, which drops its whitespace and sorts its keys, so the comparison is with that
  // compact form.
  std::string digests = "{}";
  if (fs::exists(QUARN_TEST_EDITOR_FILE_DIGESTS)) digests = json::parse(read(QUARN_TEST_EDITOR_FILE_DIGESTS)).dump();
  std::string library = "{}";
  if (fs::exists(QUARN_TEST_COLLAB_LIBRARY_DIGEST)) library = json::parse(read(QUARN_TEST_COLLAB_LIBRARY_DIGEST)).dump();
  return {{"@QUARN_CONTENT_NETWORK_BASE@", QUARN_TEST_CONTENT_NETWORK_BASE},
          {"@QUARN_FONT_SERVICE_BASE@", QUARN_TEST_FONT_SERVICE_BASE},
          {"@QUARN_FONT_FILES_BASE@", QUARN_TEST_FONT_FILES_BASE},
          {"@QUARN_WEB_HOST@", QUARN_TEST_WEB_HOST},
          {"@QUARN_EDITOR_FILE_DIGESTS@", digests},
          {"@QUARN_COLLAB_LIBRARY_DIGEST@", library}};
}

// Builds a script source as a content security policy writes it: the quoted word sha256, a dash
// and the digest in base64.
std::string sha256_source(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

// What dist/ serves: every file by its path, but the parts in a folder "NAME.js.d/" as one file
// "NAME.js", joined in name order.
std::map<std::string, std::string> dist_files() {
  // Paths are collected per served name first, because the directory walk has no fixed order and
  // parts must be joined sorted.
  std::map<std::string, std::vector<fs::path>> sources;
  for (const auto& e : fs::recursive_directory_iterator(QUARN_TEST_DIST_DIR)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), QUARN_TEST_DIST_DIR).generic_string();
    const std::string folder = e.path().parent_path().filename().string();
    // For "/js/app.js.d/01.js" the last slash is at 12; two less drops the ".d" and leaves
    // "/js/app.js".
    if (folder.ends_with(".js.d")) key = key.substr(0, key.rfind('/') - 2);
    sources[key].push_back(e.path());
  }
  std::map<std::string, std::string> files;
  for (auto& [key, paths] : sources) {
    // Names are compared as text, so a part "10.js" comes before "2.js".
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) files[key] += read(p);
  }
  return files;
}

// The map hands out its keys in order, so the list is already sorted for the comparison with the
// table.
std::vector<std::string> dist_keys() {
  std::vector<std::string> keys;
  for (const auto& [key, bytes] : dist_files()) keys.push_back(key);
  return keys;
}

TEST(BuiltTable, HoldsEveryFileOfDistAndNothingElse) {
  std::vector<std::string> table;
  for (const auto& f : embedded_assets().all_files()) table.emplace_back(f.path);
  std::sort(table.begin(), table.end());
  // Whole sorted lists are compared, so a missing, an extra and a doubled path each fail.
  EXPECT_EQ(table, dist_keys());
  // Without these known files, an empty dist/ and an empty table would agree and pass.
  for (const char* key : {"/index.html", "/native.js", "/static/img/logo.svg"})
    EXPECT_NE(std::find(table.begin(), table.end(), key), table.end()) << key;
}

TEST(BuiltTable, EachFileDecompressesToItsBytesWithTheSettingsFilledIn) {
  const auto values = placeholders();
  const auto assets = embedded_assets();
  for (auto [key, expected] : dist_files()) {
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // is not expanded again and cannot loop forever.
    for (const auto& [name, value] : values)
      for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name, at + value.size()))
        expected.replace(at, name.size(), value);
    auto got = assets.find_file(key);
    ASSERT_TRUE(got) << key;
    const std::string text = text_of(got);
    // Whole files are too long to print: say where they first differ.
    auto diff = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    EXPECT_TRUE(text == expected) << key << " differs from the built table at byte "
                                  << (diff.first - text.begin()) << " (table " << text.size() << " bytes, file "
                                  << expected.size() << " bytes; rebuild if dist/ just changed)";
    // Catches a placeholder that placeholders() does not know: it would stand in both texts, and
    // the comparison above would pass.
    EXPECT_EQ(text.find("@QUARN_"), std::string::npos) << key << " still holds a placeholder";
  }
}

TEST(BuiltTable, StoredCompressed) {
  std::size_t stored = 0, plain = 0;
  const auto assets = embedded_assets();
  for (const auto& f : assets.all_files()) {
    stored += f.compressed.size();
    plain += assets.find_file(f.path)->size();
  }
  // Holds for the sum of the files, not for each: a small file may shrink little as long as the
  // total is under half.
  EXPECT_LT(stored * 2, plain);
}

TEST(BuiltTable, ScriptHashesOfTheServedScriptsInTheirOrder) {
  const auto assets = embedded_assets();
  // Path and hash belong together by index, so unequal lengths would make the loop read past the
  // shorter array.
  ASSERT_EQ(SCRIPT_HASHES.size(), SCRIPT_HASH_PATHS.size());
  for (std::size_t i = 0; i < SCRIPT_HASH_PATHS.size(); ++i) {
    auto file = assets.find_file(SCRIPT_HASH_PATHS[i]);
    // A path the table does not hold keeps its slot, so the two arrays stay in step.
    if (!file) {
      EXPECT_EQ(SCRIPT_HASHES[i], "") << SCRIPT_HASH_PATHS[i];
      continue;
    }
    // The hash is taken over the decompressed text, the form in which the page receives the
    // script.
    EXPECT_EQ(SCRIPT_HASHES[i], sha256_source(text_of(file))) << SCRIPT_HASH_PATHS[i];
    // 32 digest bytes make 44 base64 characters; with the eight of "'sha256-" and the closing
    // quote that is 53.
    EXPECT_EQ(SCRIPT_HASHES[i].size(), 53u);
  }
}

TEST(BuiltTable, LanguageListOfTheStartPageIsTheNativeList) {
  const std::string page = text_of(embedded_assets().find_file("/index.html"));
  // Searched for literally, so another order of attributes or other spacing in the page fails the
  // test.
  const std::string open = R"(<script id="quarn-languages" type="application/json">)";
  auto start = page.find(open);
  ASSERT_NE(start, std::string::npos);
  start += open.size();
  auto end = page.find("</script>", start);
  ASSERT_NE(end, std::string::npos);
  const json embedded = json::parse(page.substr(start, end - start));
  const json native = language_list_json();
  ASSERT_TRUE(embedded.is_array());
  // Needed before the loop, which uses the native index on both lists.
  ASSERT_EQ(embedded.size(), native.size());
  for (std::size_t i = 0; i < native.size(); ++i) {
    // A field added to the language rows changes this number too. It is checked apart from the
    // comparison below, which would pass if both lists changed together.
    EXPECT_EQ(embedded[i].size(), 11u) << i;
    EXPECT_EQ(embedded[i], native[i]) << "row " << i << " (" << native[i].value("id", "") << ")";
  }
}

}  // namespace
}  // namespace quarn::desktop
