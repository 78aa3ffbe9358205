#include "quarn/desktop/datadir.hpp"

#include <cstdlib>

namespace quarn::desktop {

namespace {

std::optional<std::filesystem::path> absolute_folder(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path p{std::string(*value)};
  // A relative folder would move with the working directory, and the page's storage with it.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

std::optional<std::filesystem::path> web_data_dir(std::optional<std::string_view> xdg_data_home,
                                                  std::optional<std::string_view> home) {
  if (auto base = absolute_folder(xdg_data_home)) return *base / APP_IDENTIFIER;
  if (auto h = absolute_folder(home)) return *h / ".local" / "share" / APP_IDENTIFIER;
  return std::nullopt;
}

std::optional<std::filesystem::path> web_data_dir_from_env() {
  return web_data_dir(env("XDG_DATA_HOME"), env("HOME"));
}

}  // namespace quarn::desktop
