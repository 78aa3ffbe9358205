/*
 * Starts real programs through run_process and compares the PhaseOutput that comes back with what
 * the child really did: exit code, captured streams, the two stop flags and the duration. Most
 * cases go through bash() to build a command and run_ok() to run it to its end, while start
 * failures are read from the raw result. The later tests drive the pieces of a run directly, on
 * pipes made in the test: read_capped, feed_stdin and drain_timeout, then the UTF-8 repair.
 * Several tests depend on state that belongs to the whole process, namely the descriptor table,
 * the descriptor limit and how SIGPIPE is handled, so they would disturb each other if run at the
 * same time in one process. The children rely on Linux's /proc and on ordinary tools such as head,
 * grep and ps.
 */
#include "quarn/sandbox/process.hpp"

#include <fcntl.h>
#include <pthread.h>
// glibc 2.36 declares it without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "quarn/sandbox/utf8.hpp"
#include "run_support.hpp"

namespace quarn::sandbox {
namespace {

using namespace std::chrono_literals;
using test::run_sync;

// The name has no slash, so the shell is looked up on PATH. The script travels as one argument
// after -c and needs no further quoting.
LocalCommand bash(std::string script, std::filesystem::path dir = "/tmp") {
  return {"bash", {"-c", std::move(script)}, std::move(dir), {}};
}

// A run that cannot start becomes an exception, so a test can use the output without checking
// first. Inside std::async the exception is kept in the future and rethrown by get(). The default
// cap is 1048576 bytes for each stream.
PhaseOutput run_ok(const LocalCommand& command, std::string_view stdin_bytes = {},
                   std::chrono::steady_clock::duration limit = 5s, std::uint64_t cap = 1 << 20) {
  auto result = run_sync(run_process(command, stdin_bytes, limit, cap));
  if (!result) throw std::runtime_error("start failed: " + result.error().message());
  return std::move(result).value();
}

TEST(RunProcess, ReportsWhatTheChildDid) {
  struct Case {
    const char* name;
    std::string script;
    std::string stdin_bytes;
    // Empty when a signal ended the child, which keeps that apart from any number the child could
    // return itself.
    std::optional<std::int32_t> exit_code;
    std::string stdout;
    std::string stderr;
  };
  const std::string big_stdin(1 << 20, 'x');  // far more than a pipe holds
  // A shell reports a child killed by signal 9 as 128 + 9 = 137, so exit 137 must stay a plain
  // code while a real signal gives no code. In the last case the child prints 61 FF 62 E2 82: FF
  // is one replacement, and the unfinished pair E2 82 is one more. The expected literal is split
  // before "b" because b is a hex digit and would otherwise be read as part of the \xBD escape.
  const Case cases[] = {
      {"two letters", "printf 'hi\\n'", "", 0, "hi\n", ""},
      {"exit code", "exit 3", "", 3, "", ""},
      {"137 is only a code here", "exit 137", "", 137, "", ""},
      {"streams stay apart", "echo out; echo err >&2; exit 1", "", 1, "out\n", "err\n"},
      {"own signal", "kill -SEGV $$", "", std::nullopt, "", ""},
      {"abort", "kill -ABRT $$", "", std::nullopt, "", ""},
      {"stdin reaches the child", "cat", "line one\nline two", 0, "line one\nline two", ""},
      {"no stdin is the end of input", "cat; echo done", "", 0, "done\n", ""},
      {"stdin never read", "echo ignored", big_stdin, 0, "ignored\n", ""},
      {"invalid UTF-8 becomes U+FFFD", "printf 'a\\xffb\\xe2\\x82'", "", 0, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken outside the call, so this span includes everything run_process does; the duration it
    // reports may not be longer.
    auto before = std::chrono::steady_clock::now();
    auto output = run_ok(bash(c.script), c.stdin_bytes);
    auto wall = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(output.exit_code, c.exit_code);
    EXPECT_EQ(output.stdout, c.stdout);
    EXPECT_EQ(output.stderr, c.stderr);
    EXPECT_FALSE(output.timed_out);
    EXPECT_FALSE(output.truncated);
    EXPECT_GT(output.duration, 0ns);
    EXPECT_LE(output.duration, wall);
    // Two seconds is the time a drain waits, so a run that needed one would fail here.
    EXPECT_LT(output.duration, 2s) << "no drain should have been needed";
  }
}

TEST(RunProcess, StartErrorsComeFromTheSystem) {
  test::ScratchDir scratch;
  struct Case {
    const char* name;
    LocalCommand command;
    int error_number;
  };
  scratch.write("not-executable", "#!/bin/sh\n", 0644);
  // Each row has one cause only: "true" exists, so its ENOENT can come only from the folder, and
  // the script with mode 0644 exists but has no execute bit. Its name contains a slash, so PATH is
  // not searched for it.
  const Case cases[] = {
      {"program not on PATH", {"quarn-no-such-program", {}, scratch.path(), {}}, ENOENT},
      {"working folder missing", {"true", {}, scratch / "missing", {}}, ENOENT},
      {"no execute permission", {"./not-executable", {}, scratch.path(), {}}, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_sync(run_process(c.command, "", 5s, 1024));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().value(), c.error_number);
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(RunProcess, ProgramWithSlashResolvesInTheWorkingFolder) {
  test::ScratchDir scratch;
  // The script prints its own working folder, so one line of output shows both that the relative
  // name was found there and that the child was started there.
  scratch.write("program", "#!/bin/sh\necho from \"$PWD\"\n", 0755);
  auto output = run_ok({"./program", {}, scratch.path(), {}});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout, "from " + scratch.path().string() + "\n");
}

TEST(RunProcess, PassingALimitKillsTheWholeGroup) {
  // The background sleep stays in the shell's group; it must die with the shell. Its pid is the
  // first line of stdout.
  struct Case {
    const char* name;
    std::string script;
    std::uint64_t cap;
    bool timed_out;
    bool truncated;
    std::string stderr;
  };
  // Both scripts end in wait, so the shell is still running when the limit passes and has no exit
  // code of its own. In the second, a pid line such as "12345\n" plus 5000 zero bytes makes 5006,
  // over the cap of 4096, and this happens well before the one-second limit. The pid is printed
  // first so that it is among the bytes kept.
  const Case cases[] = {
      {"time limit", "sleep 30 & echo $!; echo before >&2; wait", 4096, true, false, "before\n"},
      {"output cap", "sleep 30 & echo $!; sleep 0.1; head -c 5000 /dev/zero; wait", 4096, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = std::chrono::steady_clock::now();
    auto output = run_ok(bash(c.script), "", 1s, c.cap);
    auto wall = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(output.timed_out, c.timed_out);
    EXPECT_EQ(output.truncated, c.truncated);
    EXPECT_EQ(output.exit_code, std::nullopt);
    EXPECT_EQ(output.stderr, c.stderr);
    if (c.timed_out) EXPECT_GE(output.duration, 1s);
    EXPECT_LT(wall, 3s);
    // stoi stops at the newline, so the zero bytes that follow the pid in the capped case do no
    // harm.
    pid_t background = std::stoi(output.stdout);
    // Polls for up to 100 times 10 ms, because a killed process can remain visible for a moment
    // after the run has returned.
    for (int i = 0; i < 100 && test::process_alive(background); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(test::process_alive(background));
  }
}

TEST(RunProcess, OutputCapCountsBytesPerStream) {
  constexpr std::uint64_t cap = 1 << 20;
  struct Case {
    const char* name;
    std::string script;
    bool truncated;
    std::optional<std::int32_t> exit_code;
    std::size_t stdout_bytes;
    std::size_t stderr_bytes;
  };
  // Output of exactly the cap is complete; the first byte beyond it, 1048577 in all, is what marks
  // the run truncated. The second row prints 2 MiB in total and still passes, since the streams
  // are not added together. The last two go on as sleep 30, so they end early only if passing the
  // cap stops the child.
  const Case cases[] = {
      {"exactly the cap, then exit", "head -c 1048576 /dev/zero; exit 7", false, 7, cap, 0},
      {"cap on each stream", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2", false, 0, cap, cap},
      {"one byte more on stdout, still running", "head -c 1048577 /dev/zero; exec sleep 30", true, std::nullopt, cap, 0},
      {"one byte more on stderr, still running", "head -c 1048577 /dev/zero >&2; exec sleep 30", true, std::nullopt, 0, cap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = run_ok(bash(c.script), "", 10s, cap);
    EXPECT_EQ(output.truncated, c.truncated);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.exit_code, c.exit_code);
    EXPECT_EQ(output.stdout.size(), c.stdout_bytes);
    EXPECT_EQ(output.stderr.size(), c.stderr_bytes);
    EXPECT_LT(output.duration, 2s) << "an over-cap stop must not wait for the time limit";
  }
}

TEST(RunProcess, OverCapAndExitAtOnceIsEitherOutcome) {
  // All 5000 bytes fit into a pipe, so the child can finish before anything is read. It may then
  // have exited with 0 by itself or have been killed for passing the cap, and timing decides
  // which, hence several rounds. What must hold is that the flag and the exit code agree, and that
  // 1000 bytes are kept either way.
  for (int round = 0; round < 5; ++round) {
    auto output = run_ok(bash("head -c 5000 /dev/zero"), "", 5s, 1000);
    EXPECT_EQ(output.stdout.size(), 1000u);
    if (output.truncated) {
      EXPECT_EQ(output.exit_code, std::nullopt);
    } else {
      EXPECT_EQ(output.exit_code, 0);
    }
  }
}

TEST(RunProcess, ChildStartsWithDefaultSigpipeAndNoBlockedSignals) {
  // Spawned from a thread that blocks signals, in a process that ignores SIGPIPE: neither may reach
  // the child.
  ignore_sigpipe();
  std::string status;
  std::thread masked([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // pthread_sigmask changes only the calling thread, and a child inherits the mask of the thread
    // that spawns it. A context of its own, run on this thread, keeps the coroutine here; on
    // another thread the blocked signals would not be in play and the test would prove nothing.
    asio::io_context context;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          LocalCommand grep{"grep", {"-E", "^Sig(Ign|Blk):", "/proc/self/status"}, "/tmp", {}};
          auto result = co_await run_process(grep, "", 5s, 4096);
          if (result) status = result.value().stdout;
        },
        asio::detached);
    context.run();
  });
  // The thread writes status through a reference, so it must have ended before the string is read.
  masked.join();
  std::istringstream lines(status);
  std::string name, mask;
  int seen = 0;
  while (lines >> name >> mask) {
    auto bits = std::stoull(mask, nullptr, 16);
    if (name == "SigBlk:") EXPECT_EQ(bits, 0u) << mask;
    // The mask is hexadecimal with signal n at bit n - 1. SIGPIPE is 13, so its bit is 1 << 12,
    // shown as 1000.
    if (name == "SigIgn:") EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << mask;
    ++seen;
  }
  // If the run failed to start, status is empty and the loop checks nothing; the count turns that
  // into a failure.
  EXPECT_EQ(seen, 2) << status;
}

TEST(RunProcess, ChildGetsAProcessGroupOfItsOwn) {
  // $$ is the shell's pid, and a process that leads its group has a group id equal to its pid.
  // Being different from the test's own group matters because passing a limit kills the whole
  // group.
  auto output = run_ok(bash("ps -o pgid= -p $$; echo $$"));
  std::istringstream words(output.stdout);
  long group = 0, pid = 0;
  words >> group >> pid;
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, ::getpgrp());
}

TEST(RunProcess, BackgroundProcessKeepsWhatWasPrinted) {
  // The background sleep holds stdout open (stderr goes elsewhere): that drain waits 2 s and keeps
  // what the script printed before it exited.
  auto output = run_ok(bash("sleep 20 2>/dev/null & echo $!; echo printed; echo to-stderr >&2; exit 5"));
  EXPECT_EQ(output.exit_code, 5);
  EXPECT_FALSE(output.timed_out);
  EXPECT_EQ(output.stderr, "to-stderr\n");
  std::istringstream lines(output.stdout);
  std::string pid_line, printed;
  std::getline(lines, pid_line);
  std::getline(lines, printed);
  EXPECT_EQ(printed, "printed");
  // The reported duration includes the drain, so it lies between two and three seconds although
  // the script itself ends at once.
  EXPECT_GE(output.duration, DRAIN_TIMEOUT);
  EXPECT_LT(output.duration, DRAIN_TIMEOUT + 1s);
  pid_t background = std::stoi(pid_line);
  EXPECT_TRUE(test::process_alive(background)) << "a normal exit leaves the group alone";
  ::kill(background, SIGKILL);
}

// Open descriptors of this process.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;  // the listing's own
}

// Waits up to `limit` for the count to come back to at most `expected` (a descriptor that the
// runtime still had open from earlier work may close meanwhile); the count last seen.
std::size_t descriptors_settle_at(std::size_t expected, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::size_t now = open_descriptors();
  while (now > expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    now = open_descriptors();
  }
  return now;
}

TEST(RunProcess, FinishedRunHoldsNoDescriptor) {
  // Runs before counting make whatever the runtime opens once (its event loop, its timers).
  run_ok(bash("true"));
  // The baseline has to come after the first run, or descriptors that stay open for the runtime
  // would count as leaks.
  const std::size_t before = open_descriptors();
  struct Case {
    const char* name;
    std::string script;  // prints the background pid first
  };
  // In the first row the sleep inherits both streams, so neither reaches its end when the shell
  // exits. In the second only stderr is held, and the pid goes there because stdout ends with the
  // shell.
  const Case cases[] = {
      {"both streams held", "sleep 30 & echo $!; exit 0"},
      {"stderr held, stdout ends", "sleep 30 >/dev/null & echo $! >&2; exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = run_ok(bash(c.script));
    EXPECT_EQ(output.exit_code, 0);
    // The pid is on whichever stream the script chose; stdout is empty in the second case.
    pid_t background = std::stoi(output.stdout.empty() ? output.stderr : output.stdout);
    EXPECT_TRUE(test::process_alive(background));
    EXPECT_LE(descriptors_settle_at(before, 1000ms), before) << "the expired streams' read ends are still open";
    ::kill(background, SIGKILL);
  }
}

TEST(RunProcess, LowDescriptorLimitNeverMisjudgesARun) {
  // With few descriptors left, concurrent runs take each other's last ones: a run may fail to get its
  // pipes (a start error) or its process descriptor (then it is waited for by pid), and a run that
  // started must still end as the child did.
  run_ok(bash("true"));
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit that leaves exactly `spare` descriptor numbers free below it.
  constexpr int spare = 14;
  int limit = 0;
  // Walks up from descriptor 0 and counts the numbers not in use. With 0 to 9 open and nothing
  // above, the free ones counted are 10 to 23 and the loop leaves limit at 24, the first number
  // not allowed.
  for (int free_below = 0; free_below < spare; ++limit) {
    if (::fcntl(limit, F_GETFD) < 0) ++free_below;
  }
  rlimit low = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be put
  // back without privileges.
  low.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  struct Case {
    std::string script;
    std::optional<std::int32_t> exit_code;
    bool timed_out;
  };
  // With a limit of one second, the first script ends by itself after 0.3 s with code 3, and the
  // second has to be killed.
  const Case cases[] = {{"sleep 0.3; exit 3", 3, false}, {"exec sleep 30", std::nullopt, true}};
  std::vector<std::future<Result<PhaseOutput, std::error_code>>> runs;
  for (int i = 0; i < 24; ++i) {
    // The lambda keeps a reference into cases. That holds because runs is declared later and so
    // destroyed first, and the destructor of a future from std::async waits for its thread.
    const Case& c = cases[i % 2];
    runs.push_back(std::async(std::launch::async, [&c] { return run_sync(run_process(bash(c.script), "", 1s, 4096)); }));
  }
  int started = 0;
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i % 2];
    auto result = runs[i].get();
    if (!result) {
      // Running out of descriptors is the only start error accepted here; any other would be a
      // different failure.
      EXPECT_EQ(result.error().value(), EMFILE);
      continue;
    }
    ++started;
    const auto& output = result.value();
    EXPECT_EQ(output.exit_code, c.exit_code);
    EXPECT_EQ(output.timed_out, c.timed_out);
    EXPECT_GE(output.duration, c.timed_out ? 1s : 300ms);
    EXPECT_LT(output.duration, 3s);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // Without this, a round in which no run started would pass with no outcome checked.
  EXPECT_GT(started, 0);
}

TEST(ProcessDescriptors, OpenUnlessTheTestRunRefusesThem) {
  // The run registered with the preload that fails pidfd_open says so, so that its results are known
  // to come from waiting by pid.
  int fd = ::pidfd_open(::getpid(), 0);
  // Saved at once, since later calls may change errno.
  const int error = errno;
  if (std::getenv("QUARN_TEST_NO_PIDFD") != nullptr) {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, ENOSYS);
  } else {
    EXPECT_GE(fd, 0) << "this kernel gives process descriptors";
  }
  if (fd >= 0) ::close(fd);
  // Likewise the run whose preload also refuses detached threads: its children are waited for by
  // the last resort.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // pthread_create returns its error instead of setting errno. The thread is detached, so nothing
  // has to join it.
  const int rc = ::pthread_create(&thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_attr_destroy(&attributes);
  if (std::getenv("QUARN_TEST_NO_WAITER_THREADS") != nullptr) {
    EXPECT_EQ(rc, EAGAIN);
  } else {
    EXPECT_EQ(rc, 0);
  }
}

TEST(RunProcess, WaitsHoldUpNoOtherRunNorFileWork) {
  // More slow runs than the blocking pool has threads. Had each slow run's wait held a pool thread
  // (the last resort once did), the quick run's wait and the file work would queue behind them.
  run_ok(bash("true"));
  test::ScratchDir scratch;
  constexpr int slow_runs = 64;
  // Must match the "sleep 3" in the script below, because the slow runs' durations are checked
  // against it.
  constexpr auto slow = 3s;
  std::vector<std::future<Result<PhaseOutput, std::error_code>>> slow_done;
  for (int i = 0; i < slow_runs; ++i) {
    // Each script creates its own marker before it sleeps, which shows that the child is running
    // and not merely that its run was requested.
    const auto marker = scratch / ("started-" + std::to_string(i));
    slow_done.push_back(std::async(std::launch::async, [marker] {
      return run_sync(run_process(bash("touch '" + marker.string() + "'; sleep 3"), "", 20s, 4096));
    }));
  }
  const auto started_by = std::chrono::steady_clock::now() + 20s;
  auto all_started = [&] {
    for (int i = 0; i < slow_runs; ++i)
      if (!std::filesystem::exists(scratch / ("started-" + std::to_string(i)))) return false;
    return true;
  };
  while (!all_started() && std::chrono::steady_clock::now() < started_by) std::this_thread::sleep_for(10ms);
  // The timings below mean something only when every slow run has got as far as its child.
  ASSERT_TRUE(all_started());

  // Both while the slow runs still wait.
  auto quick_done = std::async(std::launch::async, [] { return run_ok(bash("echo quick"), "", 20s); });
  const auto file_work_from = std::chrono::steady_clock::now();
  auto file_work = []() -> asio::awaitable<std::optional<int>> {
    auto work = [] { return 7; };
    co_return co_await on_blocking_pool(std::move(work));
  };
  EXPECT_EQ(run_sync(file_work()), 7);
  // Half of the three seconds a slow child sleeps: work queued behind those waits would take
  // longer, while work on a free thread is far quicker.
  EXPECT_LT(std::chrono::steady_clock::now() - file_work_from, 1500ms) << "file work waited for the slow runs";

  auto quick = quick_done.get();
  EXPECT_EQ(quick.stdout, "quick\n");
  EXPECT_EQ(quick.exit_code, 0);
  EXPECT_LT(quick.duration, 1500ms) << "the quick run was timed with the slow runs' waits";

  for (auto& done : slow_done) {
    auto result = done.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value().exit_code, 0);
    EXPECT_FALSE(result.value().timed_out);
    EXPECT_GE(result.value().duration, slow);
    EXPECT_LT(result.value().duration, slow + 5s);
  }
}

TEST(RunProcess, ConcurrentRunsNeverHoldEachOthersPipes) {
  // Quick runs started together with slow ones: had a slow child inherited a quick run's pipe end,
  // that quick run would wait for its drain.
  std::vector<std::future<PhaseOutput>> slow, quick;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::async(std::launch::async, [] { return run_ok(bash("sleep 2.5"), "", 10s); }));
    quick.push_back(std::async(std::launch::async, [i] {
      // cat ends only when each copy of the write end of its stdin is closed, so an inherited copy
      // would also show up as a delay. For i = 3 the output is "in3 " from cat and then "3\n" from
      // echo.
      return run_ok(bash("cat; echo " + std::to_string(i)), "in" + std::to_string(i) + " ", 10s);
    }));
  }
  for (int i = 0; i < 8; ++i) {
    auto output = quick[i].get();
    EXPECT_EQ(output.stdout, "in" + std::to_string(i) + " " + std::to_string(i) + "\n");
    // Below both the two-second drain and the 2.5 s sleep, so waiting on a slow child in either
    // way fails the check. The duration is measured inside the run, so the order in which the
    // futures are collected does not affect it.
    EXPECT_LT(output.duration, 1500ms);
  }
  for (auto& run : slow) EXPECT_EQ(run.get().exit_code, 0);
}

