#pragma once
// POST "executions": a request body in, a finished, logged and stored execution record out.
// Log target: quarn_desktop.

#include <filesystem>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quarn/desktop/state.hpp"
#include "quarn/sandbox/api_error.hpp"
#include "quarn/sandbox/catalogue.hpp"
#include "quarn/sandbox/record.hpp"
#include "quarn/sandbox/request.hpp"
#include "quarn/sandbox/result.hpp"

namespace quarn::desktop {

inline constexpr std::string_view DESKTOP_LOG_TARGET = "quarn_desktop";

// Reads and validates the body (null when the call had none); a refusal is an ApiError and leaves
// no trace. Every accepted request ends in a stored record, also when the run could not be made.
asio::awaitable<sandbox::Result<sandbox::Execution, sandbox::ApiError>> create_execution(Desktop& state,
                                                                                         nlohmann::json body);

// The run of an accepted request for `language`: toolchain check, job folder, phases, removal, record,
// log event, store. create_execution calls it after validation.
asio::awaitable<sandbox::Execution> execute_request(Desktop& state, const sandbox::Language& language,
                                                   sandbox::ExecutionRequest request);

// Whether the language's toolchain program exists: a name holding "/" as that path, else in the
// pieces of PATH (an empty piece is the current folder). Only a regular file counts; links are
// followed and the execute bit is not needed.
bool find_toolchain(const sandbox::Language& language);

// Start-up: removes, on the runtime's shared pool, the emptied job folders that an earlier process
// set aside in `job_root` and did not get to remove; a failure is logged as WARN "failed to remove
// job directory" (error). Returns at once.
void remove_set_aside_folders(std::filesystem::path job_root);

}  // namespace quarn::desktop
