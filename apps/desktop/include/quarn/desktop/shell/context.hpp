#pragma once
// The application's built-in configuration, assembled once at start-up and handed to the shell.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/desktop/embedded.hpp"
#include "quarn/desktop/shell/policy.hpp"

namespace quarn::desktop::shell {

struct SemanticVersion {
  std::uint64_t major{};
  std::uint64_t minor{};
  std::uint64_t patch{};
  std::string pre;    // empty: no pre-release part
  std::string build;  // empty: no build metadata
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros; nothing otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowSettings {
  std::string label;
  bool create_at_startup{true};
  std::string url;  // relative to the application's origin
  std::string title;
  int width{};
  int height{};
  int min_width{};
  int min_height{};
  bool resizable{true};
  bool maximizable{true};
  bool minimizable{true};
  bool closable{true};
  bool decorations{true};
  bool visible{true};
  bool focus{true};
  bool fullscreen{false};
  bool maximized{false};
  bool center{false};       // false: the window manager places the window
  bool private_browsing{false};
  bool zoom_hotkeys{false};
  bool drag_drop_handling{true};  // the shell takes dropped files: they never navigate the view
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<WindowSettings> windows;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none
  bool freeze_prototype{false};
  bool page_api{true};  // the page-wide API object is injected
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight RGBA pixels, rows from top to bottom.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  int width{};
  int height{};
};

struct AppContext {
  Config config;
  PackageInfo package;
  std::optional<WindowIcon> app_icon;  // none
  WindowIcon default_window_icon;
  EmbeddedAssetTable assets;
  std::vector<Grant> permissions;       // built-in commands granted per window
  std::vector<std::string_view> page_scripts;  // injected before any script of a page
};

// The page-wide API object's script (members app, core, dpi, event, image, menu, mocks, path,
// tray, webview, webviewWindow and window; `core.invoke(name, args)` calls native commands).
extern const std::string_view PAGE_API_SCRIPT;
// The name under which the page finds that object.
inline constexpr std::string_view PAGE_API_GLOBAL = "__QUARN_SHELL__";

// The built-in commands the window "main" is granted: the read-only queries of the window and of
// its web view, and the maximize toggle. The application's own command `api` does not go
// through this table.
std::span<const Grant> default_grants();

AppContext generate_app_context(EmbeddedAssetTable assets);
// The body of the one-shot context thread.
AppContext context_thread_closure(EmbeddedAssetTable assets);

}  // namespace quarn::desktop::shell