// --- the three pipe tasks on their own ---

struct PipeEnds {
  int read = -1;
  int write = -1;
  // The ends are plain numbers with no destructor, so each must be closed by the test or handed to
  // a stream_descriptor, which closes it. O_CLOEXEC keeps them out of programs executed by this
  // process.
  PipeEnds() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read = fds[0];
    write = fds[1];
  }
};

TEST(ReadCapped, KeepsAtMostTheCap) {
  struct Case {
    std::size_t written;
    std::uint64_t cap;
    std::size_t kept;
    bool truncated;
  };
  // The rows sit on both sides of the cap: 8192 bytes with a cap of 8192 is complete, 8193 is
  // truncated with 8192 kept. A cap of 0 keeps nothing, yet still tells an empty stream from one
  // that had a byte.
  const Case cases[] = {
      {0, 0, 0, false},        {1, 0, 0, true},          {10, 10, 10, false},
      {11, 10, 10, true},      {8192, 8192, 8192, false}, {8193, 8192, 8192, true},
      {20000, 100000, 20000, false}, {1048576, 1048576, 1048576, false}, {1048577, 1048576, 1048576, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.written << " bytes, cap " << c.cap);
    PipeEnds pipe;
    // The writer needs its own thread because the larger rows do not fit in a pipe and would block
    // until someone reads. Closing the end afterwards gives the reader its end of file when the
    // cap is not passed.
    std::thread writer([&] {
      std::string bytes(c.written, 'b');
      std::size_t done = 0;
      while (done < bytes.size()) {
        // A write to a pipe may take only part of the bytes, so the loop goes on from where the
        // last one stopped.
        ssize_t n = ::write(pipe.write, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the reader stopped at the cap
        done += static_cast<std::size_t>(n);
      }
      ::close(pipe.write);
    });
    auto capture = std::make_shared<Capture>();
    run_sync(read_capped(asio::posix::stream_descriptor(runtime().executor(), pipe.read), c.cap, capture));
    writer.join();
    EXPECT_EQ(capture->bytes.size(), c.kept);
    EXPECT_EQ(capture->truncated, c.truncated);
  }
}

TEST(FeedStdin, WritesEverythingThenCloses) {
  PipeEnds pipe;
  std::string bytes(300000, 'q');
  // In a string of equal letters, bytes swapped or sent twice in place of others would go
  // unnoticed; one different letter pins the position.
  bytes[12345] = 'z';
  std::string received;
  // 300000 bytes are more than a pipe holds by default, so the feeder can finish only while
  // someone reads.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe.read, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe.read);
  });
  run_sync(feed_stdin(asio::posix::stream_descriptor(runtime().executor(), pipe.write), bytes));
  reader.join();  // only ends because the writer closed its end
  EXPECT_EQ(received, bytes);
}

