#include "quarn/sandbox/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

#include <asio/steady_timer.hpp>

namespace quarn::sandbox {

struct Runtime::Loop {
  // Run by one thread; others may still post to it.
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> idle_guard = asio::make_work_guard(context);
  std::thread thread;
};

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads) : blocking_(blocking_threads) {
  // Like the pool's threads, the loops take no signals: those are for the application's own threads.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  loops_.reserve(std::max<std::size_t>(1, worker_threads));
  for (std::size_t i = 0; i < std::max<std::size_t>(1, worker_threads); ++i) {
    auto loop = std::make_unique<Loop>();
    // A timer makes the loop open its descriptors (event queue, wake-up, timer) now rather than on
    // first use, so what the runtime holds does not grow as tasks reach more of its loops.
    { asio::steady_timer opens_descriptors(loop->context); }
    loop->thread = std::thread([context = &loop->context] { context->run(); });
    loops_.push_back(std::move(loop));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Runtime::~Runtime() {
  for (auto& loop : loops_) loop->idle_guard.reset();
  for (auto& loop : loops_) loop->thread.join();
  blocking_.join();
}

asio::any_io_executor Runtime::executor() noexcept {
  return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->context.get_executor();
}

Runtime& runtime() {
  static Runtime* shared = [] {
    ignore_sigpipe();
    std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    // Blocking work is short file calls; a few threads per core keep one slow disk from stalling runs.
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
