#pragma once
// The asynchronous runtime: tasks (asio coroutines) run on a set of event loops, one thread each, and
// blocking file work on threads beside them, so that no task thread ever waits on the disk.
// One loop per thread rather than one queue shared by all: a shared queue wakes an idle thread for
// every handler it is given, so each readiness of a run's pipes or child moved the run to another
// thread and woke several more for nothing; on a loop of its own a task stays on one thread and a
// handler it posts waits for that thread instead of waking another.
// Each loop has a pair of file threads of its own: a run's file work goes to its loop's pair, so the
// threads that wake for one run are the same few each time (warm, on the processors the run already
// uses) instead of any of a shared pool; two rather than one so that one slow call (a removal on a
// slow disk) does not hold up the next run's preparation on the same loop.
// Every hand-off between threads costs a wake-up of a sleeping thread, so a task also runs on its
// loop's file threads where its work starts or ends with file work: its first step (a run's
// preparation) starts there, and its last steps after its last file work (a run's answer) go on
// there; what waits on pipes, children and timers always completes on the loop.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace quarn::sandbox {

class Runtime {
 public:
  Runtime(std::size_t worker_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The loop for a new task: the first loop with no task in flight, else the next in turn.
  // A loop counts a task from this call until the last copy of the executor it returned (held by the
  // task, its handlers and its objects) is gone. Runs one after another thus stay on one warm thread;
  // runs started together spread over all threads. The first function handed to the executor from
  // outside its loop (the start of a co_spawn) runs on the loop's file threads, everything after on
  // the loop.
  asio::any_io_executor executor();
  // The file threads for the calling thread: its loop's pair when it is a loop's thread or one of the
  // pair, else the shared pool.
  asio::any_io_executor file_executor() noexcept;
  // Whether the calling thread is one of a loop's file threads.
  static bool on_file_thread() noexcept;
  // The shared pool, for waits that may block for long; not used for a run's file work.
  asio::any_io_executor blocking_executor() noexcept { return blocking_->get_executor(); }

  // Tasks in flight per loop, in loop order (for tests and the benchmark's report).
  std::vector<std::size_t> tasks_per_loop() const;

  struct Loop;  // one event loop with its thread and its file threads

 private:
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> next_{0};
  std::unique_ptr<asio::thread_pool> blocking_;
};

// The process-wide runtime, made on first use and never torn down: tasks left running when the
// process ends (a child that outlives its window) must not meet destroyed pools. Making it also sets
// SIGPIPE to be ignored, so a write to a closed pipe fails instead of ending the process.
Runtime& runtime();

namespace detail {
struct NothingAfter {
  void operator()() const noexcept {}
};

// Posts `f` to `blocking` and hands its result (nullopt when it threw) to the awaiting task: on the
// task's own executor, or right there on the file thread when `stay` (see finish_on_file_thread).
// `after` then runs on that thread.
template <class R, class F, class After>
auto hop_to_file_thread(asio::any_io_executor blocking, bool stay, F f, After after) {
  // Named, not a temporary inside co_await (see on_blocking_pool).
  auto initiation = [blocking, stay](auto handler, F work, After after) {
    auto resume = asio::get_associated_executor(handler);
    asio::post(blocking, [stay, work = std::move(work), after = std::move(after), handler = std::move(handler),
                          guard = asio::make_work_guard(resume)]() mutable {
      std::optional<R> result;
      try {
        result.emplace(work());
      } catch (...) {
      }
      if (stay) {
        std::move(handler)(std::move(result));
      } else {
        asio::dispatch(guard.get_executor(), [handler = std::move(handler), result = std::move(result)]() mutable {
          std::move(handler)(std::move(result));
        });
      }
      // Nothing of the task's is held while `after` runs.
      guard.reset();
      try {
        after();
      } catch (...) {
      }
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<R>)>(
      std::move(initiation), asio::use_awaitable, std::move(f), std::move(after));
}

// `f` right here, for a task that is on a file thread already; `after` goes to the file threads to
// run once the task has gone on.
template <class R, class F, class After>
std::optional<R> run_here(F& f, After& after) {
  std::optional<R> result;
  try {
    result.emplace(f());
  } catch (...) {
  }
  if constexpr (!std::is_same_v<After, NothingAfter>) {
    asio::post(runtime().file_executor(), [after = std::move(after)]() mutable {
      try {
        after();
      } catch (...) {
      }
    });
  }
  return result;
}

// A task's file work: right here when it is on a file thread already, else on its loop's file
// threads, after which it goes on on its own executor or, when `stay`, on that file thread.
template <class R, class F, class After>
asio::awaitable<std::optional<R>> file_step(bool stay, F f, After after) {
  static_assert(!std::is_void_v<R>, "return a value (e.g. an error code) from blocking work");
  if (Runtime::on_file_thread()) co_return run_here<R>(f, after);
  // Made outside the co_await expression, whose temporaries g++ 12 may destroy twice.
  auto hop = hop_to_file_thread<R>(runtime().file_executor(), stay, std::move(f), std::move(after));
  co_return co_await std::move(hop);
}
}  // namespace detail

// Runs `f` on the calling loop's file threads (Runtime::file_executor) and resumes the awaiting task
// on its own executor with f's result; nullopt when `f` ended without one (it threw). A task that is
// on a file thread already (its first step) runs `f` there and then, without a hop.
// g++ 12 destroys a capturing lambda twice when it is a temporary inside a co_await expression: name
// the lambda first and pass it with std::move. The same holds for a temporary made by a conditional
// expression there (co_await f(c ? std::string(a) : std::string())): make it a named local first.
// `after` runs on the same file thread once the task has been handed its result: work that the task
// need not wait for (a removal left over) without waking another thread for it.
template <class F, class After, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> on_blocking_pool(F f, After after) {
  return detail::file_step<R>(false, std::move(f), std::move(after));
}

// The same without work left over for after.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> on_blocking_pool(F f) {
  return on_blocking_pool(std::move(f), detail::NothingAfter{});
}

// Like on_blocking_pool, but the awaiting task goes on right there, on the file thread, until its next
// wait, instead of on its loop: for a task's last steps after its last file work (making and handing
// over its answer), which then leave without one more wake-up of the loop. Nothing the task does
// there may need its loop's thread; a later wait of the task completes on its loop as usual.
template <class F, class After, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> finish_on_file_thread(F f, After after) {
  return detail::file_step<R>(true, std::move(f), std::move(after));
}

// An operating-system error as text: the system's message for the number, " (os error N)".
std::string os_error_text(int error_number);

}  // namespace quarn::sandbox

namespace quarn::sandbox {
// Sets SIGPIPE to be ignored in this process (once; later calls do nothing).
void ignore_sigpipe() noexcept;
}  // namespace quarn::sandbox
