#pragma once
// The fixed table of the languages this program can run. Everything that differs between languages is
// data in one row; the rest of the program treats every row alike.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::sandbox {

struct ExecutionRequest;  // request.hpp

// Limits of one phase. Only time_limit_secs, output_limit_bytes and (in the run phase, for the exit-code
// time-out rule) cpu_time_limit_secs are acted on; the others are carried as data.
struct Limits {
  std::uint64_t cpu_time_limit_secs;
  std::uint64_t time_limit_secs;
  std::uint64_t memory_bytes;
  std::uint64_t address_space_bytes;
  std::uint64_t max_processes;
  std::uint64_t output_limit_bytes;
  std::uint64_t file_size_bytes;
  std::uint64_t open_files;
  constexpr bool operator==(const Limits&) const = default;
};

inline constexpr Limits SCRIPT_LIMITS{5, 10, 268435456, 1073741824, 32, 1048576, 16777216, 64};
inline constexpr Limits NODE_LIMITS{5, 10, 268435456, 17179869184, 32, 1048576, 16777216, 64};
inline constexpr Limits BUILD_LIMITS{30, 60, 1073741824, 4294967296, 256, 1048576, 67108864, 256};
inline constexpr Limits JVM_LIMITS{10, 20, 536870912, 6442450944, 64, 1048576, 16777216, 128};
inline constexpr Limits KOTLIN_BUILD_LIMITS{60, 90, 1610612736, 8589934592, 128, 1048576, 67108864, 256};
inline constexpr Limits RUNTIME_LIMITS{10, 20, 536870912, 4294967296, 256, 1048576, 134217728, 256};
inline constexpr Limits DATABASE_LIMITS{20, 40, 805306368, 8589934592, 128, 1048576, 268435456, 512};

// One extra environment variable of both phases. A value beginning with "/work" names a place in the
// job directory.
struct EnvPair {
  std::string_view name;
  std::string_view value;
};

// A configuration file for a language server's workspace.
struct ConfigFile {
  std::string_view name;
  std::string_view contents;
};

// The editor's language server for a row. Only name and options are read (the language list).
struct LanguageServer {
  std::string_view name;
  std::span<const std::string_view> command;
  std::string_view program;
  std::span<const ConfigFile> config_files;
  std::string_view options;  // JSON text, passed on unparsed
  std::uint64_t memory_bytes;
};

// One catalogue row. All texts are constant data that lives as long as the program.
// In command templates, "{entry}" and "{stem}" are placeholders for the entry file and its stem.
struct Language {
  std::string_view id;
  std::string_view name;
  std::string_view version;
  std::string_view extension;  // without the dot
  std::string_view editor_mode;
  std::string_view entry_file;
  std::span<const std::string_view> run_command;
  std::string_view toolchain;  // looked up on PATH, or a path when it holds "/"
  std::string_view image;
  std::span<const EnvPair> env;
  std::optional<std::span<const std::string_view>> compile_command;  // none: no compile phase
  std::string_view sample;
  Limits compile_limits;
  Limits run_limits;
  std::optional<LanguageServer> language_server;
  bool enabled;
};

inline constexpr std::size_t LANGUAGE_COUNT = 29;

// The rows in catalogue order (the order of the language list).
extern const std::array<Language, LANGUAGE_COUNT> LANGUAGES;

// The row whose id equals `id` byte for byte, or null. Does not look at `enabled`.
const Language* find_language(std::string_view id) noexcept;

// The request's entry when it has one (unchanged), else the entry_file of its language, else "".
std::string entry_file_for(const ExecutionRequest& request);

}  // namespace quarn::sandbox
