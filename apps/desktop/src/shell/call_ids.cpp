/*
 * Checks the ids of command calls and admits each id once, so a repeated call is refused.
 */
#include "quarn/desktop/shell/call_ids.hpp"

#include <algorithm>

namespace quarn::desktop::shell {

bool valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Returns nullopt when admitted, else the refusal text. The lookup and the insert are one emplace
// under the lock, so two threads cannot both admit the same id.
std::optional<std::string> CallIds::admit(std::string_view id) {
  if (!valid_call_id(id)) return std::string("a command call needs a call id");
  std::lock_guard lock(mutex_);
  if (!seen_.emplace(id).second) return "the call " + std::string(id) + " was received already";
  return std::nullopt;
}

}  // namespace quarn::desktop::shell
