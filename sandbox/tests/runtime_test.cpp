#include "quarn/sandbox/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "quarn/sandbox/process.hpp"
#include "run_support.hpp"

namespace quarn::sandbox {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until no loop counts a task: a finished task's last executor copies go a moment
// after its result is in.
bool all_loops_idle() {
  const auto until = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    auto counts = runtime().tasks_per_loop();
    if (std::accumulate(counts.begin(), counts.end(), std::size_t{0}) == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
}

struct Threads {
  std::thread::id first;       // the task's first step
  std::thread::id first_file;  // file work of that step
  std::thread::id loop;        // after a wait
  std::thread::id file;        // file work from there
};

// Where a task runs, and where its file work runs, also through a strand and a timer of its own.
asio::awaitable<Threads> where_it_runs() {
  const auto first = std::this_thread::get_id();
  auto here = [] { return std::this_thread::get_id(); };
  auto first_file = co_await on_blocking_pool(std::move(here));
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  asio::steady_timer timer(strand, 1ms);
  co_await timer.async_wait(asio::use_awaitable);
  auto file_thread = [] { return std::this_thread::get_id(); };
  auto file = co_await on_blocking_pool(std::move(file_thread));
  co_return Threads{first, first_file.value(), std::this_thread::get_id(), file.value()};
}

TEST(Runtime, TasksOneAfterAnotherStayOnTheFirstIdleLoop) {
  ASSERT_TRUE(all_loops_idle());
  std::set<std::thread::id> loops, files;
  for (int i = 0; i < 20; ++i) {
    auto threads = test::run_sync(where_it_runs());
    loops.insert(threads.loop);
    files.insert(threads.file);
    files.insert(threads.first);
    EXPECT_EQ(threads.first_file, threads.first) << "the first step does its file work where it is, without a hop";
    ASSERT_TRUE(all_loops_idle()) << "a finished task stops counting";
  }
  EXPECT_EQ(loops.size(), 1u);
  EXPECT_LE(files.size(), 2u) << "the first steps and the file work on the loop's own pair of file threads";
  for (const auto& file : files) EXPECT_EQ(loops.count(file), 0u) << "file work is off the loop";
}

TEST(Runtime, TasksAtOnceSpreadOverTheLoops) {
  ASSERT_TRUE(all_loops_idle());
  const std::size_t loops = runtime().tasks_per_loop().size();
  // Each task holds its loop until all have started.
  std::latch all_started(static_cast<std::ptrdiff_t>(loops));
  std::vector<std::future<Threads>> runs;
  for (std::size_t i = 0; i < loops; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      return test::run_sync([&]() -> asio::awaitable<Threads> {
        auto threads = co_await where_it_runs();
        all_started.count_down();
        // Wait on the loop without blocking it: the latch is polled on a timer.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!all_started.try_wait()) {
          timer.expires_after(1ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        co_return threads;
      }());
    }));
  }
  std::set<std::thread::id> loop_threads, file_threads;
  for (auto& run : runs) {
    auto threads = run.get();
    loop_threads.insert(threads.loop);
    file_threads.insert(threads.file);
  }
  EXPECT_EQ(loop_threads.size(), loops) << "one loop each";
  EXPECT_GT(file_threads.size(), loops / 2) << "each loop's file work on its own threads";
  EXPECT_TRUE(all_loops_idle());
}

TEST(Runtime, TheLastStepsGoOnOnTheFileThreadUntilTheNextWait) {
  struct Seen {
    std::thread::id loop, work, after_result, after_wait;
    bool after_ran_first = true;
  };
  auto seen = test::run_sync([]() -> asio::awaitable<Seen> {
    Seen seen;
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    seen.loop = std::this_thread::get_id();
    auto after_ran = std::make_shared<std::atomic<bool>>(false);
    auto work = [&seen] {
      seen.work = std::this_thread::get_id();
      return 7;
    };
    auto after = [after_ran] { *after_ran = true; };
    auto result = co_await finish_on_file_thread(std::move(work), std::move(after));
    seen.after_result = std::this_thread::get_id();
    seen.after_ran_first = *after_ran;
    EXPECT_EQ(result, 7);
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
    seen.after_wait = std::this_thread::get_id();
    co_return seen;
  }());
  EXPECT_NE(seen.work, seen.loop) << "the work is off the loop";
  EXPECT_EQ(seen.after_result, seen.work) << "the task goes on where the work ran";
  EXPECT_FALSE(seen.after_ran_first) << "`after` waits until the task has gone on to its next wait";
  EXPECT_EQ(seen.after_wait, seen.loop) << "a later wait completes on the task's loop";
  EXPECT_TRUE(all_loops_idle());
}

// Starts `true` on the loop's file thread (as a run's first child) or on the loop (as a later
// phase's child) and runs it to its end.
asio::awaitable<bool> run_true(bool on_file_thread, std::filesystem::path dir) {
  LocalCommand command{"true", {}, dir, {}};
  std::shared_ptr<StartedChild> child;
  if (on_file_thread) {
    auto start = [&command] { return std::make_shared<StartedChild>(start_child(command)); };
    child = (co_await on_blocking_pool(std::move(start))).value();
  } else {
    // After a wait the task is on its loop.
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    child = std::make_shared<StartedChild>(start_child(command));
  }
  auto ran = co_await run_process(std::move(*child), "", 5s, 1024);
  co_return ran && ran.value().exit_code == 0;
}

TEST(Runtime, AChildsEndRaisesNoSignalForOtherThreads) {
  // This thread blocks SIGCHLD, as an application's own thread may; a SIGCHLD that the system does not
  // drop at the child's end is then handed to some other thread or left pending, where the
  // signalfd sees it. A thread that starts children must let the system drop it.
  test::ScratchDir scratch;
  sigset_t chld, previous;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &chld, &previous), 0);
  int fd = ::signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (bool on_file_thread : {true, false}) {
    SCOPED_TRACE(on_file_thread ? "started on a file thread" : "started on the loop");
    ASSERT_TRUE(test::run_sync(run_true(on_file_thread, scratch.path())));
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 100), 0) << "a SIGCHLD was raised to the process";
    signalfd_siginfo info;
    while (::read(fd, &info, sizeof info) == sizeof info) {
    }
  }
  ::close(fd);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(StartedChild, OneNeverRunIsKilledAndReaped) {
  test::ScratchDir scratch;
  LocalCommand command{"sleep", {"30"}, scratch.path(), {}};
  pid_t pid;
  {
    StartedChild child = start_child(command);
    ASSERT_FALSE(child.error);
    pid = child.pid;
    ASSERT_TRUE(test::process_alive(pid));
    StartedChild moved = std::move(child);
    EXPECT_EQ(child.pid, -1);
  }
  EXPECT_FALSE(test::process_alive(pid));
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
  EXPECT_EQ(errno, ECHILD);

  StartedChild missing = start_child({"no-such-program-anywhere", {}, scratch.path(), {}});
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.pid, -1);
}

}  // namespace
}  // namespace quarn::sandbox
