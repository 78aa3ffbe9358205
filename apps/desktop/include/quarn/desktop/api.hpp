#pragma once
// The one native command of the page, `api`: each call of the IDE that the website would answer
// over HTTP ("/api/v1" + path) arrives here as (method, path, body) and is answered with a JSON
// value or an ApiError.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quarn/desktop/shell/invoke.hpp"
#include "quarn/desktop/state.hpp"
#include "quarn/sandbox/api_error.hpp"
#include "quarn/sandbox/result.hpp"

namespace quarn::desktop {

using ApiResult = sandbox::Result<nlohmann::json, sandbox::ApiError>;

// The API path cut into segments: the text before the first "?", without the "/" characters at
// both ends, split at every "/" (empty segments kept). There is always at least one segment.
std::vector<std::string> split_path(std::string_view path);

// Answers one call. `body` is null when the call had none. Only POST "executions" waits (for the
// run); every other route answers at once.
asio::awaitable<ApiResult> api(std::shared_ptr<Desktop> state, std::string method, std::string path,
                               nlohmann::json body);

// The arguments of `api` as the page sends them.
struct ApiArgs {
  std::string method;
  std::string path;
  nlohmann::json body;  // null when absent
};

// Reads `method` and `path` (texts, required) and `body` (any value, optional) from the arguments
// object; the error is the shell's rejection text naming the argument.
sandbox::Result<ApiArgs, std::string> read_api_args(const nlohmann::json& args);

// The command dispatcher. Takes a call named exactly "api" (moving it out of `call`) into a new
// detached task on `executor` and returns true; leaves any other call alone and returns false.
bool dispatch_invoke(shell::InvokeCall& call, const asio::any_io_executor& executor);

// dispatch_invoke on the shared runtime: the shell's handler of all command calls.
bool dispatch_invoke(shell::InvokeCall& call);

}  // namespace quarn::desktop
