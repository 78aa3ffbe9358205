#pragma once
// Where the web view keeps its website data (browser storage) and its cache.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarn::desktop {

// The application identifier, which names the folder inside the per-user data folder.
inline constexpr std::string_view APP_IDENTIFIER = "dev.pelk.quarn";

// The per-user local data folder joined with APP_IDENTIFIER: `xdg_data_home` when it is an
// absolute path, else ".local/share" inside the home folder. The home folder is `home` when it is
// an absolute path, else (unset, empty or relative, which would move the storage with the
// working directory) `account_home`, the user's home folder in the account database. Nothing
// when no value gives an absolute folder, so the web engine keeps its own default place.
// Pure: the caller passes the values of XDG_DATA_HOME and HOME (nullopt when unset).
std::optional<std::filesystem::path> web_data_dir(std::optional<std::string_view> xdg_data_home,
                                                  std::optional<std::string_view> home,
                                                  std::optional<std::string_view> account_home);

// The home folder of the process's user in the account database; nothing when it has no entry.
std::optional<std::string> account_home_dir();

// web_data_dir over the process environment as it is now and the account database.
std::optional<std::filesystem::path> web_data_dir_from_env();

}  // namespace quarn::desktop
