/*
 * Decides which addresses belong to the application, what a command address carries and which
 * built-in commands a window may run. Navigation and caller checks rest on one origin test. A
 * command address is taken apart by two readers, one for the name and one for the call id; a
 * built-in name is then split into module and command and held against the grants. The functions
 * keep no state: each result depends on the arguments and constants alone.
 */
#include "quarn/desktop/shell/policy.hpp"

#include <algorithm>
#include <array>

#include "quarn/desktop/embedded.hpp"
#include "quarn/sandbox/ascii.hpp"

namespace quarn::desktop::shell {

namespace {

// The origin itself, or the origin followed by a path, query or fragment (and not, say,
// "quarn://localhost.example" or "quarn://localhost:8080").
bool has_app_origin(std::string_view uri) {
  if (!uri.starts_with(APP_ORIGIN)) return false;
  std::string_view rest = uri.substr(APP_ORIGIN.size());
  // The empty test must come first, since rest[0] of an empty view is undefined.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// The size must equal the number of names: with a larger one the spare slots would be empty views,
// and is_builtin_module("") would turn true.
constexpr std::array<std::string_view, 9> BUILTIN_MODULES = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

}  // namespace

bool is_app_page(std::string_view uri) { return has_app_origin(uri); }

bool navigation_allowed(std::string_view uri) {
  if (has_app_origin(uri)) return true;
  // Compared whole, so "about:blank#x" is refused.
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return uri.starts_with("blob:") && has_app_origin(uri.substr(5));
}

// Both the origin and the page must pass. A request without an origin is judged by the page
// address alone; a given origin must be equal to APP_ORIGIN, so even a trailing slash refuses it.
bool invoke_allowed(std::optional<std::string_view> origin, std::string_view page_uri) {
  if (origin && *origin != APP_ORIGIN) return false;
  return has_app_origin(page_uri);
}

// Returns the decoded command name that follows IPC_BASE, or nullopt for another base or an empty
// name. "plugin%3Awindow%7Ctitle?call=ab-1" after the base gives "plugin:window|title".
std::optional<std::string> ipc_command(std::string_view uri) {
  if (!uri.starts_with(IPC_BASE)) return std::nullopt;
  std::string_view rest = uri.substr(IPC_BASE.size());
  // Cut before decoding, so an encoded "%3F" stays part of the name instead of starting a query.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // The bound makes sure two characters follow the percent sign. One without two hex digits
    // after it is kept as it stands: "50%" stays "50%".
    if (rest[i] == '%' && i + 2 < rest.size() && sandbox::hex_digit_value(rest[i + 1]) >= 0 &&
        sandbox::hex_digit_value(rest[i + 2]) >= 0) {
      // "%7C" gives 7 * 16 + 12 = 124, the character "|". The two digits are skipped here and the
      // percent sign by the loop's own step.
      name += static_cast<char>(sandbox::hex_digit_value(rest[i + 1]) * 16 + sandbox::hex_digit_value(rest[i + 2]));
      i += 2;
    } else {
      name += rest[i];
    }
  }
  return name;
}

// Returns the value of the first "call=" parameter as written, without percent-decoding. "?call="
// gives an empty string, not nullopt.
std::optional<std::string> ipc_call_id(std::string_view uri) {
  if (!uri.starts_with(IPC_BASE)) return std::nullopt;
  // The fragment goes first, so a "?" behind "#" is not taken for the start of the query.
  uri = uri.substr(0, uri.find('#'));
  const auto q = uri.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = uri.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("call=")) return std::string(pair.substr(5));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Splits at the first bar: "plugin:window|title" gives "window" and "title", "plugin:a|b|c" gives
// "a" and "b|c". The module is not checked against BUILTIN_MODULES here.
std::optional<BuiltinCommand> parse_builtin(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  // Refuses a missing bar, an empty module (bar at 0) and an empty command (bar at the end).
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return BuiltinCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// Compares byte by byte and needs the whole text to match. With "m*n" and "main", the star is
// noted at text position 1; "n" fails against "a" and "i", each time moving `mark` on by one, then
// matches at position 3.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Retries from just behind the star, letting it take one character more. A later star
      // replaces the noted one, so there is no recursion.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end of the pattern match nothing; anything else left over means the text was
  // too short.
  return p == pattern.size();
}

bool is_builtin_module(std::string_view module) {
  return std::find(BUILTIN_MODULES.begin(), BUILTIN_MODULES.end(), module) != BUILTIN_MODULES.end();
}

// Returns the refusal text, or nullopt when a grant allows the call, so a set value means no. One
// grant must fit module, command and window label together; an empty list of grants refuses
// everything.
std::optional<std::string> refuse_builtin(std::span<const Grant> grants, std::string_view label,
                                          const BuiltinCommand& command) {
  for (const auto& grant : grants)
    if (grant.module == command.module && grant.command == command.command &&
        glob_match(grant.window_pattern, label))
      return std::nullopt;
  return command.module + "." + command.command + " is not allowed in the window \"" +
         std::string(label) + "\"";
}

}  // namespace quarn::desktop::shell
