#pragma once
// The ids of the command calls received so far. The page gives every call an id unique in the
// launch; when its request is cut off after the native side got it (a reload, a navigation), the
// page sends the same call again over the message channel, and the id keeps it from running twice.
//
// An id is the page load's own random prefix, "-" and the count of its calls (1, 2, ...). What is
// kept does not grow with the number of calls: per prefix, the highest count received and which
// of the CALL_WINDOW counts below it were received; per launch, the prefixes of the last
// KEPT_PAGE_LOADS page loads (at most MAX_PREFIXES). A page load's calls arrive close to the order
// they were made, and the last resend of a page that ended comes right after it ended.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn::desktop::shell {

// 1 to 64 characters: a prefix of A-Z, a-z, 0-9, "-" and "_", then "-" and a count from 1 up to
// 2^53 in decimal without leading zeros, so that each call has one spelling.
bool valid_call_id(std::string_view id);

class CallIds {
 public:
  // How far below the highest count a call may still arrive and be told apart.
  static constexpr std::size_t CALL_WINDOW = 1024;
  // The current page load and the two before it: a prefix seen first just before its page load was
  // announced is still kept after the next one has begun.
  static constexpr std::uint64_t KEPT_PAGE_LOADS = 3;
  // Beyond it, the prefix used longest ago is forgotten: a page makes one prefix per load.
  static constexpr std::size_t MAX_PREFIXES = 32;

  // Nothing when the call with this id may be dispatched (it is then recorded), else the
  // refusal text: the id is not one, a call with it was received already, or it came later than
  // CALL_WINDOW newer calls of its page load.
  std::optional<std::string> admit(std::string_view id);

  // A new page load began in the view: prefixes not used in the last KEPT_PAGE_LOADS loads go.
  void page_loaded();

  // The prefixes remembered now; each takes a fixed size.
  std::size_t prefix_count() const;

 private:
  struct Prefix {
    std::uint64_t highest = 0;
    std::bitset<CALL_WINDOW> below;  // bit i: the count highest - 1 - i was received
    std::uint64_t page_load = 0;     // the page load in which it was last used
    std::uint64_t last_use = 0;
  };

  void forget_one();

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Prefix> prefixes_;
  std::uint64_t page_load_ = 0;
  std::uint64_t uses_ = 0;
};

}  // namespace quarn::desktop::shell
