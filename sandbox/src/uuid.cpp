/*
 * Makes time-ordered UUIDs and converts UUIDs to and from text. A new id takes its random part
 * from fill_random and its first six bytes from the clock, then corrects both against the last id
 * handed out, which is kept in function statics under a mutex. Parsing picks a layout by the
 * text's length and leaves the digits to parse_digits.
 */
#include "quarn/sandbox/uuid.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "quarn/sandbox/ascii.hpp"

namespace quarn::sandbox {
namespace {

void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done < size) {
    // The kernel source is unavailable (very old kernel or seccomp): fall back to the library's.
    std::random_device device;
    for (; done < size; ++done) out[done] = static_cast<std::uint8_t>(device());
  }
}

// 32 hex digits, with hyphens exactly at 8, 13, 18 and 23 when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) noexcept {
  Uuid id;
  std::size_t nibble = 0;
  // Callers fix the length at 32 or 36 characters, which keeps nibble / 2 below 16.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_digit_value(text[i]);
    if (v < 0) return std::nullopt;
    id.bytes[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : v);
    ++nibble;
  }
  if (nibble != 32) return std::nullopt;
  return id;
}

}  // namespace

Uuid Uuid::new_v7() {
  // Layout: 48-bit Unix milliseconds | version 7 | 12 bits rand_a | variant 10 | 62 bits rand_b.
  // Within one millisecond (or when the clock steps back) the previous id's random part is counted up,
  // so ids of this process stay strictly increasing.
  static std::mutex mutex;
  static std::uint64_t last_ms = 0;
  static std::uint16_t last_a = 0;
  static std::uint64_t last_b = 0;

  std::uint8_t random[10];
  fill_random(random, sizeof random);
  std::uint16_t rand_a = static_cast<std::uint16_t>(((random[0] << 8) | random[1]) & 0x0FFF);
  std::uint64_t rand_b = 0;
  for (int i = 2; i < 10; ++i) rand_b = (rand_b << 8) | random[i];
  rand_b &= (std::uint64_t{1} << 62) - 1;

  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms_signed = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::uint64_t ms = ms_signed < 0 ? 0 : static_cast<std::uint64_t>(ms_signed) & ((std::uint64_t{1} << 48) - 1);

  {
    std::lock_guard lock(mutex);
    // The stored parts are all zero until a first id is made, so that id is not counted up from
    // nothing.
    if (ms <= last_ms && (last_ms | last_a | last_b) != 0) {
      ms = last_ms;
      rand_a = last_a;
      rand_b = last_b + 1;
      // The carry moves upwards: after rand_b 2^62 - 1 with rand_a 5 come 0 and 6. With rand_a at
      // 0xFFF as well, the millisecond goes up by one, ahead of the clock.
      if (rand_b >> 62) {
        rand_b = 0;
        if (++rand_a > 0x0FFF) {
          rand_a = 0;
          ++ms;
        }
      }
    }
    last_ms = ms;
    last_a = rand_a;
    last_b = rand_b;
  }

  Uuid id;
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  id.bytes[6] = static_cast<std::uint8_t>(0x70 | (rand_a >> 8));
  id.bytes[7] = static_cast<std::uint8_t>(rand_a);
  // rand_b has 62 bits, so the shift leaves six of them and the variant bits above stay 10.
  id.bytes[8] = static_cast<std::uint8_t>(0x80 | (rand_b >> 56));
  for (int i = 9; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(rand_b >> (8 * (15 - i)));
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    // The longer forms wrap the hyphenated one: 38 is 36 plus two braces, 45 is 36 plus the nine
    // characters of the prefix.
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!iequals_ascii(text.substr(0, 9), "urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

std::string Uuid::hyphenated() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes land at characters 8, 13, 18 and 23, where parse_digits expects
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace quarn::sandbox
