#pragma once
// The process's logger: one line per event on a stream (standard output in the application), filtered
// by comma-separated directives ("info", "quarn_sandbox::phases=debug,warn"). Installed as the
// sandbox log facade's sink, so every event of the program goes through it.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/sandbox/log.hpp"

namespace quarn::desktop {

inline constexpr const char* LOG_FILTER_VARIABLE = "QUARN_LOG";

class LogFilter {
 public:
  struct Directive {
    std::optional<std::string> target;  // none: the level for every target without its own directive
    sandbox::log::LevelFilter level;
  };

  // Strict: every comma-separated directive must be `level`, `target` or `target=level` (levels:
  // off, error, warn, info, debug, trace, any case; a bare target enables everything under it).
  // Empty text gives a filter without directives, which lets nothing through.
  static std::optional<LogFilter> parse(std::string_view text);

  // The filter for the variable's raw value: "info" when it is unset, not UTF-8 or does not parse.
  static LogFilter from_variable(const char* raw);

  // A directive's target covers itself and the module paths below it ("a" covers "a::b", not "ab");
  // the longest covering target decides, and a later directive for the same target wins.
  bool enabled(sandbox::log::Level level, std::string_view target) const;
  sandbox::log::LevelFilter max_level() const;

 private:
  std::vector<Directive> directives_;
};

// Colours unless NO_COLOR holds a non-empty text (bytes that are not UTF-8 leave colours on). Pass
// getenv("NO_COLOR").
bool colours_for(const char* no_color);

// timestamp (UTC, microseconds, "Z"), the level right-aligned in five characters (coloured when
// asked), the target, ": ", the message and " name=value" per field; no line feed.
std::string format_log_line(const sandbox::log::Event& event, std::chrono::system_clock::time_point at,
                            bool colours);

class Logger final : public sandbox::log::Sink {
 public:
  // `out` must outlive the logger; each line is written whole and flushed.
  Logger(LogFilter filter, bool colours, std::ostream& out);

  bool enabled(sandbox::log::Level level, std::string_view target) const override;
  sandbox::log::LevelFilter max_level() const override;
  void write(const sandbox::log::Event& event) override;

 private:
  LogFilter filter_;
  bool colours_;
  std::mutex write_mutex_;  // keeps lines of different threads whole
  std::ostream& out_;
};

// Start-up: the logger from QUARN_LOG and NO_COLOR, on standard output, installed as the process's
// sink. The error text when a sink is installed already.
std::optional<std::string> install_logging();

}  // namespace quarn::desktop
