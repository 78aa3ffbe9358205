/*
 * Works out the folder for the page's stored data from the environment, with the password database
 * as the last source for the home folder. web_data_dir makes the choice from plain values, and
 * web_data_dir_from_env feeds it the real ones. Nothing here creates the folder.
 */
#include "quarn/desktop/datadir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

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

// An unset, empty or relative value counts as absent, so XDG_DATA_HOME=data with HOME=/home/u
// gives /home/u/.local/share/ followed by APP_IDENTIFIER.
std::optional<std::filesystem::path> web_data_dir(std::optional<std::string_view> xdg_data_home,
                                                  std::optional<std::string_view> home,
                                                  std::optional<std::string_view> account_home) {
  if (auto base = absolute_folder(xdg_data_home)) return *base / APP_IDENTIFIER;
  auto h = absolute_folder(home);
  if (!h) h = absolute_folder(account_home);
  if (h) return *h / ".local" / "share" / APP_IDENTIFIER;
  return std::nullopt;
}

std::optional<std::string> account_home_dir() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit; the ERANGE loop below doubles whichever size
  // proves too small.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  // pw_dir points into buffer, so the text is copied out before buffer is freed.
  return std::string(found->pw_dir);
}

std::optional<std::filesystem::path> web_data_dir_from_env() {
  const auto account = account_home_dir();
  return web_data_dir(env("XDG_DATA_HOME"), env("HOME"),
                      account ? std::optional<std::string_view>(*account) : std::nullopt);
}

}  // namespace quarn::desktop
