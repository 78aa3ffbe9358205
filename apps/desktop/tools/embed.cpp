// Build-time tool: compresses the front-end files into the generated source of the embedded table.
//
//   quarn-embed OUT.cpp DIST_DIR [--set NAME=VALUE]... [--set-json NAME=FILE]... FILE...
//
// Every FILE (a path under DIST_DIR) that is text gets each "@NAME@" replaced by its value first;
// --set-json replaces "@NAME@" with the compact JSON text of FILE ("{}" when FILE is missing).
// The script hashes are taken over the substituted bytes, which are what the page receives.
// A script kept as parts in a folder "NAME.js.d/" is served as "NAME.js": its files joined in
// name order.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> HASHED_SCRIPTS = {
    "/static/js/collab.js", "/static/js/ide.js", "/static/js/markup.js", "/static/js/lsp.js",
    "/native.js"};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "quarn-embed: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text is what the placeholders may appear in; binary files pass through untouched.
bool is_text(const std::string& bytes) {
  return bytes.find('\0') == std::string::npos &&
         g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string compress(const std::string& bytes, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: quarn-embed OUT.cpp DIST_DIR [--set NAME=VALUE]... [--set-json NAME=FILE]... FILE...");
  const fs::path out_path = argv[1];
  const fs::path dist = fs::absolute(argv[2]).lexically_normal();
  std::vector<std::pair<std::string, std::string>> substitutions;
  std::vector<fs::path> inputs;
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "--set" || arg == "--set-json") && i + 1 < argc) {
      std::string pair = argv[++i];
      auto eq = pair.find('=');
      if (eq == std::string::npos) fail("expected NAME=VALUE after " + std::string(arg));
      std::string name = "@" + pair.substr(0, eq) + "@";
      std::string value = pair.substr(eq + 1);
      if (arg == "--set-json") {
        if (fs::exists(value)) {
          try {
            value = nlohmann::json::parse(read_file(value)).dump();
          } catch (const std::exception& e) {
            fail(value + " is not JSON: " + e.what());
          }
        } else {
          value = "{}";
        }
      }
      substitutions.emplace_back(std::move(name), std::move(value));
    } else {
      inputs.emplace_back(fs::absolute(std::string(arg)).lexically_normal());
    }
  }

  struct Entry {
    std::string key;
    std::string compressed;
    std::size_t size;
  };
  std::vector<Entry> entries;
  std::vector<std::pair<std::string, std::string>> hashes;
  std::vector<std::pair<std::string, std::string>> sources;  // key, bytes
  std::sort(inputs.begin(), inputs.end());
  for (const auto& file : inputs) {
    auto rel = file.lexically_relative(dist);
    if (rel.empty() || rel.begin()->string() == "..") fail(file.string() + " is not inside " + dist.string());
    std::string key = "/" + rel.generic_string();
    if (std::string folder = rel.parent_path().generic_string(); folder.ends_with(".js.d")) {
      key = "/" + folder.substr(0, folder.size() - 2);
      if (!sources.empty() && sources.back().first == key) {
        sources.back().second += read_file(file);
        continue;
      }
    }
    sources.emplace_back(key, read_file(file));
  }
  for (auto& [key, bytes] : sources) {
    bool text = is_text(bytes);
    if (text)
      for (const auto& [name, value] : substitutions) replace_all(bytes, name, value);
    if (std::find(HASHED_SCRIPTS.begin(), HASHED_SCRIPTS.end(), key) != HASHED_SCRIPTS.end())
      hashes.emplace_back(key, sha256_source(bytes));
    entries.push_back({key, compress(bytes, text), bytes.size()});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::ostringstream src;
  src << "// Generated by quarn-embed from dist/ at build time. Do not edit.\n"
         "#include \"quarn/desktop/embedded.hpp\"\n\n"
         "namespace quarn::desktop {\n\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    src << "// " << entries[i].key << ": " << entries[i].size << " bytes\n";
    src << "const unsigned char file_" << i << "[] = {";
    const auto& c = entries[i].compressed;
    for (std::size_t j = 0; j < c.size(); ++j) {
      if (j % 20 == 0) src << "\n   ";
      src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(c[j])) << ',';
    }
    src << "\n};\n";
  }
  src << "}  // namespace\n\nconst EmbeddedFile EMBEDDED_FILES[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    src << "    {" << cpp_string(entries[i].key) << ", {file_" << i << ", sizeof file_" << i << "}},\n";
  if (entries.empty()) src << "    {\"\", {}},\n";  // a C++ array cannot be empty
  src << "};\nconst std::size_t EMBEDDED_FILE_COUNT = " << entries.size() << ";\n\n";
  src << "const std::array<std::string_view, 5> SCRIPT_HASHES = {\n";
  for (auto script : HASHED_SCRIPTS) {
    auto it = std::find_if(hashes.begin(), hashes.end(), [&](const auto& h) { return h.first == script; });
    // A script not written yet has no hash; the hashes only matter under a content policy.
    src << "    " << cpp_string(it == hashes.end() ? std::string() : it->second) << ",  // " << script << "\n";
  }
  src << "};\n\n}  // namespace quarn::desktop\n";

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << src.str();
  if (!out) fail("cannot write " + out_path.string());
  return 0;
}
