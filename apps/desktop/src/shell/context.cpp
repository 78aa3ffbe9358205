/*
 * Assembles the fixed description of the application that the shell starts from: one window, the
 * package details, the grants for built-in commands, the icon, the assets and the page script. The
 * version is written once, as text in the configuration, and parsed into numbers for the package,
 * so the two cannot drift apart. The parser wants three numbers, with optional pre-release and
 * build parts.
 */
#include "quarn/desktop/shell/context.hpp"

#include <array>
#include <charconv>

#include "quarn/desktop/shell/icon.hpp"

#ifndef QUARN_AUTHORS
// Used only when the build does not define the authors itself.
#define QUARN_AUTHORS "Quarn Desktop developers"
#endif

namespace quarn::desktop::shell {

namespace {

// The read-only queries of the window and its web view, and the one toggle of the window.
constexpr std::array<Grant, 19> GRANTS = {{
    {"window", "title", "main"},
    {"window", "inner_size", "main"},
    {"window", "outer_size", "main"},
    {"window", "inner_position", "main"},
    {"window", "outer_position", "main"},
    {"window", "is_maximized", "main"},
    {"window", "is_fullscreen", "main"},
    {"window", "is_minimized", "main"},
    {"window", "is_focused", "main"},
    {"window", "is_visible", "main"},
    {"window", "current_monitor", "main"},
    {"window", "primary_monitor", "main"},
    {"window", "available_monitors", "main"},
    {"window", "theme", "main"},
    {"window", "scale_factor", "main"},
    {"window", "toggle_maximize", "main"},
    {"webview", "get_all_webviews", "main"},
    {"webview", "webview_position", "main"},
    {"webview", "webview_size", "main"},
}};

// Accepts a complete decimal number without leading zeros: "0" and "12" pass, while "", "012",
// "1x" and a value too large for 64 bits give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use, so "1x" is caught only
  // by comparing the end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks for dot-separated, non-empty parts of ASCII letters, digits and hyphens. "rc.1" passes;
// "rc..1" and "rc." fail on their empty part.
bool identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// Cuts the text from its end. "1.2.3-rc.1+build-7" first loses "build-7", then "rc.1", and leaves
// "1.2.3" for the numbers. The build part has to go first: in "1.2.3+build-7" the hyphen would
// otherwise be taken for the start of a pre-release.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, first));
  auto minor = number(text.substr(first + 1, second - first - 1));
  auto patch = number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::span<const Grant> default_grants() { return GRANTS; }

AppContext generate_app_context(EmbeddedAssetTable assets) {
  WindowSettings main;
  // Equals the third field of the entries in GRANTS. Calls::dispatch passes both the label and the
  // grants to refuse_builtin, so change them together.
  main.label = "main";
  main.url = "index.html";
  main.title = "Quarn";
  main.width = 1280;
  main.height = 820;
  main.min_width = 900;
  main.min_height = 600;

  Config config;
  config.product_name = "Quarn";
  // Must stay a text that parse_semantic_version accepts, since value() below throws on nullopt.
  // "0.1.1" gives major 0, minor 1 and patch 1.
  config.version = "0.1.1";
  config.identifier = "dev.pelk.quarn";
  config.frontend_dist = "dist";
  // Builder::build refuses an empty list and opens the first entry.
  config.windows = {main};
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  // Filled before the return, because config is moved into the context there.
  PackageInfo package;
  package.name = "Quarn";
  package.version = parse_semantic_version(config.version).value();
  package.authors = QUARN_AUTHORS;
  package.description =
      "Quarn Desktop: the Quarn IDE in a window, running code with the toolchains on this computer";
  package.package_name = "quarn-desktop";

  return AppContext{
      .config = std::move(config),
      .package = std::move(package),
      .app_icon = std::nullopt,
      .default_window_icon = {WINDOW_ICON_RGBA, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE},
      .assets = assets,
      .permissions = {GRANTS.begin(), GRANTS.end()},
      .page_scripts = {PAGE_API_SCRIPT},
  };
}

AppContext context_thread_closure(EmbeddedAssetTable assets) { return generate_app_context(assets); }

}  // namespace quarn::desktop::shell
