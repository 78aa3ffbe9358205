#pragma once
// The compile and run phases of a job and the verdict they lead to. Log target: quarn_sandbox::phases.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>

#include "quarn/sandbox/catalogue.hpp"
#include "quarn/sandbox/job.hpp"
#include "quarn/sandbox/process.hpp"
#include "quarn/sandbox/record.hpp"
#include "quarn/sandbox/result.hpp"

namespace quarn::sandbox {

inline constexpr std::string_view PHASES_LOG_TARGET = "quarn_sandbox::phases";

// One phase as a child in the job folder under the limits' time limit and output cap; writes
// DEBUG "phase finished" when the child ran. The error is the reason it did not start.
asio::awaitable<Result<PhaseOutput, std::error_code>> run_phase(std::span<const std::string_view> command,
                                                                std::string_view stdin_bytes, const JobDir& job,
                                                                Limits limits, Phase phase);

// The child of a job's first phase (the compile phase when the language has one, else the run
// phase), started ahead of run_phases.
struct FirstPhase {
  std::optional<StartedChild> child;
};

// Starts the job's first phase into `first` on the calling thread: given to prepare_job_dir, the
// child starts on the thread that wrote its files, without a hop back to the task's loop first.
void start_first_phase(const JobDir& job, FirstPhase& first);

// The language's compile phase (when it has one), then its run phase; never fails. The first phase
// takes the child in `first` when one was started there.
asio::awaitable<RunOutcome> run_phases(const JobDir& job, FirstPhase* first = nullptr);

// stdout, a line feed and stderr when both hold text, else whichever does.
std::string combine_output(const PhaseOutput& output);

RunOutcome system_error_outcome(std::string message, std::uint32_t duration_ms);

}  // namespace quarn::sandbox
