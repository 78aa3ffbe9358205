/*
 * Carries a run from its JSON body to a finished execution record. A body that can't be read or
 * validated is answered with an ApiError and leaves no record. After that point, a missing
 * toolchain or an unwritable folder becomes a system-error outcome, which is logged, stored in the
 * shared Desktop state and returned like any other run. Leftover job folders are cleared
 * separately, on the blocking executor.
 */
#include "quarn/desktop/pipeline.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <asio/post.hpp>

#include "quarn/sandbox/job.hpp"
#include "quarn/sandbox/log.hpp"
#include "quarn/sandbox/phases.hpp"
#include "quarn/sandbox/runtime.hpp"
#include "quarn/sandbox/time.hpp"
#include "quarn/sandbox/uuid.hpp"

namespace quarn::desktop {
namespace {

namespace log = sandbox::log;

// Uses stat, which follows symbolic links, so a link to a program counts and a directory of the
// same name doesn't.
bool is_regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string toolchain_message(const sandbox::Language& language) {
  return std::string(language.name) + " needs `" + std::string(language.toolchain) +
         "` on this computer, and it was not found on PATH. Install it, then run again.";
}

// Only a system error is a warning; every other verdict is logged as a finished run. A missing
// duration shows as 0.
void log_record(const sandbox::Execution& record) {
  if (record.verdict == sandbox::Verdict::SystemError) {
    log::write({log::Level::Warn,
                DESKTOP_LOG_TARGET,
                "run failed",
                {{"execution_id", record.id.hyphenated()},
                 {"reason", sandbox::optional_text_debug_text(record.failure_reason)}}});
    return;
  }
  log::write({log::Level::Info,
              DESKTOP_LOG_TARGET,
              "run finished",
              {{"execution_id", record.id.hyphenated()},
               {"language", record.language},
               {"verdict", sandbox::verdict_debug_text(record.verdict)},
               {"ms", std::to_string(record.duration_ms.value_or(0))}}});
}

}  // namespace

// A name containing a slash is checked as a path and skips the search. With PATH unset nothing is
// found.
bool find_toolchain(const sandbox::Language& language) {
  const std::string program(language.toolchain);
  if (program.find('/') != std::string::npos) return is_regular_file(program);
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view pieces = path;
  for (;;) {
    auto colon = pieces.find(':');
    std::string_view piece = pieces.substr(0, colon);
    // An empty piece means the current directory: "/usr/bin::/bin" tries the program in /usr/bin,
    // then by its bare name, then in /bin.
    std::string candidate = piece.empty() ? program : std::string(piece) + "/" + program;
    if (is_regular_file(candidate)) return true;
    if (colon == std::string_view::npos) return false;
    pieces.remove_prefix(colon + 1);
  }
}

void remove_set_aside_folders(std::filesystem::path job_root) {
  // The caller doesn't wait for the removal, so the task owns its copy of the path.
  asio::post(sandbox::runtime().blocking_executor(), [job_root = std::move(job_root)] {
    int number = sandbox::remove_set_aside(job_root);
    if (number == 0) return;
    log::write({log::Level::Warn, sandbox::JOB_LOG_TARGET, "failed to remove job directory",
                {{"error", sandbox::os_error_text(number)}}});
  });
}

// The state and language are held by reference across suspensions, so both must outlive the
// coroutine.
asio::awaitable<sandbox::Execution> execute_request(Desktop& state, const sandbox::Language& language,
                                                   sandbox::ExecutionRequest request) {
  const auto id = sandbox::Uuid::new_v7();
  const auto start = sandbox::utc_now();

  sandbox::RunOutcome outcome;
  if (!find_toolchain(language)) {
    outcome = sandbox::system_error_outcome(toolchain_message(language), 0);
  } else {
    std::string entry = request.entry ? *request.entry : std::string(language.entry_file);
    // The first child starts on the thread that wrote its files, right after them: a hop back to
    // this task's loop first would cost a wake-up, and the start would run on a colder processor.
    sandbox::FirstPhase first;
    auto start_first = [&first](const sandbox::JobDir& job) { sandbox::start_first_phase(job, first); };
    auto prepared = co_await sandbox::prepare_job_dir(state.job_root, id, language, request.files, std::move(entry),
                                                      std::move(request.stdin), std::move(start_first));
    if (!prepared) {
      outcome = sandbox::system_error_outcome("could not write the files to a temporary folder: " + prepared.error(), 0);
    } else {
      // Both removals are over before the record is made: the explicit one (which logs) and the
      // JobDir's own on leaving this scope.
      sandbox::JobDir job = std::move(prepared).value();
      outcome = co_await sandbox::run_phases(job, &first);
      co_await sandbox::cleanup_job_dir(job);
    }
  }

  sandbox::Execution record;
  record.id = id;
  record.language = std::string(language.id);
  record.status = sandbox::status_for_verdict(outcome.verdict);
  record.verdict = outcome.verdict;
  record.compile_output = std::move(outcome.compile_output);
  record.stdout = std::move(outcome.stdout);
  record.stderr = std::move(outcome.stderr);
  record.exit_code = outcome.exit_code;
  record.output_truncated = outcome.output_truncated;
  // The duration comes from the outcome, not from the timestamps, whose span also covers preparing
  // and removing the folder.
  record.duration_ms = sandbox::record_duration_ms(outcome.duration_ms);
  record.failure_reason = std::move(outcome.failure_reason);
  // Nothing waits in a queue here, so both times are the moment the request was taken up.
  record.queued_at = sandbox::rfc3339(start);
  record.started_at = sandbox::rfc3339(start);
  record.finished_at = sandbox::rfc3339(sandbox::utc_now());

  log_record(record);
  // Stores a copy, since the record itself is still to be returned.
  state.push_execution(record);
  co_return record;
}

// The request and language results live in this coroutine's frame, which keeps the language valid
// while execute_request is awaited.
asio::awaitable<sandbox::Result<sandbox::Execution, sandbox::ApiError>> create_execution(Desktop& state,
                                                                                         nlohmann::json body) {
  auto request = sandbox::read_execution_request(body);
  if (!request) co_return sandbox::Err{std::move(request).error()};
  auto language = sandbox::validate_request(request.value());
  if (!language) {
    co_return sandbox::Err{sandbox::ApiError::invalid_request(sandbox::validation_error_message(language.error()))};
  }
  co_return co_await execute_request(state, language.value(), std::move(request).value());
}

}  // namespace quarn::desktop
