// Build-time tool: compresses the front-end files into the generated source of the embedded table.
//
//   quarn-embed OUT.cpp DIST_DIR [--set NAME=VALUE]... [--set-json NAME=FILE]... FILE...
//
// Every FILE (a path under DIST_DIR) that is text gets each "@NAME@" replaced by its value first;
// --set-json replaces "@NAME@" with the compact JSON text of FILE ("{}" when FILE is missing).
// The script hashes are taken over the substituted bytes, which are what the page receives.
// A script kept as parts in a folder "NAME.js.d/" is served as "NAME.js": its files joined in
// name order.
//
//   quarn-embed --editor OUT.cpp [MIN_VS_DIR DIGESTS.json [--cache DIR] [--change-byte FILE]]
//
// writes the editor package's table instead: every file under the package's "min/vs" folder,
// keyed by its path there, compressed into OUT.cpp.bin, which OUT.cpp includes as it is. Every
// script must carry the digest that the page checks it against (DIGESTS.json), so a package that
// differs fails the build instead of giving a program whose editor never loads. --cache keeps
// each compressed file by its digest for the next build; --change-byte changes one byte of FILE
// after that check (for a test build whose built-in file the page must refuse). Without
// MIN_VS_DIR the table is empty.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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

std::string compress(const std::string& bytes, bool text, int window = BROTLI_DEFAULT_WINDOW) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window,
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

std::string sha256_hex(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// The same change the window tests make to a served file: the case of the first letter of its
// licence header, else of the first letter anywhere.
void change_one_byte(std::string& bytes) {
  std::size_t at = bytes.find("Copyright");
  if (at == std::string::npos || at > 1024) {
    at = bytes.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    if (at == std::string::npos) at = 0;
  }
  if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
}

int embed_editor(int argc, char** argv) {
  if (argc < 3) fail("usage: quarn-embed --editor OUT.cpp [MIN_VS_DIR DIGESTS.json [--cache DIR] [--change-byte FILE]]");
  const fs::path out_path = argv[2];
  fs::path blob_path = out_path;
  blob_path += ".bin";
  struct Entry {
    std::string key;
    std::string bytes;
    std::string compressed;
  };
  std::vector<Entry> entries;
  fs::path cache;
  if (argc >= 5) {
    const fs::path root = fs::absolute(argv[3]).lexically_normal();
    const auto digests = nlohmann::json::parse(read_file(argv[4]));
    std::string change;
    for (int i = 5; i + 1 < argc; i += 2) {
      std::string_view opt = argv[i];
      if (opt == "--cache") cache = argv[i + 1];
      else if (opt == "--change-byte") change = argv[i + 1];
      else fail("unknown option " + std::string(opt));
    }
    if (!fs::is_directory(root)) fail(root.string() + " is not a folder");
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      entries.push_back({item.path().lexically_relative(root).generic_string(), read_file(item.path()), {}});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (auto& e : entries) {
      if (!e.key.ends_with(".js")) continue;
      if (!digests.contains(e.key)) fail(e.key + " has no digest in " + std::string(argv[4]));
      if (digests[e.key].get<std::string>() != sha256_hex(e.bytes))
        fail(e.key + " is not the file whose digest " + std::string(argv[4]) + " holds");
    }
    for (const auto& [key, _] : digests.items()) {
      if (std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; }))
        fail(key + " is missing from " + root.string());
    }
    if (!change.empty()) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == change; });
      if (it == entries.end()) fail("--change-byte " + change + ": no such file");
      change_one_byte(it->bytes);
    }
    if (!cache.empty()) fs::create_directories(cache);
  }

  // The package is large: compress its files side by side.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      Entry& e = entries[i];
      const bool text = is_text(e.bytes);
      const fs::path cached = cache.empty() ? fs::path() : cache / (sha256_hex(e.bytes) + ".br");
      if (!cached.empty() && fs::exists(cached)) {
        e.compressed = read_file(cached);
        continue;
      }
      e.compressed = compress(e.bytes, text, BROTLI_MAX_WINDOW_BITS);
      if (!cached.empty()) {
        const fs::path part = cached.string() + ".part" + std::to_string(i);
        std::ofstream(part, std::ios::binary) << e.compressed;
        fs::rename(part, cached);
      }
    }
  };
  std::vector<std::thread> workers;
  const unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  for (unsigned i = 0; i < n; ++i) workers.emplace_back(work);
  for (auto& t : workers) t.join();

  std::ofstream blob(blob_path, std::ios::binary | std::ios::trunc);
  std::ostringstream src;
  src << "// Generated by quarn-embed from the editor package at build time. Do not edit.\n"
         "#include \"quarn/desktop/embedded.hpp\"\n\n";
  std::vector<std::size_t> offsets;
  std::size_t at = 0;
  for (const auto& e : entries) {
    offsets.push_back(at);
    blob << e.compressed;
    at += e.compressed.size();
  }
  blob << '\0';  // an empty package still gives a symbol with bytes behind it
  blob.close();
  if (!blob) fail("cannot write " + blob_path.string());
  src << "// The compressed files, " << at << " bytes, as the assembler reads them from the blob.\n"
         "asm(\".section .rodata\\n.balign 16\\n.globl quarn_editor_blob\\n.hidden quarn_editor_blob\\n"
         "quarn_editor_blob:\\n.incbin \\\"" << fs::absolute(blob_path).generic_string() << "\\\"\\n.previous\");\n"
         "extern \"C\" const unsigned char quarn_editor_blob[];\n\n"
         "namespace quarn::desktop {\n\n";
  src << "const EmbeddedFile EDITOR_FILES[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    src << "    {" << cpp_string(entries[i].key) << ", {quarn_editor_blob + " << offsets[i] << ", "
        << entries[i].compressed.size() << "}},  // " << entries[i].bytes.size() << " bytes\n";
  if (entries.empty()) src << "    {\"\", {}},\n";  // a C++ array cannot be empty
  src << "};\nconst std::size_t EDITOR_FILE_COUNT = " << entries.size() << ";\n\n}  // namespace quarn::desktop\n";
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << src.str();
  if (!out) fail("cannot write " + out_path.string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--editor") return embed_editor(argc, argv);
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
