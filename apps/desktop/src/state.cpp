/*
 * Keeps the recent execution records in memory, newest first and guarded by one mutex, and works
 * out the folder that holds the runs.
 */
#include "quarn/desktop/state.hpp"

#include "quarn/desktop/forms.hpp"

namespace quarn::desktop {

std::filesystem::path job_root_for(const char* tmpdir) {
  // An empty or relative value would put the runs below whatever folder the program was started in.
  std::filesystem::path base = tmpdir != nullptr ? std::filesystem::path(tmpdir) : std::filesystem::path();
  // Null, "" and "run/tmp" all end as "/tmp/quarn-desktop", while "/var/tmp" gives
  // "/var/tmp/quarn-desktop".
  if (!base.is_absolute()) base = "/tmp";
  return base / "quarn-desktop";
}

Desktop::Desktop(std::filesystem::path job_root) : job_root(std::move(job_root)) {}

void Desktop::push_execution(sandbox::Execution record) {
  std::lock_guard lock(recent_executions_mutex_);
  // Newest at the front, so trimming at the back drops the oldest.
  recent_executions_.push_front(std::move(record));
  while (recent_executions_.size() > MAX_EXECUTIONS) recent_executions_.pop_back();
}

std::optional<nlohmann::json> Desktop::find_execution_json(const sandbox::Uuid& id) const {
  std::lock_guard lock(recent_executions_mutex_);
  for (const auto& record : recent_executions_) {
    // Serialized under the lock, because a push could otherwise evict the record meanwhile.
    if (record.id == id) return serialize_execution(record);
  }
  return std::nullopt;
}

std::size_t Desktop::execution_count() const {
  std::lock_guard lock(recent_executions_mutex_);
  return recent_executions_.size();
}

}  // namespace quarn::desktop
