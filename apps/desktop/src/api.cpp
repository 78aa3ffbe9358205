/*
 * Answers the page's command calls with the routes that run on this computer. dispatch_invoke
 * moves a matching call into a detached task, and that task looks up the shared Desktop state,
 * reads the arguments, awaits the router and settles the page's promise through the call's
 * responder. The router compares the method and the cut path with a fixed list of patterns; what
 * matches none becomes an error built from the first segment.
 */
#include "quarn/desktop/api.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "quarn/desktop/forms.hpp"
#include "quarn/desktop/pipeline.hpp"
#include "quarn/sandbox/runtime.hpp"
#include "quarn/sandbox/uuid.hpp"

namespace quarn::desktop {

namespace {

using sandbox::ApiError;
using sandbox::Err;

constexpr std::string_view kCommand = "api";

ApiResult github_status() { return repository_link_status_json(); }

ApiResult list_languages() { return language_list_json(); }

ApiResult current_user() { return ApiError::unauthorized("accounts are a web feature"); }

ApiResult cancel_execution() {
  return ApiError::conflict("runs on this computer cannot be cancelled; they stop at the time limit");
}

// The id is parsed before the lookup, so malformed text is an invalid request, while a well-formed
// id that was never stored, or was dropped beyond MAX_EXECUTIONS, is not found.
ApiResult get_execution(const Desktop& state, std::string_view id_text) {
  const auto id = sandbox::Uuid::parse(id_text);
  if (!id) return ApiError::invalid_request("invalid execution id");
  if (auto found = state.find_execution_json(*id)) return std::move(*found);
  return ApiError::not_found("execution not found");
}

// Holds its own share of the state, because create_execution keeps a plain reference to it while
// the run is awaited.
asio::awaitable<ApiResult> run_execution(std::shared_ptr<Desktop> state, nlohmann::json body) {
  auto made = co_await create_execution(*state, std::move(body));
  if (!made) co_return std::move(made).error();
  co_return serialize_execution(made.value());
}

// The body of one command task: read the arguments, route, answer.
asio::awaitable<void> answer_call(shell::InvokeCall call) {
  // A call without a registry and a registry without a Desktop end in the same rejection.
  auto state = call.states != nullptr ? call.states->get<Desktop>() : nullptr;
  if (!state) {
    call.responder.reject(shell::state_missing_message(kCommand, "state"));
    co_return;
  }
  auto args = read_api_args(call.args);
  if (!args) {
    call.responder.reject(args.error());
    co_return;
  }
  ApiArgs a = std::move(args).value();
  std::optional<ApiResult> result;
  // Only std::exception is caught here. Anything else leaves the coroutine for the handler in
  // dispatch_invoke, and the responder, destroyed unanswered, rejects the promise.
  try {
    result.emplace(co_await api(std::move(state), std::move(a.method), std::move(a.path), std::move(a.body)));
  } catch (const std::exception& e) {
    // Ordinary use cannot get here; end this task alone and leave a trace.
    std::fprintf(stderr, "api task failed: %s\n", e.what());
    call.responder.reject(std::string("the api command failed: ") + e.what());
    co_return;
  }
  // Tests the result inside the optional, not whether the optional is filled. Route errors reject
  // with an object, the earlier failures with plain text.
  if (*result) {
    call.responder.resolve(std::move(*result).value());
  } else {
    call.responder.reject(api_error_json(result->error()));
  }
}

}  // namespace

std::vector<std::string> split_path(std::string_view path) {
  // Cut before the slashes are trimmed: "languages/?a=1" becomes "languages/" and then
  // "languages"; in the other order an empty second segment would remain.
  if (const auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> segments;
  // The last piece is added before the loop ends, so "" and "/" give one empty segment and "a//b"
  // gives "a", "", "b".
  for (;;) {
    const auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

asio::awaitable<ApiResult> api(std::shared_ptr<Desktop> state, std::string method, std::string path,
                               nlohmann::json body) {
  const std::vector<std::string> seg = split_path(path);
  // Method and segments compare case-sensitively and the counts must agree: GET "executions/" is
  // cut to one segment, misses the two-segment pattern and falls through to the last line.
  const auto is = [&](std::string_view m, std::initializer_list<std::string_view> pattern) {
    if (method != m || seg.size() != pattern.size()) return false;
    std::size_t i = 0;
    for (std::string_view p : pattern) {
      if (!p.empty() && seg[i] != p) return false;  // an empty pattern segment matches any segment
      ++i;
    }
    return true;
  };
  if (is("GET", {"github"})) co_return github_status();
  if (is("GET", {"languages"})) co_return list_languages();
  if (is("GET", {"me"})) co_return current_user();
  if (is("GET", {"executions", ""})) co_return get_execution(*state, seg[1]);
  if (is("POST", {"executions"})) co_return co_await run_execution(std::move(state), std::move(body));
  // The id is not looked at, so unknown and malformed ids get this conflict too.
  if (is("POST", {"executions", "", "cancel"})) co_return cancel_execution();
  co_return sandbox::web_feature_error(seg.front());
}

sandbox::Result<ApiArgs, std::string> read_api_args(const nlohmann::json& args) {
  const auto text = [&](const char* key) -> const std::string* {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  const std::string* method = text("method");
  if (method == nullptr) return Err{shell::invalid_argument_message(kCommand, "method", "a string")};
  const std::string* path = text("path");
  if (path == nullptr) return Err{shell::invalid_argument_message(kCommand, "path", "a string")};
  // An absent body and an explicit null come out the same. The lookup below needs an object, which
  // the checks above have already ensured.
  nlohmann::json body = nullptr;
  if (const auto it = args.find("body"); it != args.end()) body = *it;
  return ApiArgs{*method, *path, std::move(body)};
}

bool dispatch_invoke(shell::InvokeCall& call, const asio::any_io_executor& executor) {
  if (call.command != kCommand) return false;
  // Receives what escapes the task, which by then can only be logged.
  asio::co_spawn(executor, answer_call(std::move(call)), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "api task failed: %s\n", x.what());
    } catch (...) {
      std::fprintf(stderr, "api task failed\n");
    }
  });
  return true;
}

bool dispatch_invoke(shell::InvokeCall& call) {
  return dispatch_invoke(call, sandbox::runtime().executor());
}

}  // namespace quarn::desktop
