#include "quarn/sandbox/runtime.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

namespace quarn::sandbox {

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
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
