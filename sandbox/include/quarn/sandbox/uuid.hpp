#pragma once
// Execution ids: 16-byte UUIDs, created as version 7 (time-ordered), shown hyphenated in lower case.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::sandbox {

class Uuid {
 public:
  std::array<std::uint8_t, 16> bytes{};

  constexpr Uuid() = default;
  constexpr explicit Uuid(const std::array<std::uint8_t, 16>& b) : bytes(b) {}

  // A new version-7 id: 48 bits of Unix milliseconds, then random bits. Ids made by one process are
  // strictly increasing, also within one millisecond.
  static Uuid new_v7();

  // Accepts 32 hex digits; 8-4-4-4-12 hyphenated; hyphenated in braces; "urn:uuid:" (any case) followed
  // by the hyphenated form. Hex digits in either case. Anything else: nullopt.
  static std::optional<Uuid> parse(std::string_view text) noexcept;

  // 36 characters: lower-case hex in groups of 8, 4, 4, 4 and 12 joined by "-".
  std::string hyphenated() const;
  std::string to_string() const { return hyphenated(); }

  // The version nibble (7 for new_v7) and whether the variant bits are the standard 10.
  constexpr unsigned version() const noexcept { return bytes[6] >> 4; }
  constexpr bool is_standard_variant() const noexcept { return (bytes[8] & 0xC0) == 0x80; }

  constexpr auto operator<=>(const Uuid&) const = default;
};

}  // namespace quarn::sandbox
