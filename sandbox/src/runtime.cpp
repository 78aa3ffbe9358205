#include "quarn/sandbox/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/steady_timer.hpp>

namespace quarn::sandbox {

struct Runtime::Loop {
  // Run by one thread; others may still post to it.
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> idle_guard = asio::make_work_guard(context);
  std::thread thread;
  // The loop's pair of file threads, which know their loop (Runtime::file_executor).
  asio::io_context files{2};
  asio::executor_work_guard<asio::io_context::executor_type> files_guard = asio::make_work_guard(files);
  std::thread file_threads[2];
  // Tasks handed this loop by executor() whose executor is still held somewhere.
  std::atomic<std::size_t> tasks{0};
};

namespace {

// The loop whose thread is the calling one; null on any other thread.
thread_local Runtime::Loop* current_loop = nullptr;
// The loop whose file thread is the calling one; null on any other thread.
thread_local Runtime::Loop* current_files = nullptr;


// Counts one task on its loop for as long as any copy of the task's executor lives.
struct TaskCount {
  // `counted`: the caller has counted the task already.
  TaskCount(std::atomic<std::size_t>& count, bool counted) : count(count) {
    if (!counted) count.fetch_add(1, std::memory_order_relaxed);
  }
  ~TaskCount() { count.fetch_sub(1, std::memory_order_release); }
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
  std::atomic<std::size_t>& count;
};

// What the executors handed out for one task share: its count on its loop, and whether its first
// step has been handed over yet.
struct TaskState {
  TaskState(Runtime::Loop& loop, std::atomic<std::size_t>& tasks, bool counted)
      : loop(loop), count(tasks, counted) {}
  Runtime::Loop& loop;
  TaskCount count;
  std::atomic<bool> started{false};
};

// A loop's executor that carries its task's count: every property query, requirement and preference
// goes to the loop's own executor, and the result keeps the count.
template <class Inner>
class CountedExecutor {
 public:
  CountedExecutor(Inner inner, std::shared_ptr<TaskState> task) noexcept
      : inner_(std::move(inner)), task_(std::move(task)) {}

  template <class Property>
  auto query(const Property& property) const noexcept(noexcept(asio::query(std::declval<const Inner&>(), property)))
      -> decltype(asio::query(std::declval<const Inner&>(), property)) {
    return asio::query(inner_, property);
  }

  template <class Property>
  auto require(const Property& property) const
      -> CountedExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), property))>> {
    return {asio::require(inner_, property), task_};
  }

  template <class Property>
  auto prefer(const Property& property) const
      -> CountedExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), property))>> {
    return {asio::prefer(inner_, property), task_};
  }

  // The task's first step, handed over from outside its loop (the start of a co_spawn), goes to the
  // loop's file threads: a run begins with file work, and starting it on the loop would wake the
  // loop only to hand that work on. Everything after goes to the loop.
  template <class Function>
  void execute(Function&& f) const {
    if (current_loop != &task_->loop && !task_->started.exchange(true, std::memory_order_acq_rel)) {
      asio::execution::execute(asio::require(task_->loop.files.get_executor(), asio::execution::blocking.never),
                               std::forward<Function>(f));
      return;
    }
    task_->started.store(true, std::memory_order_relaxed);
    asio::execution::execute(inner_, std::forward<Function>(f));
  }

  friend bool operator==(const CountedExecutor& a, const CountedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.task_ == b.task_;
  }
  friend bool operator!=(const CountedExecutor& a, const CountedExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  std::shared_ptr<TaskState> task_;
};

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads) {
  // The runtime's threads take no signals: those are for the application's own threads. All but
  // SIGCHLD: a child's parent is the thread that started it (a loop or a file thread), and the system
  // drops the SIGCHLD of an ended child at once only when that thread does not block it; blocked, it
  // is handed to another thread of the process, which wakes for nothing at every run's end.
  sigset_t all, previous;
  sigfillset(&all);
  sigdelset(&all, SIGCHLD);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  blocking_ = std::make_unique<asio::thread_pool>(blocking_threads);
  loops_.reserve(std::max<std::size_t>(1, worker_threads));
  for (std::size_t i = 0; i < std::max<std::size_t>(1, worker_threads); ++i) {
    auto loop = std::make_unique<Loop>();
    // A timer makes the loop open its descriptors (event queue, wake-up, timer) now rather than on
    // first use, so what the runtime holds does not grow as tasks reach more of its loops.
    { asio::steady_timer opens_descriptors(loop->context); }
    loop->thread = std::thread([loop = loop.get()] {
      current_loop = loop;
      loop->context.run();
    });
    for (auto& thread : loop->file_threads) {
      thread = std::thread([loop = loop.get()] {
        current_files = loop;
        loop->files.run();
      });
    }
    loops_.push_back(std::move(loop));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Runtime::~Runtime() {
  for (auto& loop : loops_) loop->idle_guard.reset();
  for (auto& loop : loops_) loop->thread.join();
  for (auto& loop : loops_) loop->files_guard.reset();
  for (auto& loop : loops_) {
    for (auto& thread : loop->file_threads) thread.join();
  }
  blocking_->join();
}

asio::any_io_executor Runtime::executor() {
  // Scanning from the first loop keeps consecutive runs on the same thread, whose processor and
  // caches the last run left warm; a loop in turn would wake a cold thread for each run.
  // An idle loop is claimed (its count taken from 0 to 1) in one step, so that tasks started at the
  // same moment from several threads never both take it.
  Loop* chosen = nullptr;
  for (auto& loop : loops_) {
    std::size_t idle = 0;
    if (loop->tasks.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
      chosen = loop.get();
      break;
    }
  }
  const bool counted = chosen != nullptr;
  if (chosen == nullptr) {
    // All busy: take them in turn, so a burst does not pile onto the first loop while counts settle.
    chosen = loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()].get();
  }
  return CountedExecutor<asio::io_context::executor_type>(
      chosen->context.get_executor(), std::make_shared<TaskState>(*chosen, chosen->tasks, counted));
}

asio::any_io_executor Runtime::file_executor() noexcept {
  if (current_loop != nullptr) return current_loop->files.get_executor();
  if (current_files != nullptr) return current_files->files.get_executor();
  return blocking_->get_executor();
}

bool Runtime::on_file_thread() noexcept { return current_files != nullptr; }

std::vector<std::size_t> Runtime::tasks_per_loop() const {
  std::vector<std::size_t> counts;
  for (const auto& loop : loops_) counts.push_back(loop->tasks.load(std::memory_order_acquire));
  return counts;
}

Runtime& runtime() {
  static Runtime* shared = [] {
    ignore_sigpipe();
    std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    // The shared pool serves only long waits now; a run's file work is on its loop's pair.
    return new Runtime(cores, std::max<std::size_t>(8, 2 * cores));
  }();
  return *shared;
}

void ignore_sigpipe() noexcept {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, which need not be in the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace quarn::sandbox
