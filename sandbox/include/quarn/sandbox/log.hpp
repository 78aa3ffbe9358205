#pragma once
// The logging facade the sandbox writes through. The desktop installs one process-wide sink (its
// logger); until then nothing is written. Callers ask `enabled` before building costly fields.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::sandbox::log {

// Ordered from least to most verbose, so that "a filter lets through up to X" is a comparison.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The most verbose level a filter lets through; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) noexcept {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// One field of an event: its name and its value already in the text form the event gives it.
struct Field {
  std::string_view name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;  // module path of the code that logs, e.g. quarn_sandbox::job
  std::string_view message;
  std::vector<Field> fields;  // in the order the event declares them
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // The most verbose level enabled for any target: the facade's cheap first test.
  virtual LevelFilter max_level() const = 0;
  // Writes one event as one whole line; called from any thread.
  virtual void write(const Event& event) = 0;
};

// Installs the process-wide sink; false (and nothing changes) when one is installed already.
bool install_sink(std::shared_ptr<Sink> sink);

// Replaces the sink (null removes it) and returns the previous one. Tests capture lines with it.
std::shared_ptr<Sink> replace_sink(std::shared_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);

// Writes the event when the installed sink enables it.
void write(const Event& event);

// Field value forms shared by the events of this system.
std::string bool_text(bool value);
std::string optional_int_text(const std::optional<std::int32_t>& value);  // None / Some(0)

}  // namespace quarn::sandbox::log
