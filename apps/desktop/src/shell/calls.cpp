// Every command call of the page, from whichever channel brought it, to the window's built-in
// queries or to the application's handler (the `api` command).
#include <exception>
#include <utility>

#include "parts.hpp"

namespace quarn::desktop::shell {

Calls::Calls(const AppContext& context, const WindowSettings& settings, std::unique_ptr<StateRegistry> states,
             InvokeHandler handler, Window& window)
    : context_(context), settings_(settings), states_(std::move(states)), handler_(std::move(handler)),
      window_(window) {}

// The id is admitted before anything else, so it is used up even when the call is then refused,
// for example for arguments that are an array.
void Calls::dispatch(std::string_view id, std::string command, nlohmann::json args, Responder responder) {
  if (auto refusal = ids_.admit(id)) {
    responder.reject(*refusal);
    return;
  }
  if (args.is_discarded() || !args.is_object()) {
    responder.reject("the arguments of command " + command + " must be a JSON object");
    return;
  }
  // A name that parses as a built-in never falls through to the handler, even if its module is
  // unknown.
  if (auto builtin = parse_builtin(command)) {
    if (!is_builtin_module(builtin->module)) {
      responder.reject(command_not_found_message(command));
    } else if (auto refusal = refuse_builtin(context_.permissions, settings_.label, *builtin)) {
      responder.reject(*refusal);
    } else {
      window_.answer(*builtin, responder);
    }
    return;
  }
  // The responder moves into the call, so later rejections must go through call.responder.
  InvokeCall call{std::move(command), std::move(args), std::move(responder), states_.get()};
  bool taken = false;
  try {
    taken = handler_ && handler_(call);
  } catch (const std::exception& e) {
    // When the handler throws, the assignment to taken has not happened. If the handler had
    // already answered, this rejection has no effect, because a responder passes on its first
    // answer only.
    if (!taken) call.responder.reject(std::string("the command failed: ") + e.what());
    return;
  }
  if (!taken) call.responder.reject(command_not_found_message(call.command));
}

}  // namespace quarn::desktop::shell
