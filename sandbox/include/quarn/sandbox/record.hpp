#pragma once
// The result values of one run: the verdict, the status that follows from it, the outcome handed over
// by the compile-and-run sequence and the stored execution record, plus the debug texts the log uses.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/sandbox/uuid.hpp"

namespace quarn::sandbox {

enum class Verdict : std::uint8_t { Completed, CompileError, RuntimeError, TimedOut, SystemError };

enum class ExecutionStatus : std::uint8_t { Queued, Running, Completed, Failed, Cancelled, TimedOut };

enum class Phase : std::uint8_t { Compile, Run };

// Completed, CompileError, RuntimeError -> Completed; TimedOut -> TimedOut; SystemError -> Failed.
ExecutionStatus status_for_verdict(Verdict verdict) noexcept;

// The JSON words: "completed", "compile_error", "runtime_error", "timed_out", "system_error" and
// "queued", "running", "completed", "failed", "cancelled", "timed_out".
std::string_view verdict_word(Verdict verdict) noexcept;
std::string_view status_word(ExecutionStatus status) noexcept;

// Debug texts of the log fields: "None" / "Some(TimedOut)"; "Compile" / "Run";
// "None" / "Some(\"text with \\\"escapes\\\"\")".
std::string verdict_debug_text(std::optional<Verdict> verdict);
std::string_view phase_debug_text(Phase phase) noexcept;
std::string optional_text_debug_text(const std::optional<std::string>& text);

// `text` in double quotes, with a backslash before " and \, \n \r \t \0 for those characters and
// \u{hex} for other non-printable characters. Each maximal run of bytes that is not UTF-8 comes out
// as one U+FFFD, as lossy_utf8 writes it.
std::string debug_quoted(std::string_view text);

// Whole milliseconds of a duration (the sub-millisecond rest dropped), saturated at 4294967295.
std::uint32_t whole_millis(std::uint64_t seconds, std::uint32_t nanoseconds) noexcept;
std::uint32_t whole_millis(std::chrono::nanoseconds duration) noexcept;  // negative counts as 0

// The record's duration_ms: the outcome's, capped at 2147483647.
std::int32_t record_duration_ms(std::uint32_t outcome_duration_ms) noexcept;

// What the compile-and-run sequence (or a failure before it) hands over. duration_ms is whole_millis of
// the exact sum of the durations of the phases that ran. failure_reason is set exactly for SystemError.
struct RunOutcome {
  Verdict verdict = Verdict::SystemError;
  std::optional<std::string> compile_output;
  std::string stdout;
  std::string stderr;
  std::optional<std::int32_t> exit_code;
  bool output_truncated = false;
  std::uint32_t duration_ms = 0;
  std::optional<std::string> failure_reason;
  bool operator==(const RunOutcome&) const = default;
};

// The stored record of one run; a plain value, copied whole when stored.
struct Execution {
  Uuid id;
  std::string language;
  ExecutionStatus status = ExecutionStatus::Queued;
  std::optional<Verdict> verdict;
  std::optional<std::string> compile_output;
  std::optional<std::string> stdout;
  std::optional<std::string> stderr;
  std::optional<std::int32_t> exit_code;
  bool output_truncated = false;
  std::optional<std::int32_t> duration_ms;
  std::optional<std::string> failure_reason;
  std::string queued_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  bool operator==(const Execution&) const = default;
};

}  // namespace quarn::sandbox