TEST(FeedStdin, GoneReaderEndsTheWriterQuietly) {
  ignore_sigpipe();
  PipeEnds pipe;
  ::close(pipe.read);
  auto start = std::chrono::steady_clock::now();
  // Had SIGPIPE not been ignored, this test binary would end here.
  run_sync(feed_stdin(asio::posix::stream_descriptor(runtime().executor(), pipe.write), std::string(200000, 'x')));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(::fcntl(pipe.write, F_GETFD), -1) << "the writer closes its end after the error";
}

TEST(DrainTimeout, ExpiresButKeepsWhatWasRead) {
  struct Case {
    const char* name;
    bool close_writer;
    DrainResult expected;
  };
  const Case cases[] = {{"writer closes", true, DrainResult::Finished}, {"writer stays", false, DrainResult::Expired}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeEnds pipe;
    // Five bytes fit in the pipe, so this cannot block although nobody reads yet.
    ASSERT_EQ(::write(pipe.write, "early", 5), 5);
    if (c.close_writer) ::close(pipe.write);
    // The reader is given the coroutine's executor, which is this strand, so its handlers and the
    // code waiting in drain_timeout do not run at the same time.
    auto strand = asio::make_strand(runtime().executor());
    auto outcome = run_sync(asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<std::pair<DrainResult, std::string>> {
          auto executor = co_await asio::this_coro::executor;
          // Handed to both the reader and drain_timeout, so that the wait can learn of the
          // reader's progress.
          auto changed = std::make_shared<ChangeSignal>(executor);
          ReaderTask reader(executor, asio::posix::stream_descriptor(executor, pipe.read), 1024, changed);
          auto start = std::chrono::steady_clock::now();
          auto result = co_await drain_timeout(reader, changed, 300ms);
          auto waited = std::chrono::steady_clock::now() - start;
          EXPECT_LT(waited, 1s);
          if (result == DrainResult::Expired) EXPECT_GE(waited, 300ms);
          // The pair is built while reader still exists; the bytes must be taken out here because
          // the reader ends with this coroutine.
          co_return std::pair{result, reader.capture().bytes};
        },
        asio::use_awaitable));
    EXPECT_EQ(outcome.first, c.expected);
    EXPECT_EQ(outcome.second, "early");
    // The write end has to stay open until the outcome is known, or the reader would see end of
    // file and finish instead of expiring.
    if (!c.close_writer) ::close(pipe.write);
  }
}

