#pragma once
// UTF-8 checks shared by everything that turns bytes from outside (child output, paths, addresses)
// into text: one decoder, so that every place replaces the same bytes the same way.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::sandbox {

// One step through a byte string: a well-formed sequence (its code point and length), or the
// maximal invalid subpart there (code_point -1; length = the lead byte and the continuation bytes
// that still fit, at least 1).
struct Utf8Unit {
  long code_point;
  std::size_t length;
};

// The unit starting at `at`; `at` must be inside `bytes`.
Utf8Unit utf8_unit(std::string_view bytes, std::size_t at) noexcept;

// `bytes` as UTF-8 text with each maximal invalid subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace quarn::sandbox
