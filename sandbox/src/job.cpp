#include "quarn/sandbox/job.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>


#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "fd.hpp"
#include "quarn/sandbox/log.hpp"
#include "quarn/sandbox/runtime.hpp"

namespace quarn::sandbox {
namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A step's result: empty, or the text of what went wrong.
using StepError = std::optional<std::string>;

StepError os_failure(int number) { return os_error_text(number); }

// The job root must be a real folder of this user that nobody else may write into: the job folders
// below it are open to everybody (mode 1777), the root is what keeps other users from swapping them.
Result<int, std::string> open_job_root(const std::filesystem::path& root) {
  struct stat info;
  if (::lstat(root.c_str(), &info) != 0) {
    if (errno != ENOENT) return Err{os_error_text(errno)};
    std::error_code ec;
    if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
    if (ec) return Err{os_error_text(ec.value())};
    // A run starting at the same moment may create it first; that is no error.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return Err{os_error_text(errno)};
    if (::lstat(root.c_str(), &info) != 0) return Err{os_error_text(errno)};
  }
  const std::string name = root.native();
  if (S_ISLNK(info.st_mode)) return Err{"the job root `" + name + "` is a symbolic link"};
  if (!S_ISDIR(info.st_mode)) return Err{"the job root `" + name + "` is not a folder"};
  int fd = ::open(root.c_str(), DIR_FLAGS);
  if (fd < 0) return Err{os_error_text(errno)};
  struct stat opened;
  if (::fstat(fd, &opened) != 0) {
    int number = errno;
    ::close(fd);
    return Err{os_error_text(number)};
  }
  std::string reason;
  if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
    reason = "the job root `" + name + "` changed while it was checked";
  } else if (opened.st_uid != ::geteuid()) {
    reason = "the job root `" + name + "` belongs to another user";
  } else if ((opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = "the job root `" + name + "` can be written by other users";
  }
  if (!reason.empty()) {
    ::close(fd);
    return Err{reason};
  }
  return fd;
}

// Creates `name` inside `parent` (it must not exist yet), opens it without following a link and
// gives it mode 1777.
Result<int, std::string> make_open_folder(int parent, const std::string& name, mode_t create_mode) {
  if (::mkdirat(parent, name.c_str(), create_mode) != 0) return Err{os_error_text(errno)};
  int fd = ::openat(parent, name.c_str(), DIR_FLAGS);
  if (fd < 0) return Err{os_error_text(errno)};
  if (::fchmod(fd, 01777) != 0) {
    int number = errno;
    ::close(fd);
    return Err{os_error_text(number)};
  }
  return fd;
}

StepError write_file(int job_fd, const std::string& name, const std::string& content) {
  // Walk the folders of the name from the job folder down, creating the missing ones (1777) and
  // leaving existing ones as they are; a link on the way is refused, not followed.
  Fd current;
  auto at = [&] { return current.get() >= 0 ? current.get() : job_fd; };
  std::string_view rest = name;
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    std::string part(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    struct stat info;
    int fd;
    if (::fstatat(at(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      fd = ::openat(at(), part.c_str(), DIR_FLAGS);
      if (fd < 0) return os_failure(errno);
    } else {
      auto made = make_open_folder(at(), part, 0777);
      if (!made) return made.error();
      fd = made.value();
    }
    current = Fd(fd);
  }
  const std::string leaf(rest);
  int fd = ::openat(at(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    int number = errno;
    // A folder in the way is reported as one, whatever the create said about it.
    struct stat info;
    if (number == EEXIST && ::fstatat(at(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      number = EISDIR;
    }
    return os_failure(number);
  }
  Fd file(fd);
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0666) != 0) return os_failure(errno);
  return std::nullopt;
}

// Folders below this depth are moved up before they are entered, so that a removal holds at most
// this many descriptors however deep the tree is.
constexpr std::size_t DEEPEST_OPEN = 64;

// renameat that never replaces what is at the target: 0, or the error number (EEXIST when taken).
int move_without_replacing(int from, const std::string& name, int to, const std::string& target) {
  if (::renameat2(from, name.c_str(), to, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the flag: look first (only this user's own processes could race it).
  struct stat info;
  if (::fstatat(to, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from, name.c_str(), to, target.c_str()) == 0 ? 0 : errno;
}

// The names in the open folder `fd` (without "." and ".."), or the error number of the listing.
Result<std::vector<std::string>, int> list_folder(int fd) {
  int listing_fd = ::dup(fd);
  if (listing_fd < 0) return Err{errno};
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    int number = errno;
    ::close(listing_fd);
    return Err{number};
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int number = errno;
  ::closedir(listing);
  if (number != 0) return Err{number};
  return names;
}

// Removes everything inside the open folder `top`; the first error number, or 0. Depth first with a
// stack of open folders; a folder that would be entered below DEEPEST_OPEN is renamed into `top`
// under a fresh name and taken from there later, so the descriptors held stay bounded (a program
// may leave a tree far deeper than the descriptor limit). Nothing is reached through "..", so a
// folder moved meanwhile by a process still running cannot lead the removal out of the tree.
int clear_folder(int top) {
  struct Level {
    int fd;                        // owned, except for the top's
    std::string name;              // in the level above
    std::vector<std::string> names;  // still to remove
  };
  int first_error = 0;
  auto note = [&](int number) {
    if (number != 0 && number != ENOENT && first_error == 0) first_error = number;
  };
  auto listed = list_folder(top);
  if (!listed) return listed.error();
  std::vector<Level> stack;
  stack.push_back({top, {}, std::move(listed).value()});
  std::uint64_t moved = 0;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.names.empty()) {
      Level done = std::move(level);
      stack.pop_back();
      if (stack.empty()) break;
      ::close(done.fd);
      if (::unlinkat(stack.back().fd, done.name.c_str(), AT_REMOVEDIR) != 0) note(errno);
      continue;
    }
    std::string name = std::move(level.names.back());
    level.names.pop_back();
    struct stat info;
    if (::fstatat(level.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      if (::unlinkat(level.fd, name.c_str(), 0) != 0) note(errno);
      continue;
    }
    if (stack.size() > DEEPEST_OPEN) {
      // Up into the top under a name nothing there has yet; emptied from there in its turn.
      for (;;) {
        std::string fresh = ".deep-" + std::to_string(moved++);
        if (move_without_replacing(level.fd, name, top, fresh) == 0) {
          stack.front().names.push_back(std::move(fresh));
          break;
        }
        if (errno != EEXIST) {
          note(errno);
          break;
        }
      }
      continue;
    }
    int child = ::openat(level.fd, name.c_str(), DIR_FLAGS);
    if (child < 0) {
      note(errno);
      continue;
    }
    auto inner = list_folder(child);
    if (!inner) {
      note(inner.error());
      ::close(child);
      continue;
    }
    stack.push_back({child, std::move(name), std::move(inner).value()});
  }
  return first_error;
}

}  // namespace

namespace {

// The part of a removal that empties `dir`; the emptied folder itself is left for the caller.
struct Cleared {
  int error = 0;      // the first failure, 0 when `dir` is now an empty folder
  Fd parent;          // the folder holding `dir`
  bool folder = false;  // `dir` is a folder (else it was a file or link, removed already)
};

Cleared clear_tree(const std::filesystem::path& dir) {
  Cleared cleared;
  const auto parent_path = dir.has_parent_path() ? dir.parent_path() : std::filesystem::path(".");
  const auto name = dir.filename();
  int parent = ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    cleared.error = errno;
    return cleared;
  }
  cleared.parent = Fd(parent);
  struct stat info;
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    cleared.error = errno;
    return cleared;
  }
  if (!S_ISDIR(info.st_mode)) {
    cleared.error = ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
    return cleared;
  }
  int fd = ::openat(parent, name.c_str(), DIR_FLAGS);
  if (fd < 0) {
    cleared.error = errno;
    return cleared;
  }
  cleared.error = clear_folder(fd);
  ::close(fd);
  cleared.folder = true;
  return cleared;
}

}  // namespace

int remove_tree(const std::filesystem::path& dir) noexcept {
  try {
    Cleared cleared = clear_tree(dir);
    if (!cleared.folder) return cleared.error;
    const auto name = dir.filename();
    if (::unlinkat(cleared.parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && cleared.error == 0) cleared.error = errno;
    return cleared.error;
  } catch (...) {
    return ENOMEM;
  }
}

JobDir::JobDir(std::string stdin, std::filesystem::path dir, std::string entry, const Language& language, Uuid id)
    : stdin(std::move(stdin)), dir(std::move(dir)), entry(std::move(entry)), language(language), id(id) {}

JobDir::JobDir(JobDir&& other) noexcept
    : stdin(std::move(other.stdin)),
      dir(std::exchange(other.dir, {})),
      entry(std::move(other.entry)),
      language(other.language),
      id(other.id),
      removed(other.removed) {}

JobDir::~JobDir() {
  if (!dir.empty() && !removed) remove_tree(dir);
}

asio::awaitable<Result<JobDir, std::string>> prepare_job_dir(std::filesystem::path job_root, Uuid id,
                                                            const Language& language,
                                                            const std::vector<SourceFile>& files,
                                                            std::string entry, std::string stdin,
                                                            std::function<void(const JobDir&)> then) {
  const std::string name = id.hyphenated();
  constexpr const char* BACKGROUND_FAILED = "background task failed";

  // One task on the file threads does every step, one after another: each hop there and back
  // costs two thread wake-ups, more than the steps themselves.
  auto prepare = [&, name]() -> Result<JobDir, std::string> {
    auto root = open_job_root(job_root);
    if (!root) return Err{root.error()};
    Fd root_fd(root.value());
    auto made = make_open_folder(root_fd.get(), name, 0700);
    if (!made) return Err{made.error()};
    Fd job_fd(made.value());
    for (const auto& file : files) {
      if (!is_valid_file_name(file.name)) return Err{std::string("unsafe file name reached the worker")};
      if (auto failed = write_file(job_fd.get(), file.name, file.content)) return Err{std::move(*failed)};
    }
    if (!is_valid_file_name(entry)) return Err{std::string("unsafe entry reached the worker")};
    JobDir job(std::move(stdin), job_root / name, std::move(entry), language, id);
    if (then) then(job);
    return job;
  };
  auto prepared = co_await on_blocking_pool(std::move(prepare));
  if (!prepared) co_return Err{std::string(BACKGROUND_FAILED)};
  co_return std::move(*prepared);
}

namespace {

void log_removal_failure(const Uuid& id, std::string error) {
  log::write({log::Level::Warn, JOB_LOG_TARGET, "failed to remove job directory",
              {{"execution_id", id.hyphenated()}, {"error", std::move(error)}}});
}

// Opens the folder of set-aside folders in the open job root, creating it (0700) when missing.
Result<int, int> open_set_aside(int root) {
  int fd = ::openat(root, SET_ASIDE_FOLDER, DIR_FLAGS);
  if (fd >= 0 || errno != ENOENT) return fd >= 0 ? Result<int, int>(fd) : Result<int, int>(Err{errno});
  if (::mkdirat(root, SET_ASIDE_FOLDER, 0700) != 0 && errno != EEXIST) return Err{errno};
  fd = ::openat(root, SET_ASIDE_FOLDER, DIR_FLAGS);
  if (fd < 0) return Err{errno};
  return fd;
}

// Empties the job folder and takes its name away: the empty folder is moved into the job root's
// folder of set-aside folders and that path is put into `aside` for the caller to remove later.
// Removing a folder is by far the slowest step on some file systems (ext4 with discard: 0.3 to 1 ms)
// and holds its parent's lock all along: done in the job root, it kept the next run's mkdir waiting;
// done in the set-aside folder, it holds up nobody. 0 or the first error.
int clear_and_unname(const std::filesystem::path& dir, std::filesystem::path& aside) {
  Cleared cleared = clear_tree(dir);
  if (!cleared.folder || cleared.error != 0) return cleared.error;
  const auto name = dir.filename().native();
  if (auto set_aside = open_set_aside(cleared.parent.get())) {
    Fd aside_fd(set_aside.value());
    if (::renameat(cleared.parent.get(), name.c_str(), aside_fd.get(), name.c_str()) == 0) {
      aside = dir.parent_path() / SET_ASIDE_FOLDER / name;
      return 0;
    }
  }
  return ::unlinkat(cleared.parent.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

asio::awaitable<void> cleanup_job_dir(const JobDir& job) {
  auto aside = std::make_shared<std::filesystem::path>();
  auto remove = [dir = job.dir, aside] {
    try {
      return clear_and_unname(dir, *aside);
    } catch (...) {
      return ENOMEM;
    }
  };
  // The emptied folder goes once the task has its answer: nothing of the run is in it any more. A
  // process the program left running may still have written into it meanwhile: the removal takes
  // whatever it finds and reports a failure like the one below. One removal at a time, off the
  // loops' file threads: each holds the set-aside folder's lock, and the next runs' renames into it
  // would otherwise wait behind a queue of them instead of one at most.
  auto remove_aside = [aside, id = job.id] {
    if (aside->empty()) return;
    static const asio::any_io_executor remover = asio::make_strand(runtime().blocking_executor());
    asio::post(remover, [aside, id] {
      int number = remove_tree(*aside);
      if (number != 0 && number != ENOENT) log_removal_failure(id, os_error_text(number));
    });
  };
  auto removed = co_await finish_on_file_thread(std::move(remove), std::move(remove_aside));
  std::string error;
  if (!removed) {
    error = "background task failed";
  } else if (*removed != 0 && *removed != ENOENT) {
    error = os_error_text(*removed);
  }
  if (!error.empty()) log_removal_failure(job.id, std::move(error));
  job.removed = removed && (*removed == 0 || *removed == ENOENT);
}

int remove_set_aside(const std::filesystem::path& job_root) noexcept {
  try {
    struct stat info;
    if (::lstat(job_root.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    int root = ::open(job_root.c_str(), DIR_FLAGS);
    if (root < 0) return errno;
    Fd root_fd(root);
    struct stat opened;
    if (::fstat(root, &opened) != 0) return errno;
    // Only a job root this program could have made: one of this user that nobody else can write.
    if (opened.st_uid != ::geteuid() || (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
    int aside = ::openat(root, SET_ASIDE_FOLDER, DIR_FLAGS);
    if (aside < 0) return errno == ENOENT ? 0 : errno;
    Fd aside_fd(aside);
    return clear_folder(aside);
  } catch (...) {
    return ENOMEM;
  }
}

}  // namespace quarn::sandbox
