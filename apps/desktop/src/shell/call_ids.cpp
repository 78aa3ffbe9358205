/*
 * Admits each command call id once, though ids may arrive out of order. An id is a prefix and a
 * count; for each prefix the highest count seen is kept, with a window of bits for the counts just
 * below it. Page loads and a cap on prefixes bound the memory, and one mutex covers all of this
 * state.
 */
#include "quarn/desktop/shell/call_ids.hpp"

#include <algorithm>

namespace quarn::desktop::shell {

namespace {

constexpr std::size_t MAX_ID_CHARS = 64;
constexpr std::uint64_t MAX_COUNT = std::uint64_t{1} << 53;  // the page counts in doubles

struct ParsedId {
  std::string_view prefix;
  std::uint64_t count = 0;
};

std::optional<ParsedId> parse_call_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_ID_CHARS) return std::nullopt;
  // The last dash divides the id, so a prefix may contain dashes: "ab-c-12" is "ab-c" and 12.
  const auto dash = id.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == id.size()) return std::nullopt;
  const std::string_view prefix = id.substr(0, dash);
  const std::string_view digits = id.substr(dash + 1);
  const bool prefix_ok = std::all_of(prefix.begin(), prefix.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  // Refusing a leading zero gives each count one spelling and rules out 0, which stands for no
  // count yet. Sixteen digits can't overflow 64 bits.
  if (!prefix_ok || digits.front() == '0' || digits.size() > 16) return std::nullopt;
  std::uint64_t count = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (count > MAX_COUNT) return std::nullopt;
  return ParsedId{prefix, count};
}

}  // namespace

bool valid_call_id(std::string_view id) { return parse_call_id(id).has_value(); }

// Returns nullopt when the call is admitted, otherwise the reason for refusal.
std::optional<std::string> CallIds::admit(std::string_view id) {
  const auto parsed = parse_call_id(id);
  if (!parsed) return std::string("a command call needs a call id");
  std::lock_guard lock(mutex_);
  auto found = prefixes_.find(std::string(parsed->prefix));
  if (found == prefixes_.end()) {
    if (prefixes_.size() >= MAX_PREFIXES) forget_one();
    found = prefixes_.emplace(std::string(parsed->prefix), Prefix{}).first;
  }
  Prefix& seen = found->second;
  const std::uint64_t count = parsed->count;
  if (count > seen.highest) {
    const std::uint64_t step = count - seen.highest;
    if (step > CALL_WINDOW) {
      seen.below.reset();
    } else {
      // Bit b stands for the count highest - 1 - b. Going from 5 to 8 shifts by 3 and sets bit 2,
      // which now means 5.
      seen.below <<= static_cast<std::size_t>(step);
      // The old highest is one of the counts below now (a fresh prefix has none: 0 is no count).
      if (seen.highest != 0) seen.below.set(static_cast<std::size_t>(step - 1));
    }
    seen.highest = count;
  } else if (count == seen.highest) {
    return "the call " + std::string(id) + " was received already";
  } else {
    const std::uint64_t back = seen.highest - count;  // 1 for the count just below
    if (back > CALL_WINDOW) return "the call " + std::string(id) + " came too late to be told from one received already";
    const auto bit = static_cast<std::size_t>(back - 1);
    if (seen.below.test(bit)) return "the call " + std::string(id) + " was received already";
    seen.below.set(bit);
  }
  // Reached only by admitted calls, so a refused one doesn't keep its prefix alive.
  seen.page_load = page_load_;
  seen.last_use = ++uses_;
  return std::nullopt;
}

void CallIds::page_loaded() {
  std::lock_guard lock(mutex_);
  ++page_load_;
  std::erase_if(prefixes_, [&](const auto& entry) { return page_load_ - entry.second.page_load >= KEPT_PAGE_LOADS; });
}

std::size_t CallIds::prefix_count() const {
  std::lock_guard lock(mutex_);
  return prefixes_.size();
}

// Takes no lock itself: admit calls it with the mutex held.
void CallIds::forget_one() {
  auto oldest = std::min_element(prefixes_.begin(), prefixes_.end(),
                                 [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
  if (oldest != prefixes_.end()) prefixes_.erase(oldest);
}

}  // namespace quarn::desktop::shell
