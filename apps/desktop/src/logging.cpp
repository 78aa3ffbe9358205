/*
 * Decides which log events are wanted and writes events as single lines. A LogFilter is parsed
 * from text such as "info,quarn=debug", and a Logger answers enabled and max_level from it.
 * Logger::write does not consult the filter, so that question is for the caller to ask beforehand.
 * install_logging builds the Logger from the environment and hands it to the sandbox log as its
 * sink.
 */
#include "quarn/desktop/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "quarn/sandbox/utf8.hpp"

namespace quarn::desktop {
namespace {

using sandbox::log::Level;
using sandbox::log::LevelFilter;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<LevelFilter> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, LevelFilter> LEVELS[] = {
      {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace}};
  auto word = lower(text);
  for (auto [name, level] : LEVELS) {
    if (word == name) return level;
  }
  return std::nullopt;
}

// Module paths: identifier characters separated by "::"; hyphens and dots appear in library names.
bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char may hold
    // for non-ASCII bytes.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') continue;
    // Takes "::" only with something on both sides: "a::b" passes, while "a:b", "::a" and "a::" do
    // not.
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':' && i > 0 && i + 2 < text.size()) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// "quarn" covers "quarn" and "quarn::desktop", but not "quarnish".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Shorter words are padded to five characters so that the targets line up.
std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

}  // namespace

// Empty pieces are skipped, but one bad piece rejects the whole text. Empty text gives a filter
// without directives, which enables nothing.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (piece.empty()) continue;
    auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      // Level names are tried first, so a bare "debug" sets the general level, while a bare
      // "quarn" sets that target to trace.
      if (auto level = parse_level(piece)) {
        filter.directives_.push_back({std::nullopt, *level});
      } else if (is_target(piece)) {
        filter.directives_.push_back({std::string(piece), LevelFilter::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    auto target = piece.substr(0, equals);
    auto level = parse_level(piece.substr(equals + 1));
    if (!is_target(target) || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

LogFilter LogFilter::from_variable(const char* raw) {
  if (raw != nullptr && sandbox::is_valid_utf8(raw)) {
    if (auto parsed = parse(raw)) return std::move(*parsed);
  }
  // Reached when the variable is unset, not UTF-8 or malformed. "info" is a level name, so this
  // parse yields a filter.
  return *parse("info");
}

// The longest covering target wins, a directive without a target counts only while no target
// matches, and between equals the later one wins. With "info,quarn=warn,quarn::desktop=debug", an
// event from quarn::desktop::shell is judged by debug, one from quarn::sandbox by warn, and one
// from glib by info.
bool LogFilter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (directive.target) {
      if (!covers(*directive.target, target)) continue;
      if (best != nullptr && best->target && best->target->size() > directive.target->size()) continue;
    } else if (best != nullptr && best->target) {
      continue;
    }
    best = &directive;
  }
  return best != nullptr && sandbox::log::passes(level, best->level);
}

// An upper bound over all targets: "warn,quarn=debug" gives debug, although other targets stop at
// warn. It relies on LevelFilter values rising from Off with verbosity.
LevelFilter LogFilter::max_level() const {
  auto most = LevelFilter::Off;
  for (const auto& directive : directives_) most = std::max(most, directive.level);
  return most;
}

// A value that is not text (not UTF-8) counts as not set.
bool colours_for(const char* no_color) {
  return no_color == nullptr || *no_color == '\0' || !sandbox::is_valid_utf8(no_color);
}

std::string format_log_line(const sandbox::log::Event& event, std::chrono::system_clock::time_point at,
                            bool colours) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  long fraction = static_cast<long>(micros % 1000000);
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder: -1
  // microsecond becomes second -1 with fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);

  std::string line = stamp;
  line += ' ';
  auto word = level_word(event.level);
  if (colours) {
    // Only the word is coloured; the padding stays outside, so the text matches the plain line.
    auto start = word.find_first_not_of(' ');
    line.append(word.substr(0, start));
    line += level_colour(event.level);
    line.append(word.substr(start));
    line += "\x1b[0m";
  } else {
    line.append(word);
  }
  line += ' ';
  line.append(event.target);
  line += ": ";
  line.append(event.message);
  for (const auto& field : event.fields) {
    line += ' ';
    line.append(field.name);
    line += '=';
    line += field.value;
  }
  return line;
}

// The stream is held by reference and must outlive the logger.
Logger::Logger(LogFilter filter, bool colours, std::ostream& out)
    : filter_(std::move(filter)), colours_(colours), out_(out) {}

bool Logger::enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

LevelFilter Logger::max_level() const { return filter_.max_level(); }

void Logger::write(const sandbox::log::Event& event) {
  auto line = format_log_line(event, std::chrono::system_clock::now(), colours_);
  line += '\n';
  // The line is complete, newline included, before the lock is taken, so threads hold it only for
  // the output and their lines do not interleave.
  std::lock_guard lock(write_mutex_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  // main leaves through _Exit, which need not flush open streams, so no line may be left waiting
  // in a buffer.
  out_.flush();
}

// Returns the error text, or nothing on success; main ends the process on an error.
std::optional<std::string> install_logging() {
  auto logger = std::make_shared<Logger>(LogFilter::from_variable(std::getenv(LOG_FILTER_VARIABLE)),
                                         colours_for(std::getenv("NO_COLOR")), std::cout);
  if (!sandbox::log::install_sink(std::move(logger))) return std::string("a log sink is installed already");
  return std::nullopt;
}

}  // namespace quarn::desktop
