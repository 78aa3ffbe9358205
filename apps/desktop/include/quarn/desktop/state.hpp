#pragma once
// The state every api call shares: where job folders go, and the newest execution records.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "quarn/sandbox/record.hpp"
#include "quarn/sandbox/uuid.hpp"

namespace quarn::desktop {

inline constexpr std::size_t MAX_EXECUTIONS = 50;

// The system temporary folder (TMPDIR byte for byte when it holds an absolute path; unset, empty or
// relative: "/tmp") joined with "quarn-desktop". Pass getenv("TMPDIR"). Touches no file.
std::filesystem::path job_root_for(const char* tmpdir);

class Desktop {
 public:
  explicit Desktop(std::filesystem::path job_root);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Never changes, so it is read without the lock.
  const std::filesystem::path job_root;

  // Puts a copy at the front and drops the oldest beyond MAX_EXECUTIONS.
  void push_execution(sandbox::Execution record);

  // The JSON object of the newest record with this id, built under the lock; nullopt when none.
  std::optional<nlohmann::json> find_execution_json(const sandbox::Uuid& id) const;

  std::size_t execution_count() const;

 private:
  mutable std::mutex recent_executions_mutex_;
  std::deque<sandbox::Execution> recent_executions_;  // newest first
};

}  // namespace quarn::desktop
