#pragma once
// The ids of the command calls received so far. The page gives every call an id unique in the
// launch; when its request is cut off after the native side got it (a reload, a navigation), the
// page sends the same call again over the message channel, and the id keeps it from running twice.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quarn::desktop::shell {

// 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool valid_call_id(std::string_view id);

class CallIds {
 public:
  // Nothing when the call with this id may be dispatched (it is then recorded), else the
  // refusal text: the id is not one, or a call with it was received already.
  std::optional<std::string> admit(std::string_view id);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
};

}  // namespace quarn::desktop::shell
