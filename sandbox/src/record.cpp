/*
 * Maps verdicts, statuses, phases, text and durations to fixed words, debug text and millisecond
 * counts. The enum lookups index a table by the enumerator's numeric value, so each table must
 * follow its enum's order. Quoted text is walked one UTF-8 unit at a time, and whatever
 * is_printable refuses is written as an escape. Durations are cut to whole milliseconds and
 * saturate instead of wrapping.
 */
#include "quarn/sandbox/record.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>
#include <limits>

#include "quarn/sandbox/utf8.hpp"

namespace quarn::sandbox {
namespace {

// Lined up with VERDICT_WORDS: a compile error or a runtime error still counts as a completed
// execution, and just the last two verdicts map to something else.
constexpr std::array<ExecutionStatus, 5> STATUS_OF_VERDICT = {
    ExecutionStatus::Completed, ExecutionStatus::Completed, ExecutionStatus::Completed, ExecutionStatus::TimedOut,
    ExecutionStatus::Failed};

constexpr std::array<std::string_view, 5> VERDICT_WORDS = {"completed", "compile_error", "runtime_error", "timed_out",
                                                           "system_error"};
constexpr std::array<std::string_view, 5> VERDICT_NAMES = {"Completed", "CompileError", "RuntimeError", "TimedOut",
                                                           "SystemError"};
constexpr std::array<std::string_view, 6> STATUS_WORDS = {"queued", "running", "completed",
                                                          "failed", "cancelled", "timed_out"};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Unicode's control, format, line and paragraph separator, private-use, surrogate and unassigned
// code points and every space separator but the blank.
constexpr CodePointRange UNPRINTABLE[] =
#include "unprintable_table.inc"
    ;

bool is_printable(long cp) {
  const auto c = static_cast<char32_t>(cp);
  // Finds the first range starting after the code point, so only the range before it can hold it.
  // The table must be sorted without overlaps: with ranges 10-20 and 30-40, 25 lands on the
  // second, and 25 > 20 makes it printable.
  auto after = std::upper_bound(std::begin(UNPRINTABLE), std::end(UNPRINTABLE), c,
                                [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after == std::begin(UNPRINTABLE) || c > std::prev(after)->last;
}

}  // namespace

ExecutionStatus status_for_verdict(Verdict verdict) noexcept {
  return STATUS_OF_VERDICT[static_cast<std::size_t>(verdict)];
}

std::string_view verdict_word(Verdict verdict) noexcept { return VERDICT_WORDS[static_cast<std::size_t>(verdict)]; }

std::string_view status_word(ExecutionStatus status) noexcept {
  return STATUS_WORDS[static_cast<std::size_t>(status)];
}

std::string verdict_debug_text(std::optional<Verdict> verdict) {
  if (!verdict) return "None";
  std::string text = "Some(";
  text += VERDICT_NAMES[static_cast<std::size_t>(*verdict)];
  text += ')';
  return text;
}

std::string_view phase_debug_text(Phase phase) noexcept { return phase == Phase::Compile ? "Compile" : "Run"; }

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = utf8_unit(text, pos);
    const long cp = unit.code_point;
    const std::string_view bytes = text.substr(pos, unit.length);
    // Advance before the switch, because its cases jump to the next round with continue.
    pos += unit.length;
    switch (cp) {
      // A code point of -1 is written as U+FFFD, so the unit's raw bytes stay out of the result.
      case -1: out += "\xEF\xBF\xBD"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_printable(cp)) {
      out += bytes;
    } else {
      char escape[16];
      // The longest code point, 10ffff, makes ten characters plus the terminator, which fits the
      // 16 bytes.
      std::snprintf(escape, sizeof escape, "\\u{%lx}", cp);
      out += escape;
    }
  }
  out.push_back('"');
  return out;
}

std::string optional_text_debug_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + debug_quoted(*text) + ")";
}

std::uint32_t whole_millis(std::uint64_t seconds, std::uint32_t nanoseconds) noexcept {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  // Any seconds count beyond max / 1000 saturates; checking first keeps the product from overflowing.
  if (seconds > max / 1000) return static_cast<std::uint32_t>(max);
  // 4294967 s passes the check above, yet with 296 ms it makes 4294967296, one over the limit,
  // hence the second clamp.
  std::uint64_t millis = seconds * 1000 + nanoseconds / 1000000;
  return static_cast<std::uint32_t>(millis > max ? max : millis);
}

std::uint32_t whole_millis(std::chrono::nanoseconds duration) noexcept {
  const auto count = duration.count();
  if (count <= 0) return 0;
  const auto total = static_cast<std::uint64_t>(count);
  return whole_millis(total / 1000000000, static_cast<std::uint32_t>(total % 1000000000));
}

// Anything over 2147483647 ms (about 24.8 days) stays at that value instead of turning negative in
// the signed result.
std::int32_t record_duration_ms(std::uint32_t outcome_duration_ms) noexcept {
  constexpr std::uint32_t max = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(outcome_duration_ms > max ? max : outcome_duration_ms);
}

}  // namespace quarn::sandbox
