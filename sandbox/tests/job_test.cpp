/*
 * Drives job folders through their life on the real file system: preparation under a root, then
 * removal by cleanup_job_dir, by the destructor of JobDir, by remove_tree or by remove_set_aside.
 * The coroutines are run to their end on the calling thread's behalf by run_sync, so a test reads
 * plain results and then looks at the disk. Refusals are compared by their exact text and must
 * leave foreign folders untouched. The umask, the descriptor limit and the log sink belong to the
 * whole process, so they are changed through scope objects that put the old value back.
 */
#include "quarn/sandbox/job.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include "run_support.hpp"

namespace quarn::sandbox {
namespace {

using test::run_sync;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask 07777 keeps
// the sticky bit along with the permissions, as the 01777 checks need. A path that cannot be read
// gives 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so the callers
// compare with texts that are not empty.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Sets the umask for a scope. The mask is shared by all threads of the process, so it also reaches
// files made on the runtime's threads, which is where a preparation may do its work.
class UmaskScope {
 public:
  // umask has no call that only reads, so the old mask is taken from the return value of the call
  // that sets the new one.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

// Needs a language registered under this name, since the lookup's result is dereferenced directly.
const Language& python() { return *find_language("python"); }

// Blocks until the preparation has finished, so the objects behind root, id and files outlive the
// work even when a caller passes temporaries.
Result<JobDir, std::string> prepare(const std::filesystem::path& root, const Uuid& id, const std::vector<SourceFile>& files,
                                    std::string entry = "main.py", std::string stdin = "") {
  return run_sync(prepare_job_dir(root, id, python(), files, std::move(entry), std::move(stdin)));
}

TEST(JobDir, WritesFilesWithFixedModesUnderAnyUmask) {
  // Mask 0 removes nothing and 077 removes every bit of group and others. Under 077 a plain mkdir
  // asking for 0777 ends at 0700, so the modes expected below come out only if they are set apart
  // from the creation.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    UmaskScope scope(mask);
    test::ScratchDir scratch;
    const auto root = scratch / "quarn-desktop";
    const auto id = Uuid::new_v7();
    // The first path needs both src and src/app, and src/util.py then meets a src that already
    // exists. The explicit length 3 keeps the NUL byte, at which a string built from the literal
    // alone would end.
    auto job = prepare(root, id,
                       {{"src/app/main.py", "print(1)\n"}, {"src/util.py", "X = 2\n"}, {"main.py", std::string("a\0b", 3)}},
                       "main.py", "the input");
    ASSERT_TRUE(job) << job.error();
    const auto dir = root / id.hyphenated();
    EXPECT_EQ(job.value().dir, dir);
    EXPECT_EQ(job.value().entry, "main.py");
    EXPECT_EQ(job.value().stdin, "the input");
    EXPECT_EQ(job.value().id, id);
    EXPECT_EQ(mode_of(root), 0700u) << "a missing root is made private";
    // With the sticky bit any user may add entries, but an entry can be removed or renamed only by
    // its owner, the folder's owner or a privileged process. Other users are kept out one level
    // up, by the 0700 root.
    EXPECT_EQ(mode_of(dir), 01777u);
    EXPECT_EQ(mode_of(dir / "src"), 01777u);
    EXPECT_EQ(mode_of(dir / "src/app"), 01777u);
    // A plain create under mask 077 would leave 0600 here.
    for (const char* file : {"src/app/main.py", "src/util.py", "main.py"}) EXPECT_EQ(mode_of(dir / file), 0666u) << file;
    EXPECT_EQ(read_all(dir / "src/app/main.py"), "print(1)\n");
    EXPECT_EQ(read_all(dir / "main.py"), std::string("a\0b", 3));
  }
}

TEST(JobDir, ExistingRootKeepsItsModeAndParentsAreCreated) {
  test::ScratchDir scratch;
  // Two levels above the root, deeper and deeper/tmp, are missing as well.
  const auto root = scratch / "deeper/tmp/quarn-desktop";
  auto first = prepare(root, Uuid::new_v7(), {{"main.py", ""}});
  ASSERT_TRUE(first) << first.error();
  // 0750 differs from the 0700 of a newly made root, so a second preparation that set the mode
  // again would show. It has no write bit for the group, which would get the root refused.
  ASSERT_EQ(::chmod(root.c_str(), 0750), 0);
  auto second = prepare(root, Uuid::new_v7(), {{"main.py", ""}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(mode_of(root), 0750u);
  EXPECT_NE(first.value().dir, second.value().dir);
}

TEST(JobDir, PreparationFailuresLeaveWhatWasWritten) {
  struct Case {
    const char* name;
    std::vector<SourceFile> files;
    std::string entry;
    // The full message: for system errors the system's text followed by the error number, as
    // os_error_text puts it together.
    std::string error;
    // Paths inside the job folder that must still exist after the failure.
    std::vector<std::string> left_behind;
  };
  // Files are written in list order, so those before the failing one remain. In the first case a
  // is a plain file when a/b.py needs it as a folder; in the second a/b.py has made the folder a,
  // which cannot then be opened for writing. In the last case main.py is present although the
  // entry is refused, so the entry is judged after the files are written.
  const Case cases[] = {
      {"a folder level is a file", {{"main.py", "1"}, {"a", "2"}, {"a/b.py", "3"}}, "main.py",
       "File exists (os error 17)", {"main.py", "a"}},
      {"a file's path is a folder", {{"a/b.py", "1"}, {"a", "2"}}, "a/b.py", "Is a directory (os error 21)", {"a/b.py"}},
      {"unsafe name", {{"main.py", "1"}, {"../escape.py", "2"}}, "main.py", "unsafe file name reached the worker",
       {"main.py"}},
      {"unsafe entry", {{"main.py", "1"}}, "/etc/passwd", "unsafe entry reached the worker", {"main.py"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch;
    const auto id = Uuid::new_v7();
    // On failure the result holds an error and no JobDir, so no destructor here takes the folder
    // away before the checks below.
    auto job = prepare(scratch / "root", id, c.files, c.entry);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), c.error);
    for (const auto& name : c.left_behind) {
      EXPECT_TRUE(std::filesystem::exists(scratch / "root" / id.hyphenated() / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "escape.py"));
  }
}

TEST(JobDir, JobRootMustBeAPrivateFolder) {
  struct Case {
    const char* name;
    // Puts something in the root's place before the preparation; elsewhere already exists and is
    // empty.
    std::function<void(const std::filesystem::path& root, const std::filesystem::path& elsewhere)> arrange;
    // The end of the message, after the part that names the root.
    std::string reason_end;
  };
  const Case cases[] = {
      {"symbolic link",
       [](auto& root, auto& elsewhere) { std::filesystem::create_directory_symlink(elsewhere, root); },
       " is a symbolic link"},
      {"file", [](auto& root, auto&) { std::ofstream(root) << "x"; }, " is not a folder"},
      {"writable by others",
       [](auto& root, auto&) {
         // create_directory applies the umask, so the exact mode is set by a chmod afterwards.
         std::filesystem::create_directory(root);
         ::chmod(root.c_str(), 0777);
       },
       " can be written by other users"},
      {"writable by the group",
       [](auto& root, auto&) {
         // 0770 gives nothing to others, yet the group's write bit alone is enough for the
         // refusal, with the same words as for 0777.
         std::filesystem::create_directory(root);
         ::chmod(root.c_str(), 0770);
       },
       " can be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch;
    const auto root = scratch / "quarn-desktop";
    const auto elsewhere = scratch / "elsewhere";
    // The link's target is a private folder of the same user, acceptable in itself, so the link
    // case can fail only because of the link.
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    c.arrange(root, elsewhere);
    auto job = prepare(root, Uuid::new_v7(), {{"main.py", "1"}});
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), "the job root `" + root.string() + "`" + c.reason_end);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing was written through the link";
  }
}

TEST(JobDir, JobRootOfAnotherUserIsRefused) {
  // Only a privileged process may change a folder's owner.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  test::ScratchDir scratch;
  const auto root = scratch / "quarn-desktop";
  std::filesystem::create_directory(root);
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  // The mode stays 0700, so the owner is the one thing wrong with this root. File permissions
  // would not stop a process running as root from writing here, so the refusal has to come from
  // comparing the owner.
  ASSERT_EQ(::chown(root.c_str(), 4242, 4242), 0);
  auto job = prepare(root, Uuid::new_v7(), {{"main.py", "1"}});
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), "the job root `" + root.string() + "` belongs to another user");
}

TEST(JobDir, PlantedJobFolderIsNotUsed) {
  test::ScratchDir scratch;
  const auto root = scratch / "quarn-desktop";
  const auto elsewhere = scratch / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The root is made beforehand as a private folder, so that it passes its own checks and the
  // failure comes from the job folder.
  std::filesystem::create_directory(root);
  ::chmod(root.c_str(), 0700);
  const auto id = Uuid::new_v7();
  // mkdir does not follow a link in the last part of its path: it fails with EEXIST, number 17.
  // Code that accepted an existing folder at this point would write main.py into elsewhere.
  std::filesystem::create_directory_symlink(elsewhere, root / id.hyphenated());
  auto job = prepare(root, id, {{"main.py", "1"}});
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), "File exists (os error 17)");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(JobDir, RemovalNeverFollowsLinks) {
  test::ScratchDir scratch;
  const auto outside = scratch / "outside";
  scratch.write("outside/keep.txt", "precious");
  auto prepared = prepare(scratch / "root", Uuid::new_v7(), {{"main.py", "1"}, {"pkg/mod.py", "2"}});
  ASSERT_TRUE(prepared) << prepared.error();
  const auto dir = prepared.value().dir;
  // What a program might leave behind: links to folders and files outside the job.
  std::filesystem::create_directory_symlink(outside, dir / "pkg/link-to-outside");
  // One link leads to a folder and sits inside a subfolder, the other leads to a file and sits at
  // the top. Removal must unlink the links themselves.
  std::filesystem::create_symlink(outside / "keep.txt", dir / "file-link");
  std::filesystem::create_directories(dir / "deep/er/still");
  {
    // The move empties the path held in prepared, which is why dir was copied first. The block
    // also ends the job's life, so its destructor has run before the file outside is read.
    JobDir job = std::move(prepared).value();
    run_sync(cleanup_job_dir(job));
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
  EXPECT_EQ(read_all(outside / "keep.txt"), "precious");
}

TEST(JobDir, CleanupTakesTheNameAtOnceAndLeavesNothing) {
  // What a run leaves: its files and folders of its own.
  test::ScratchDir scratch;
  const auto root = scratch / "root";
  // Collects what is logged during the removals, so the test can show that nothing was.
  auto sink = std::make_shared<test::RecordingSink>();
  test::ScopedSink scope(sink);
  // Rounds after the first work in a root that has already been through a removal.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto prepared = prepare(root, Uuid::new_v7(), {{"main.py", "1"}, {"pkg/mod.py", "2"}});
    ASSERT_TRUE(prepared) << prepared.error();
    const auto dir = prepared.value().dir;
    std::filesystem::create_directories(dir / "out/deep");
    std::ofstream(dir / "out/deep/result.txt") << "made by the program";
    JobDir job = std::move(prepared).value();
    run_sync(cleanup_job_dir(job));
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the job folder's name is gone when the removal returns";
    // Removal has two stages. The old name is free when cleanup_job_dir returns, while the emptied
    // folder may exist under the root a little longer, so this check may have to wait.
    EXPECT_TRUE(test::leaves_no_job_folder(root)) << "the emptied folder is removed soon after";
  }
  // Read after the last wait, so that a failure logged while an emptied folder was being removed
  // would show as well.
  EXPECT_TRUE(sink->events().empty());
}

TEST(JobDir, DestructorRemovesAndMovedFromRemovesNothing) {
  test::ScratchDir scratch;
  auto prepared = prepare(scratch / "root", Uuid::new_v7(), {{"main.py", "1"}});
  ASSERT_TRUE(prepared);
  const auto dir = prepared.value().dir;
  {
    JobDir first = std::move(prepared).value();
    // Both objects are destroyed at the end of the block, second before first. The first one's
    // path is empty by then, and its destructor must treat that as nothing to remove.
    JobDir second = std::move(first);
    EXPECT_TRUE(first.dir.empty());
    EXPECT_TRUE(std::filesystem::exists(dir));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(std::filesystem::exists(scratch / "root")) << "only the job folder goes";
}

TEST(JobDir, CleanupLogsOnlyRealFailures) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const test::ScratchDir&)> arrange;
    // Without a value, no event may be logged.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"already gone", [](const test::ScratchDir& s) { return s / "gone"; }, std::nullopt},
      {"cannot be reached",
       [](const test::ScratchDir& s) {
         // A path that leads through a plain file fails with ENOTDIR, number 20. A missing path
         // fails with ENOENT instead, which counts as already removed.
         s.write("plain-file", "x");
         return s / "plain-file/job";
       },
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch;
    auto sink = std::make_shared<test::RecordingSink>();
    test::ScopedSink scope(sink);
    const auto id = Uuid::new_v7();
    // Built directly and not through prepare, so that the path can be one where no job folder was
    // ever made.
    JobDir job("", c.arrange(scratch), "main.py", python(), id);
    run_sync(cleanup_job_dir(job));
    // Taken while job is still alive, so nothing its destructor may log is counted.
    auto events = sink->events();
    if (!c.error) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "quarn_sandbox::job");
    EXPECT_EQ(events[0].message, "failed to remove job directory");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(events[0].fields, (Fields{{"execution_id", id.hyphenated()}, {"error", *c.error}}));
  }
}

