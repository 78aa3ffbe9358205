/*
 * Table-driven checks of the shell's policy functions: which addresses the view may load, which
 * calls are accepted and how their address is read, and which built-in commands a window may use.
 * Tables pair an input with the answer expected for it, and the loops print the input when the two
 * differ, so a failing row can be told from its message. The functions are given plain text and
 * values and no window is opened, so the rows do not depend on their order.
 */
#include "quarn/desktop/shell/policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn/desktop/shell/context.hpp"

namespace quarn::desktop::shell {
namespace {

TEST(ShellNavigation, OnlyTheApplicationOriginAndWhatInheritsIt) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"quarn://localhost", true},
      {"quarn://localhost/", true},
      {"quarn://localhost/index.html", true},
      {"quarn://localhost/static?x=1", true},
      {"quarn://localhost#top", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"blob:quarn://localhost/8d6b6a0c-1f0e-4b7a-9a51-2f1e0b0c7a11", true},
      {"quarn://localhost.example/index.html", false},
      {"quarn://localhost:8080/index.html", false},
      {"quarn://other/index.html", false},
      {"quarn-ipc://localhost/api", false},
      {"http://127.0.0.1:47613/", false},
      {"https://quarn.dev/", false},
      {"file:///home/user/dropped.py", false},
      {"data:text/html,<p>hi</p>", false},
      {"javascript:alert(1)", false},
      {"blob:https://example.com/1", false},
      {"about:config", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
}

// Both sides have to agree: the page must belong to the origin, and an origin sent with the call
// must match it too. Without a sent origin the page alone decides. "about:blank" may be loaded by
// the view, yet it may not make calls.
TEST(ShellInvoke, AcceptedOnlyFromThePagesOfTheOrigin) {
  struct Case {
    // nullopt stands for a call that carries no origin; the text "null" is an origin that was
    // sent, and it is refused.
    std::optional<std::string_view> origin;
    const char* page;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"quarn://localhost", "quarn://localhost/index.html", true},
      {std::nullopt, "quarn://localhost/index.html", true},
      {"quarn://localhost", "https://example.com/", false},  // the view left the origin
      {"https://example.com", "quarn://localhost/index.html", false},
      {"null", "quarn://localhost/index.html", false},  // opaque origin of a sandboxed frame
      {"quarn://localhost.example", "quarn://localhost/", false},
      {std::nullopt, "", false},
      {std::nullopt, "about:blank", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke_allowed(c.origin, c.page), c.allowed) << (c.origin ? *c.origin : "<none>") << " " << c.page;
}

// The command is the path after the host, with query and fragment cut off and percent escapes
// decoded: "%3A" becomes ":" and "%7C" becomes "|". An empty path, another scheme or another host
// gives no command at all.
TEST(ShellInvoke, CommandNameFromTheCallAddress) {
  struct Case {
    const char* uri;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases = {
      {"quarn-ipc://localhost/api", "api"},
      {"quarn-ipc://localhost/plugin%3Awindow%7Ctitle", "plugin:window|title"},
      {"quarn-ipc://localhost/api?x=1", "api"},
      {"quarn-ipc://localhost/api#frag", "api"},
      {"quarn-ipc://localhost/a%2", "a%2"},  // an unfinished escape stays as it is
      {"quarn-ipc://localhost/%zz", "%zz"},
      {"quarn-ipc://localhost/", std::nullopt},
      {"quarn-ipc://localhost", std::nullopt},
      {"quarn://localhost/api", std::nullopt},
      {"quarn-ipc://elsewhere/api", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_command(c.uri), c.command) << c.uri;
}

// The parameter name has to match whole, so "recall=ab12" is no id, and the fragment is not
// searched. An empty value is still an id, the empty text, which differs from nullopt for a
// missing one.
TEST(ShellInvoke, CallIdFromTheCallAddress) {
  struct Case {
    const char* uri;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"quarn-ipc://localhost/api?call=ab12-7", "ab12-7"},
      {"quarn-ipc://localhost/api?x=1&call=ab12-7", "ab12-7"},
      {"quarn-ipc://localhost/api?call=ab12-7&x=1", "ab12-7"},
      {"quarn-ipc://localhost/api?call=ab12-7#call=other", "ab12-7"},
      {"quarn-ipc://localhost/api?call=", ""},
      {"quarn-ipc://localhost/api?recall=ab12", std::nullopt},
      {"quarn-ipc://localhost/api", std::nullopt},
      {"quarn-ipc://localhost/api#call=ab12", std::nullopt},
      {"quarn://localhost/api?call=ab12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_call_id(c.uri), c.id) << c.uri;
}

TEST(ShellBuiltin, NamesSplitIntoModuleAndCommand) {
  auto title = parse_builtin("plugin:window|title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->module, "window");
  EXPECT_EQ(title->command, "title");
  // The split is at the first bar, so further bars stay in the command.
  auto nested = parse_builtin("plugin:a|b|c");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->module, "a");
  EXPECT_EQ(nested->command, "b|c");
  // Both halves must be non-empty and the prefix is case-sensitive; plain "api" is no built-in
  // name.
  for (const char* name : {"api", "plugin:", "plugin:window", "plugin:|title", "plugin:window|", "Plugin:window|title"})
    EXPECT_FALSE(parse_builtin(name)) << name;
}

// The pattern has to cover the whole text: "m*n" takes "main" but not "mains". "*" may stand for
// nothing, as in "mn", while "?" needs exactly one character, so "m?in" refuses "min". "*a*a*"
// needs two letters a, which "banana" has and "ban" has not.
TEST(ShellBuiltin, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "mai", false},  {"main", "Main", false},
      {"*", "", true},          {"*", "anything", true},  {"m*", "main", true},    {"*n", "main", true},
      {"m*n", "mn", true},      {"m*n", "main", true},    {"m*n", "mains", false}, {"m?in", "main", true},
      {"m?in", "min", false},   {"*a*a*", "banana", true}, {"*a*a*", "ban", false}, {"", "", true},
      {"", "main", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(ShellBuiltin, TheMainWindowGetsOnlyTheQueriesAndTheMaximizeToggle) {
  const auto grants = default_grants();
  // Every read-only query of the window and its web view, and the one toggle.
  const std::vector<BuiltinCommand> allowed = {
      {"window", "title"},           {"window", "inner_size"},        {"window", "outer_size"},
      {"window", "inner_position"},  {"window", "outer_position"},    {"window", "is_maximized"},
      {"window", "is_fullscreen"},   {"window", "is_minimized"},      {"window", "is_focused"},
      {"window", "is_visible"},      {"window", "current_monitor"},   {"window", "primary_monitor"},
      {"window", "available_monitors"}, {"window", "theme"},          {"window", "scale_factor"},
      {"window", "toggle_maximize"}, {"webview", "get_all_webviews"}, {"webview", "webview_position"},
      {"webview", "webview_size"},
  };
  for (const auto& c : allowed) {
    EXPECT_EQ(refuse_builtin(grants, "main", c), std::nullopt) << c.module << "." << c.command;
    // The grants name the window "main" and no other.
    EXPECT_EQ(refuse_builtin(grants, "second", c),
              c.module + "." + c.command + " is not allowed in the window \"second\"");
  }
  // The loop above shows that the listed commands are granted; equal sizes then show that no
  // further grant exists. A new grant therefore needs its row in the list, or this fails.
  EXPECT_EQ(grants.size(), allowed.size());
  // Commands that change the window, modules without a grant, and near misses: "Title" and the
  // name with a trailing blank show that names are compared exactly.
  const std::vector<BuiltinCommand> refused = {
      {"window", "close"},       {"window", "set_title"}, {"window", "set_size"},   {"window", "destroy"},
      {"window", "maximize"},    {"window", "set_fullscreen"}, {"window", "set_focus"},
      {"webview", "internal_toggle_devtools"},             {"webview", "set_webview_size"},
      {"app", "version"},        {"event", "listen"},     {"path", "resolve_directory"},
      {"menu", "new"},           {"tray", "new"},         {"image", "new"},         {"resources", "close"},
      {"window", "Title"},       {"webview", "get_all_webviews "},
  };
  for (const auto& c : refused)
    EXPECT_EQ(refuse_builtin(grants, "main", c),
              c.module + "." + c.command + " is not allowed in the window \"main\"");
}

TEST(ShellBuiltin, KnownModules) {
  for (const char* m : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    EXPECT_TRUE(is_builtin_module(m)) << m;
  // Names are case-sensitive here too, and the empty name is no module.
  for (const char* m : {"shell", "fs", "http", "Window", "", "api"}) EXPECT_FALSE(is_builtin_module(m)) << m;
}

}  // namespace
}  // namespace quarn::desktop::shell
