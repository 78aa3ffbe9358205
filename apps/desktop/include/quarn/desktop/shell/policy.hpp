#pragma once
// The window shell's decisions that need no GUI: which addresses the web view may show, which
// pages may call native code, and which built-in commands a window is granted.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::desktop::shell {

// The scheme of the application's pages and the scheme that carries command calls.
inline constexpr std::string_view PAGE_SCHEME = "quarn";
inline constexpr std::string_view IPC_SCHEME = "quarn-ipc";
inline constexpr std::string_view IPC_BASE = "quarn-ipc://localhost/";
// The script-message channel that command calls fall back to.
inline constexpr std::string_view IPC_MESSAGE_HANDLER = "quarnInvoke";

// Whether `uri` is a page of the application's own origin (quarn://localhost, any path).
bool is_app_page(std::string_view uri);

// Whether the web view may navigate a frame to `uri`: pages of the application's origin, and
// the blank and blob documents that inherit it. Everything else (other hosts, file:// from a
// dropped file, data:) is refused.
bool navigation_allowed(std::string_view uri);

// Whether a command call may be dispatched: it must come from a page of the application's origin
// (`origin` is the call's Origin header when it has one, `page_uri` the web view's address).
bool invoke_allowed(std::optional<std::string_view> origin, std::string_view page_uri);

// The command name of a call address on the IPC scheme ("quarn-ipc://localhost/<name>"),
// percent-decoded; nothing when the address is not one.
std::optional<std::string> ipc_command(std::string_view uri);

// The call id of a call address: the value of its query's "call" parameter, taken as it stands
// (ids need no escaping); nothing when there is none.
std::optional<std::string> ipc_call_id(std::string_view uri);

// A built-in command: "plugin:<module>|<command>".
struct BuiltinCommand {
  std::string module;
  std::string command;
};
std::optional<BuiltinCommand> parse_builtin(std::string_view name);

// Glob match of a window label against a grant's window pattern ("*" any run, "?" one byte).
bool glob_match(std::string_view pattern, std::string_view text);

// One granted built-in command.
struct Grant {
  std::string_view module;
  std::string_view command;
  std::string_view window_pattern;
};

// The built-in modules the shell knows.
bool is_builtin_module(std::string_view module);

// Nothing when the window `label` may run the built-in command, else the refusal text.
std::optional<std::string> refuse_builtin(std::span<const Grant> grants, std::string_view label,
                                          const BuiltinCommand& command);

}  // namespace quarn::desktop::shell