TEST(LossyUtf8, EachMaximalInvalidSubpartIsOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
    bool valid;
  };
  // A replacement covers the longest run of bytes that could still have begun a valid character.
  // F1 80 80 could, so it becomes one, and the E2 82 AC after it survives. After E0 the next byte
  // must be A0 to BF, so in E0 80 80 the lead fails alone and each 80 is replaced too: three. ED
  // allows at most 9F next and F4 at most 8F, which gives three and four. The string with a NUL
  // passes its length, 6, because the constructor would otherwise stop at the zero byte.
  const Case cases[] = {
      {"", "", true},
      {"plain", "plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6), true},
      {"\xFF", R, false},
      {"a\x80" "b", "a" + R + "b", false},
      {"\xC3", R, false},                                   // cut off at the end
      {"\xE2\x82", R, false},                               // two bytes of a three-byte sequence
      {"\xE2\x82" "A", R + "A", false},
      {"\xF0\x9F\x98", R, false},
      {"\xF1\x80\x80\xE2\x82\xAC", R + "\xE2\x82\xAC", false},
      {"\xC0\xAF", R + R, false},                           // overlong: no lead byte starts it
      {"\xE0\x80\x80", R + R + R, false},                   // overlong three-byte
      {"\xED\xA0\x80", R + R + R, false},                   // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, false},           // above U+10FFFF
      {"\xF5\x80", R + R, false},
  };
  for (const Case& c : cases) {
    // Prints the bytes in escaped form, so that a failing row with invalid UTF-8 can still be read
    // in the log.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace quarn::sandbox
