/*
 * Decodes UTF-8 one unit at a time. The lossy copy and the validity check both step by the unit's
 * length, which is at least 1 even for malformed input, so their loops end.
 */
#include "quarn/sandbox/utf8.hpp"

namespace quarn::sandbox {

// The caller must keep `at` below s.size(), because the lead byte is read without a check.
Utf8Unit utf8_unit(std::string_view s, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  long code_point;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {-1, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A broken unit covers just the bytes accepted so far, so the failing byte is read again as a
    // lead: E2 82 41 becomes one replacement character and then A.
    if (at + k >= s.size()) return {-1, k};
    const unsigned char c = byte(at + k);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return {-1, k};
    code_point = (code_point << 6) | (c & 0x3F);
  }
  return {code_point, length};
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Unit unit = utf8_unit(bytes, at);
    if (unit.code_point >= 0) {
      text.append(bytes.substr(at, unit.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    at += unit.length;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Unit unit = utf8_unit(bytes, at);
    if (unit.code_point < 0) return false;
    at += unit.length;
  }
  return true;
}

}  // namespace quarn::sandbox