TEST(JobDir, ConcurrentPreparationsShareTheRoot) {
  test::ScratchDir scratch;
  // The root does not exist yet, so the twelve preparations race to create it, and those that lose
  // must accept the folder they find.
  const auto root = scratch / "fresh-root";
  std::vector<std::future<Result<JobDir, std::string>>> runs;
  for (int i = 0; i < 12; ++i) {
    // The async policy gives each call a thread of its own; a deferred call would run inside
    // get(), one after another, with no race. i is captured by value because the loop goes on
    // changing it.
    runs.push_back(std::async(std::launch::async, [&, i] {
      return prepare(root, Uuid::new_v7(), {{"main.py", std::to_string(i)}});
    }));
  }
  std::set<std::filesystem::path> dirs;
  for (int i = 0; i < 12; ++i) {
    // Each job folder is removed at the end of its turn, possibly while other preparations are
    // still at work under the same root.
    auto job = runs[i].get();
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(read_all(job.value().dir / "main.py"), std::to_string(i));
    dirs.insert(job.value().dir);
  }
  EXPECT_EQ(dirs.size(), 12u);
}

// Makes `levels` nested folders "d" below `top` without ever holding more than two descriptors.
void make_deep_tree(const std::filesystem::path& top, int levels) {
  // Works through descriptors because a path this deep is too long for a system call: 6000 levels
  // of "/d" are 12000 bytes, while Linux takes at most 4096.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << level;
    // Puts a file into levels 0, 1000, 2000 and so on, so the removal meets files far down as well
    // as folders: six of them in 6000 levels, two in 1500.
    if (level % 1000 == 0) {
      int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
    }
    // The child is opened relative to its parent, so the parent's descriptor is closed only
    // afterwards.
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

// Lowers the soft descriptor limit for the scope.
class DescriptorLimit {
 public:
  // The limit holds for the whole process, so it also binds the runtime's threads that do the
  // removal. Descriptors already open stay usable.
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    // A soft limit above the hard one would be rejected. The hard limit is left alone, so the old
    // soft limit can be restored without privileges.
    lowered.rlim_cur = std::min<rlim_t>(soft, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_;
};

TEST(JobDir, TreesDeeperThanTheDescriptorLimitAreRemoved) {
  // A program may leave a tree of any depth; the removal must not need a descriptor per level.
  test::ScratchDir scratch;
  const auto root = scratch / "root";
  auto sink = std::make_shared<test::RecordingSink>();
  test::ScopedSink scope(sink);
  auto prepared = prepare(root, Uuid::new_v7(), {{"main.py", "1"}});
  ASSERT_TRUE(prepared) << prepared.error();
  const auto dir = prepared.value().dir;
  make_deep_tree(dir, 6000);
  {
    // With 6000 levels and 2000 descriptors, a walk that kept one open per level would fail a
    // third of the way down. The wait for the emptied folder is inside the block too, so work done
    // after the cleanup returns is held to the same limit.
    DescriptorLimit limit(2000);
    JobDir job = std::move(prepared).value();
    run_sync(cleanup_job_dir(job));
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(test::leaves_no_job_folder(root, std::chrono::seconds(20)));
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(sink->events().empty()) << sink->events().front().fields.back().second;

  // The same through the destructor's removal, with a deep tree in each of two branches.
  const auto other = scratch / "other";
  std::filesystem::create_directories(other / "a");
  std::filesystem::create_directories(other / "b");
  make_deep_tree(other / "a", 1500);
  make_deep_tree(other / "b", 1500);
  // Each branch alone is five times deeper than the limit, and the second succeeds only if the
  // first has given its descriptors back. The earlier limit was already lifted at the end of its
  // block.
  DescriptorLimit limit(300);
  EXPECT_EQ(remove_tree(other), 0);
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST(JobDir, StartRemovesOnlyTheFoldersSetAside) {
  // What a process killed between setting folders aside and removing them leaves: emptied folders,
  // one a program wrote into again, next to a job folder of a run still going in another process.
  test::ScratchDir scratch;
  const auto root = scratch / "root";
  const auto aside = root / SET_ASIDE_FOLDER;
  std::filesystem::create_directories(aside / "018f0c7e-0000-7000-8000-000000000001");
  std::filesystem::create_directories(aside / "018f0c7e-0000-7000-8000-000000000002/late/deeper");
  std::ofstream(aside / "018f0c7e-0000-7000-8000-000000000002/late/out.txt") << "written after the emptying";
  // Sits directly under the root under a job's name, so it may belong to a running job and must
  // stay.
  std::filesystem::create_directories(root / "018f0c7e-0000-7000-8000-000000000003");
  std::filesystem::create_directories(root / ".kept-by-someone");
  std::filesystem::create_directories(scratch / "outside");
  std::ofstream(scratch / "outside/keep.txt") << "precious";
  // The link itself has to go while its target keeps its content.
  std::filesystem::create_symlink(scratch / "outside", aside / "link");
  ::chmod(root.c_str(), 0700);

  EXPECT_EQ(remove_set_aside(root), 0);
  // The folder for set-aside entries stays; only what is in it is removed.
  EXPECT_TRUE(std::filesystem::is_empty(aside));
  EXPECT_TRUE(std::filesystem::exists(root / "018f0c7e-0000-7000-8000-000000000003"));
  EXPECT_TRUE(std::filesystem::exists(root / ".kept-by-someone"));
  EXPECT_EQ(read_all(scratch / "outside/keep.txt"), "precious");

  // Nothing to do is no error; a root others can write is not this program's to clean.
  EXPECT_EQ(remove_set_aside(scratch / "missing"), 0);
  // Now the root exists but has no set-aside folder, which is no error either.
  std::filesystem::remove_all(aside);
  EXPECT_EQ(remove_set_aside(root), 0);
  std::filesystem::create_directories(aside / "x");
  ::chmod(root.c_str(), 0777);
  // Failure is reported as an errno value, and the refusal comes before anything is removed.
  EXPECT_EQ(remove_set_aside(root), EPERM);
  EXPECT_TRUE(std::filesystem::exists(aside / "x"));
}

}  // namespace
}  // namespace quarn::sandbox
