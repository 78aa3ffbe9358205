#pragma once
// The job directory of one run: a fresh folder named by the execution id inside the job root, holding
// the request's files while the phases run, removed afterwards. Log target: quarn_sandbox::job.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "quarn/sandbox/catalogue.hpp"
#include "quarn/sandbox/request.hpp"
#include "quarn/sandbox/result.hpp"
#include "quarn/sandbox/uuid.hpp"

namespace quarn::sandbox {

inline constexpr std::string_view JOB_LOG_TARGET = "quarn_sandbox::job";

// The folder of the job root into which emptied job folders are moved before they are removed. No
// execution id and no request file name can take this name.
inline constexpr const char* SET_ASIDE_FOLDER = ".removed";

// The prepared job. Destroying it removes `dir` (links inside are removed, never followed); a
// moved-from JobDir removes nothing.
struct JobDir {
  std::string stdin;
  std::filesystem::path dir;
  std::string entry;
  const Language& language;
  Uuid id;
  // Set by cleanup_job_dir once the folder is gone: the destructor has nothing left to retry.
  mutable bool removed = false;

  JobDir(std::string stdin, std::filesystem::path dir, std::string entry, const Language& language, Uuid id);
  JobDir(JobDir&& other) noexcept;
  JobDir(const JobDir&) = delete;
  JobDir& operator=(const JobDir&) = delete;
  JobDir& operator=(JobDir&&) = delete;
  ~JobDir();
};

// Creates the job folder `job_root`/<id> (mode 1777) and writes each file (mode 0666) with the
// folders its name needs (1777 each when created). The job root is created with mode 0700 when
// missing and must be a real folder of this user that nobody else can write; nothing below it is
// created or opened through a symbolic link. A failure leaves what was written so far. The error is
// one display text. `then`, when given, is called with the prepared job on the thread that prepared
// it, right after the last file (a run starts its first child there, where its files were just
// written); the task resumes once it returns.
asio::awaitable<Result<JobDir, std::string>> prepare_job_dir(std::filesystem::path job_root, Uuid id,
                                                            const Language& language,
                                                            const std::vector<SourceFile>& files,
                                                            std::string entry, std::string stdin,
                                                            std::function<void(const JobDir&)> then = {});

// Removes the job folder; a failure other than "already gone" is logged as
// WARN "failed to remove job directory" (execution_id, error). The folder's contents go before it
// returns and its name is taken away at once; the emptied folder itself (moved into the job root's
// SET_ASIDE_FOLDER) is removed afterwards, one such removal at a time, where a failure is logged
// the same way. The awaiting task goes on on the file thread that did the removal (see
// finish_on_file_thread): what follows a run's cleanup is making and handing over its answer.
asio::awaitable<void> cleanup_job_dir(const JobDir& job);

// Removes `dir` and everything in it without following symbolic links, holding a bounded number of
// descriptors whatever its depth. 0 on success, else the error number of the first failure (ENOENT
// when `dir` does not exist).
int remove_tree(const std::filesystem::path& dir) noexcept;

// Removes what is in the job root's SET_ASIDE_FOLDER and nothing else: the emptied job folders that
// an earlier process set aside and did not get to remove (it was killed). A missing job root or
// folder is no error; a job root that another user owns or can write is left alone (EPERM). 0 or
// the first error number.
int remove_set_aside(const std::filesystem::path& job_root) noexcept;

}  // namespace quarn::sandbox
