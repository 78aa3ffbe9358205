#pragma once
// One child process under a wall-clock limit and a per-stream output cap: started with three pipes in
// a process group of its own, served by a stdin writer and two capped readers, watched through a
// process descriptor (without one, by pid). All waiting is on the runtime's event loop; no thread of
// the runtime blocks on the child.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include "quarn/sandbox/local.hpp"
#include "quarn/sandbox/result.hpp"

namespace quarn::sandbox {

inline constexpr std::size_t READ_CHUNK_BYTES = 8192;
inline constexpr std::chrono::seconds DRAIN_TIMEOUT{2};
inline constexpr std::chrono::seconds KILL_WAIT{5};

struct PhaseOutput {
  std::string stdout;
  std::string stderr;
  std::optional<std::int32_t> exit_code;  // only for a normal exit the runner did not cause
  std::chrono::nanoseconds duration{0};   // from just before the start until both streams are in
  bool timed_out = false;
  bool truncated = false;
};

// A child started ahead of its runner, possibly on another thread (the one that prepared its folder,
// so that it starts where its files were just written): the outcome of the start, and on success
// the pid, the parent's ends of its three pipes and the instant just before the start. One that is
// destroyed without being handed to run_process has its pipe ends closed and is killed and reaped.
struct StartedChild {
  std::error_code error;  // the operating system's reason it did not start; nothing else is set then
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::chrono::steady_clock::time_point start;

  StartedChild() = default;
  StartedChild(StartedChild&& other) noexcept;
  StartedChild& operator=(StartedChild&&) = delete;
  StartedChild(const StartedChild&) = delete;
  ~StartedChild();
};

// Opens the three pipes (close-on-exec) and starts `command` with them as its standard streams, in a
// process group of its own. Blocks only for the start itself; callable from any thread.
StartedChild start_child(const LocalCommand& command);

// Starts `command` and watches it: the time limit counts from the moment the stdin writer and both
// readers are started; a stream passing `output_cap` bytes, or the limit passing, kills the child's
// whole process group. The error is the operating system's reason the child did not start.
asio::awaitable<Result<PhaseOutput, std::error_code>> run_process(const LocalCommand& command,
                                                                  std::string_view stdin_bytes,
                                                                  std::chrono::steady_clock::duration time_limit,
                                                                  std::uint64_t output_cap);

// The same for a child started already: its start error, if any, is the result.
asio::awaitable<Result<PhaseOutput, std::error_code>> run_process(StartedChild child, std::string_view stdin_bytes,
                                                                  std::chrono::steady_clock::duration time_limit,
                                                                  std::uint64_t output_cap);

// The bytes a reader keeps: at most the cap, visible while it is still reading.
struct Capture {
  std::string bytes;
  bool truncated = false;  // more bytes arrived than fit under the cap
};

// Reads `pipe` in READ_CHUNK_BYTES reads into `into` until its end (or a read error), keeping at most
// `cap` bytes; at the first read that brings bytes beyond the cap it keeps what fits, sets
// `truncated` and stops. The pipe end is closed when it returns.
asio::awaitable<void> read_capped(asio::posix::stream_descriptor pipe, std::uint64_t cap,
                                  std::shared_ptr<Capture> into);

// Writes all of `bytes` into `pipe`, waiting for room, then closes it; a write error ends it silently.
asio::awaitable<void> feed_stdin(asio::posix::stream_descriptor pipe, std::string bytes);

// Wakes the one task waiting on a strand when something it watches may have changed. Both sides run
// on that strand, so a notice can never fall between a check and the wait.
class ChangeSignal {
 public:
  explicit ChangeSignal(asio::any_io_executor strand) : timer_(std::move(strand)) {}
  void notify() { timer_.cancel(); }
  asio::awaitable<void> wait();

 private:
  asio::steady_timer timer_;
};

// A reader (read_capped) started as a task of its own on a strand; its end is announced through
// `changed`, and what it has captured so far can be looked at any time from that strand.
class ReaderTask {
 public:
  ReaderTask(asio::any_io_executor strand, asio::posix::stream_descriptor pipe, std::uint64_t cap,
             std::shared_ptr<ChangeSignal> changed);
  bool finished() const noexcept;  // ended, with a result or a failure
  bool failed() const noexcept;    // ended by an exception
  const Capture& capture() const noexcept;
  std::string take_bytes();
  // Ends a reader still waiting on its pipe: the read is cancelled and the read end closed. Call on
  // the reader's strand.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

enum class DrainResult { Finished, Failed, Expired };

// Waits at most `limit` for `reader` to end; call on the reader's strand with its signal.
asio::awaitable<DrainResult> drain_timeout(const ReaderTask& reader, std::shared_ptr<ChangeSignal> changed,
                                           std::chrono::steady_clock::duration limit = DRAIN_TIMEOUT);

}  // namespace quarn::sandbox
