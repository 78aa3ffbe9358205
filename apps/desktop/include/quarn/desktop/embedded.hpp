#pragma once
// The front-end files compiled into the program, and the step from a request address of the
// web view's custom scheme to the file that answers it.
//
// The build step generates one source file that defines the table of this build. It must include
// this header (so the definitions get external linkage) and define exactly these three symbols:
//
//   #include "quarn/desktop/embedded.hpp"
//   namespace quarn::desktop {
//   namespace { const unsigned char file_0[] = {0x1b, ...}; /* brotli stream of dist/index.html */ }
//   const EmbeddedFile EMBEDDED_FILES[] = {
//       {"/index.html", {file_0, sizeof file_0}},
//       ...                                      // every file of dist/, path with a leading "/"
//   };
//   const std::size_t EMBEDDED_FILE_COUNT = std::size(EMBEDDED_FILES);
//   const std::array<std::string_view, 5> SCRIPT_HASHES = {
//       "'sha256-<base64 of SHA-256 of the decompressed file>'",   // in SCRIPT_HASH_PATHS order
//       ...
//   };
//   }
//
// A second generated source holds the editor package's files the same way, keyed by their path
// under its "min/vs" folder without a leading "/" (empty when the build loads the editor from a
// content network):
//
//   const EmbeddedFile EDITOR_FILES[] = {{"loader.js", {...}}, ...};   // sorted by path
//   const std::size_t EDITOR_FILE_COUNT = ...;
//
// Code that only needs the lookup (and the tests) passes its own table to EmbeddedAssetTable;
// only embedded_assets() and editor_assets() refer to the generated symbols.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::desktop {

// One file of the table: its path inside dist/ with a leading "/" and its brotli-compressed bytes.
struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> compressed;
};

// The origin of the pages that the window shows.
inline constexpr std::string_view APP_ORIGIN = "quarn://localhost";

// The scripts whose hashes SCRIPT_HASHES holds, in this order.
inline constexpr std::array<std::string_view, 5> SCRIPT_HASH_PATHS = {
    "/static/js/collab.js", "/static/js/ide.js", "/static/js/markup.js", "/static/js/lsp.js",
    "/native.js"};

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind;
  std::string_view value;  // "'sha256-...'"
  bool operator==(const CspHash&) const = default;
};

// Lookup over a static table; holds no state of its own and may be used from any thread.
class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable(std::span<const EmbeddedFile> files,
                     std::span<const std::string_view> script_hashes)
      : files_(files), script_hashes_(script_hashes) {}

  // The whole decompressed file stored under exactly `path`, decompressed afresh on every call.
  // Nothing when no entry has that path or its bytes do not decompress.
  std::optional<std::vector<std::uint8_t>> find_file(std::string_view path) const;

  // The entries with their stored (compressed) bytes, in table order.
  std::span<const EmbeddedFile> all_files() const { return files_; }

  // The hashes of the page's own inline scripts and styles (no page has any), then the script
  // hashes. Only of use when a content security policy is configured, which it is not.
  std::vector<CspHash> script_hashes_for(std::string_view page_path) const;

 private:
  std::span<const EmbeddedFile> files_;
  std::span<const std::string_view> script_hashes_;
};

// What a request on the custom scheme is answered with.
struct ServedFile {
  std::string path;                // the table entry served
  std::vector<std::uint8_t> bytes;  // its decompressed contents
  std::string_view content_type;
};

// Percent escapes decoded, then every maximal invalid UTF-8 subsequence replaced by U+FFFD.
// A "%" without two hexadecimal digits after it stays as it is.
std::string percent_decode_lossy(std::string_view text);

// The table key that a request address asks for: the address cut before the first "?" or "#",
// the part after `origin` (empty when it does not begin with it), one trailing "/" removed,
// percent-decoded, "index.html" when empty, with exactly one leading "/".
std::string request_key(std::string_view address, std::string_view origin);

// The content type of a served file: by its content first (HTML recognised by its opening
// markup) unless `requested_key` ends in ".svg", else by the extension of `requested_key`.
std::string_view content_type_for(std::string_view requested_key,
                                  std::span<const std::uint8_t> bytes);

// The answer for an address: the file under its key, else the key with ".html", else with
// "/index.html", else the start page. Nothing only when even the start page is missing or broken.
std::optional<ServedFile> serve_request(const EmbeddedAssetTable& table, std::string_view address,
                                        std::string_view origin = APP_ORIGIN);

// Addresses of the application's origin under this prefix name files of a package: only the
// built-in editor package's are answered, everything else there is not found.
inline constexpr std::string_view PACKAGE_PREFIX = "/npm/";
inline constexpr std::string_view EDITOR_PACKAGE_PREFIX = "/npm/monaco-editor@0.52.2/min/vs/";

// The answer for a table key under PACKAGE_PREFIX (see request_key): the editor package's file
// under the rest of the key, typed by its extension. Nothing for any other key, which is answered
// as not found (never with the start page).
std::optional<ServedFile> serve_package_request(const EmbeddedAssetTable& editor, std::string_view key);

// Generated by the build step (see the top of this file).
extern const EmbeddedFile EMBEDDED_FILES[];
extern const std::size_t EMBEDDED_FILE_COUNT;
extern const std::array<std::string_view, 5> SCRIPT_HASHES;
extern const EmbeddedFile EDITOR_FILES[];
extern const std::size_t EDITOR_FILE_COUNT;

// The table of this build. Inline so that only programs that call it need the generated source.
inline EmbeddedAssetTable embedded_assets() {
  return EmbeddedAssetTable({EMBEDDED_FILES, EMBEDDED_FILE_COUNT}, SCRIPT_HASHES);
}

// The editor package built into this program (no entries when it loads from a content network).
inline EmbeddedAssetTable editor_assets() {
  return EmbeddedAssetTable({EDITOR_FILES, EDITOR_FILE_COUNT}, {});
}

}  // namespace quarn::desktop
