/*
 * Runs a job as an optional compile phase followed by a run phase and condenses both into one
 * RunOutcome. Each phase expands its command, starts a child and hands it to run_process, which
 * enforces the time and output limits. The first child may be started ahead through
 * start_first_phase; run_phases then takes it from the FirstPhase instead of starting its own. A
 * phase that cannot be started ends the job as a SystemError, and a failed compile ends it before
 * the run.
 */
#include "quarn/sandbox/phases.hpp"

#include <algorithm>

#include "quarn/sandbox/local.hpp"
#include "quarn/sandbox/log.hpp"
#include "quarn/sandbox/runtime.hpp"

namespace quarn::sandbox {
namespace {

// Far beyond any catalogue limit, and small enough that adding it to the clock cannot overflow.
constexpr std::uint64_t LONGEST_TIME_LIMIT_SECS = 100ull * 365 * 24 * 3600;

// Does not report a failed start itself: the error travels inside the StartedChild until
// run_process returns it.
StartedChild start_phase(std::span<const std::string_view> command, const JobDir& job) {
  return start_child(local_command(expand_command(command, job.entry), job));
}

// run_phase with its child started already.
asio::awaitable<Result<PhaseOutput, std::error_code>> run_started_phase(StartedChild child, std::string_view stdin_bytes,
                                                                        const JobDir& job, Limits limits, Phase phase) {
  auto limit = std::chrono::seconds(std::min(limits.time_limit_secs, LONGEST_TIME_LIMIT_SECS));
  auto result = co_await run_process(std::move(child), stdin_bytes, limit, limits.output_limit_bytes);
  if (!result) co_return result;
  const auto& output = result.value();
  // The fields are built only when the debug level is on, since each one makes a string.
  if (log::enabled(log::Level::Debug, PHASES_LOG_TARGET)) {
    auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(output.duration).count());
    log::write({log::Level::Debug,
                PHASES_LOG_TARGET,
                "phase finished",
                {{"execution_id", job.id.hyphenated()},
                 {"phase", std::string(phase_debug_text(phase))},
                 {"exit", log::optional_int_text(output.exit_code)},
                 {"timed_out", log::bool_text(output.timed_out)},
                 {"truncated", log::bool_text(output.truncated)},
                 {"ms", std::to_string(ms)}}});
  }
  co_return result;
}

// The phase's child: the one started ahead when there is one, else started now.
StartedChild take_or_start(FirstPhase* first, std::span<const std::string_view> command, const JobDir& job) {
  if (first != nullptr && first->child) {
    StartedChild child = std::move(*first->child);
    // Moving the child out leaves the optional engaged, so it is emptied here; otherwise the run
    // phase, which gets the same pointer, would take the spent compile child.
    first->child.reset();
    return child;
  }
  return start_phase(command, job);
}

}  // namespace

asio::awaitable<Result<PhaseOutput, std::error_code>> run_phase(std::span<const std::string_view> command,
                                                                std::string_view stdin_bytes, const JobDir& job,
                                                                Limits limits, Phase phase) {
  co_return co_await run_started_phase(start_phase(command, job), stdin_bytes, job, limits, phase);
}

// Must pick the same command that run_phases asks for first, because take_or_start hands the child
// over without comparing commands. A child still held in first is killed and reaped by its
// destructor when emplace replaces it.
void start_first_phase(const JobDir& job, FirstPhase& first) {
  const Language& language = job.language;
  first.child.emplace(start_phase(language.compile_command ? *language.compile_command : language.run_command, job));
}

// The newline goes in only between two non-empty streams, so a lone stream is returned unchanged.
std::string combine_output(const PhaseOutput& output) {
  if (!output.stdout.empty() && !output.stderr.empty()) return output.stdout + "\n" + output.stderr;
  return output.stdout.empty() ? output.stderr : output.stdout;
}

RunOutcome system_error_outcome(std::string message, std::uint32_t duration_ms) {
  RunOutcome outcome;
  outcome.verdict = Verdict::SystemError;
  outcome.duration_ms = duration_ms;
  outcome.failure_reason = std::move(message);
  return outcome;
}

asio::awaitable<RunOutcome> run_phases(const JobDir& job, FirstPhase* first) {
  const Language& language = job.language;
  // Summed in nanoseconds and converted once per outcome, so fractions of a millisecond from the
  // two phases add up.
  std::chrono::nanoseconds total{0};
  std::optional<std::string> compile_output;

  if (language.compile_command) {
    auto compiled = co_await run_started_phase(take_or_start(first, *language.compile_command, job), {}, job,
                                               language.compile_limits, Phase::Compile);
    if (!compiled) co_return system_error_outcome("spawn compiler: " + os_error_text(compiled.error().value()),
                                                  whole_millis(total));
    const auto& output = compiled.value();
    total += output.duration;
    auto combined = combine_output(output);
    // The exit code is empty when a signal ended the compiler or its output went over the cap;
    // empty differs from 0, so both count as CompileError.
    if (output.timed_out || output.exit_code != 0) {
      RunOutcome outcome;
      outcome.verdict = output.timed_out ? Verdict::TimedOut : Verdict::CompileError;
      outcome.exit_code = output.timed_out ? std::nullopt : output.exit_code;
      outcome.compile_output = std::move(combined);
      outcome.output_truncated = output.truncated;
      outcome.duration_ms = whole_millis(total);
      co_return outcome;
    }
    // Kept for the final outcome, so output of a successful compile is still reported.
    compile_output = std::move(combined);
  }

  auto ran = co_await run_started_phase(take_or_start(first, language.run_command, job), job.stdin, job,
                                        language.run_limits, Phase::Run);
  if (!ran) co_return system_error_outcome("spawn program: " + os_error_text(ran.error().value()), whole_millis(total));
  auto& output = ran.value();
  total += output.duration;

  RunOutcome outcome;
  outcome.verdict = output.exit_code == 0 ? Verdict::Completed : Verdict::RuntimeError;
  const auto whole_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(output.duration).count());
  const bool killed_by_limit_code = output.exit_code == 137 || output.exit_code == 152;
  // Duration is cut to whole seconds: with a CPU limit of 5, exit code 137 after 5.2 s gives 5 and
  // TimedOut, while after 4.9 s it gives 4 and stays RuntimeError.
  if (output.timed_out || (killed_by_limit_code && whole_seconds >= language.run_limits.cpu_time_limit_secs)) {
    outcome.verdict = Verdict::TimedOut;
  }
  // Still present when TimedOut was concluded from the exit code; empty when the phase's own time
  // limit struck.
  outcome.exit_code = output.exit_code;
  outcome.stdout = std::move(output.stdout);
  outcome.stderr = std::move(output.stderr);
  outcome.output_truncated = output.truncated;
  outcome.compile_output = std::move(compile_output);
  outcome.duration_ms = whole_millis(total);
  co_return outcome;
}

}  // namespace quarn::sandbox
