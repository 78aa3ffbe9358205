/*
 * Looks up files in a table of Brotli-compressed entries and prepares them for serving. For a page
 * request, the address is reduced to a key, the key is tried under several names, and the first
 * entry that unpacks is returned with a content type. Requests under the editor package prefix
 * take a stricter path, with one exact name and a type taken from the extension alone. Nothing is
 * cached here, so each successful lookup unpacks its entry again.
 */
#include "quarn/desktop/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "quarn/sandbox/ascii.hpp"
#include "quarn/sandbox/utf8.hpp"

namespace quarn::desktop {

namespace {

using sandbox::hex_digit_value;
using sandbox::iequals_ascii;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Unpacks one whole Brotli stream, or gives nullopt when the decoder can't be made or the stream
// is damaged, cut short or followed by extra bytes. The output size isn't known beforehand, so the
// buffer starts at the input's size and doubles: 100 bytes in means room for at least 100, then
// 200, then 400.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const unsigned char> in) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  // At least 1, because doubling a capacity of 0 would never make room.
  out.reserve(std::max<std::size_t>(in.size(), 1));
  const std::uint8_t* next_in = in.data();
  std::size_t avail_in = in.size();
  std::size_t used = 0;
  for (;;) {
    if (used == out.capacity()) out.reserve(out.capacity() * 2);
    // The decoder writes through a raw pointer, so the whole capacity must be real elements first;
    // the surplus is cut off on success.
    out.resize(out.capacity());
    // Worked out anew on each pass, since growing may have moved the buffer. The input pointer and
    // count carry over instead, so decoding resumes where it stopped.
    std::uint8_t* next_out = out.data() + used;
    std::size_t avail_out = out.size() - used;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    used = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build stored.
        if (avail_in != 0) return std::nullopt;
        out.resize(used);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated stream
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// The extension of the last path segment, without the dot; empty for none or a leading dot only.
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Whether the bytes open with HTML markup: leading white space, then one of the usual opening
// tags (or a comment) followed by a blank or ">", case-insensitively.
bool looks_like_html(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view openers[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto start = text.find_first_not_of("\t\n\f\r ");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  for (std::string_view o : openers) {
    // The character after the opener is needed too, so text that ends with the opener doesn't
    // count.
    if (text.size() <= o.size()) continue;
    if (!iequals_ascii(text.substr(0, o.size()), o)) continue;
    const char next = text[o.size()];
    // A mismatch here must not end the search: "<body>" first meets "<B", where the next character
    // is "o", and matches only at "<BODY".
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

}  // namespace

// Names are compared byte for byte and the first match decides. An entry that fails to unpack
// gives nullopt, just like a missing one.
std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::find_file(std::string_view path) const {
  for (const EmbeddedFile& f : files_) {
    if (f.path == path) return decompress(f.compressed);
  }
  return std::nullopt;
}

std::vector<CspHash> EmbeddedAssetTable::script_hashes_for(std::string_view) const {
  // The per-page map of inline hashes is empty, so every page gets the script hashes alone.
  std::vector<CspHash> out;
  out.reserve(script_hashes_.size());
  for (std::string_view h : script_hashes_) out.push_back({CspHashKind::Script, h});
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present: "%41" becomes "A", while "%4" and "%zz" stay as written.
    // Decoded output isn't scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hex_digit_value(text[i + 1]), l = hex_digit_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Checked only once all bytes are joined, because one character can span several escapes, as in
  // "%C3%A9".
  return sandbox::lossy_utf8(bytes);
}

// With the origin in front, "/docs/?x=1" becomes "/docs", and a bare "/" becomes "/index.html". An
// address outside the origin leaves an empty path and so also yields "/index.html". The query and
// fragment are cut before decoding, so an escaped "%3F" stays part of the name.
std::string request_key(std::string_view address, std::string_view origin) {
  if (const auto cut = address.find_first_of("?#"); cut != std::string_view::npos) {
    address = address.substr(0, cut);
  }
  std::string_view path = address.starts_with(origin) ? address.substr(origin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode_lossy(path);
  if (key.empty()) {
    key = "index.html";
  } else if (key.front() == '/') {
    key.erase(0, 1);
  }
  if (!key.starts_with('/')) key.insert(0, "/");
  return key;
}

std::string_view content_type_for(std::string_view requested_key, std::span<const std::uint8_t> bytes) {
  const std::string_view ext = extension_of(requested_key);
  // An SVG file may open with a comment, which the HTML check would otherwise take for a page.
  const bool svg_path = requested_key.size() >= 4 && iequals_ascii(requested_key.substr(requested_key.size() - 4), ".svg");
  if (!svg_path && looks_like_html(bytes)) return "text/html";
  if (iequals_ascii(ext, "js")) return "text/javascript";
  if (iequals_ascii(ext, "css")) return "text/css";
  if (iequals_ascii(ext, "html")) return "text/html";
  if (iequals_ascii(ext, "svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Tries the exact name, then a page of that name, then a folder's index, and last the main page.
// So nullopt means that even "/index.html" is absent or won't unpack.
std::optional<ServedFile> serve_request(const EmbeddedAssetTable& table, std::string_view address,
                                        std::string_view origin) {
  const std::string key = request_key(address, origin);
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& path : candidates) {
    if (auto bytes = table.find_file(path)) {
      // The type follows the requested key, not the entry found: "/settings" answered by
      // "/index.html" has no extension and relies on the HTML check.
      const std::string_view type = content_type_for(key, *bytes);
      return ServedFile{path, std::move(*bytes), type};
    }
  }
  return std::nullopt;
}

// Unlike serve_request, there is no fallback: a missing file gives nullopt. The lookup uses the
// name after the prefix, while the result carries the full key.
std::optional<ServedFile> serve_package_request(const EmbeddedAssetTable& editor, std::string_view key) {
  if (!key.starts_with(EDITOR_PACKAGE_PREFIX)) return std::nullopt;
  const std::string_view rel = key.substr(EDITOR_PACKAGE_PREFIX.size());
  auto bytes = editor.find_file(rel);
  if (!bytes) return std::nullopt;
  // The package holds scripts, one stylesheet and one font; their bytes are never sniffed.
  const std::string_view ext = extension_of(rel);
  std::string_view type = "application/octet-stream";
  if (iequals_ascii(ext, "js")) type = "text/javascript";
  else if (iequals_ascii(ext, "css")) type = "text/css";
  else if (iequals_ascii(ext, "ttf")) type = "font/ttf";
  return ServedFile{std::string(key), std::move(*bytes), type};
}

}  // namespace quarn::desktop
