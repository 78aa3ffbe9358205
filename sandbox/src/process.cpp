#include "quarn/sandbox/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <pthread.h>
// glibc 2.36 declares it without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>
#include <variant>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "fd.hpp"
#include "quarn/sandbox/runtime.hpp"
#include "quarn/sandbox/utf8.hpp"

extern char** environ;

namespace quarn::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code errno_code(int number) { return {number, std::system_category()}; }

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec from the start: a run started at the same moment on another thread must not
// inherit this run's pipe ends, or its readers would never see the end of the stream.
std::optional<std::error_code> open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_code(errno);
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  return std::nullopt;
}

std::vector<std::string> child_environment(const LocalCommand& command) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : command.env) {
    std::string prefix = name + "=";
    bool placed = false;
    for (auto it = env.begin(); it != env.end();) {
      if (it->starts_with(prefix)) {
        if (placed) {
          it = env.erase(it);
          continue;
        }
        *it = prefix + value;
        placed = true;
      }
      ++it;
    }
    if (!placed) env.push_back(prefix + value);
  }
  return env;
}

struct Spawned {
  pid_t pid = -1;
  std::error_code error;
};

Spawned spawn_child(const LocalCommand& command, int stdin_fd, int stdout_fd, int stderr_fd) {
  std::vector<std::string> args;
  args.reserve(command.args.size() + 1);
  args.push_back(command.program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env = child_environment(command);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The working folder comes first so that "./program" and relative PATH entries resolve inside it.
  int rc = posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Whatever the spawning thread blocks (threads are often started with signals masked) must not
  // reach the child.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &empty_mask);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attributes,
                                  POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  Spawned spawned;
  if (rc == 0) rc = ::posix_spawnp(&spawned.pid, command.program.c_str(), &actions, &attributes, argv.data(),
                                   envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) spawned.error = errno_code(rc);
  return spawned;
}

// The wait status slot: an exit status from waitpid, or the error of the wait.
using WaitStatus = std::variant<int, std::error_code>;

// Small: the thread only sits in waitid.
constexpr std::size_t PID_WAITER_STACK_BYTES = 64 * 1024;

// Looking at a child on a timer: soon at first, since most programs are quick, then less often; the
// last step is what an exit may be seen late by when no stream's end announces it.
constexpr Clock::duration FIRST_LOOK = std::chrono::milliseconds(1);
constexpr Clock::duration LONGEST_LOOK = std::chrono::milliseconds(8);

// The child's side of a phase, watched on the strand: through its process descriptor, or, when
// none can be opened (an old kernel, a seccomp policy, the descriptor limit), by a thread that waits
// for the pid without reaping it, or, when no thread can be had either, by looking on a timer of the
// strand. Never on the blocking pool: a wait there holds a pool thread for as long as the program
// runs, and other runs' file work and waits queue behind it. Shared with the pending watch so that
// a child released unreaped is still reaped when it finally ends.
struct ChildState : std::enable_shared_from_this<ChildState> {
  asio::any_io_executor strand;
  pid_t pid = -1;
  std::optional<asio::posix::stream_descriptor> pidfd;
  std::shared_ptr<ChangeSignal> changed;
  bool exit_ready = false;
  bool reaped = false;
  bool released = false;
  // Set once a waiter thread could not be started: from then on the child is looked at.
  std::optional<asio::steady_timer> look_timer;
  Clock::duration next_look = FIRST_LOOK;

  void watch() {
    if (pidfd) {
      pidfd->async_wait(asio::posix::descriptor_base::wait_read,
                        [self = shared_from_this()](std::error_code) { self->on_exit_ready(); });
    } else if (look_timer) {
      look_later();
    } else {
      watch_by_pid();
    }
  }

  // Whether the child has ended, asking the system at once when it is only looked at now and then:
  // the runner asks whenever it wakes (a stream's end usually comes with the exit).
  bool ended() {
    if (!exit_ready && look_timer && !reaped && has_ended()) exit_ready = true;
    return exit_ready;
  }

  void on_exit_ready() {
    exit_ready = true;
    if (released) {
      try_reap();
      return;
    }
    changed->notify();
  }

  // Collects the status of an ended child; nullopt (and the watch armed again) when it has not ended.
  std::optional<WaitStatus> try_reap() {
    if (reaped) return std::nullopt;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
      reaped = true;
      return WaitStatus{status};
    }
    if (got == 0) {
      exit_ready = false;
      watch();
      return std::nullopt;
    }
    // Nothing more can be learned about this child.
    reaped = true;
    return WaitStatus{errno_code(errno)};
  }

 private:
  struct PidWait {
    std::shared_ptr<ChildState> child;
    // Counts as outstanding work, so the strand's context keeps running until the end is announced.
    asio::any_io_executor tracked;
  };

  // Waits (WNOWAIT: the status stays for try_reap) until the child has ended or cannot be waited
  // for, then announces it on the strand, as the process descriptor's readiness would.
  static void wait_by_pid(PidWait& wait) {
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(wait.child->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    auto child = std::move(wait.child);
    asio::post(wait.tracked, [child] { child->on_exit_ready(); });
  }

  static void* pid_waiter_main(void* arg) {
    std::unique_ptr<PidWait> wait(static_cast<PidWait*>(arg));
    wait_by_pid(*wait);
    return nullptr;
  }

  void watch_by_pid() {
    auto wait = std::make_unique<PidWait>(
        PidWait{shared_from_this(), asio::prefer(strand, asio::execution::outstanding_work.tracked)});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, PID_WAITER_STACK_BYTES);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The waiter must not take signals meant for the application's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, pid_waiter_main, wait.get());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (rc == 0) {
      wait.release();
      return;
    }
    // No thread to be had either: look at the child on a timer.
    look_timer.emplace(strand);
    look_later();
  }

  // Ended (or beyond waiting for), without collecting its status.
  bool has_ended() const {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    return rc != 0 || info.si_pid != 0;
  }

  void look_later() {
    look_timer->expires_after(next_look);
    next_look = std::min(next_look * 2, LONGEST_LOOK);
    look_timer->async_wait([self = shared_from_this()](std::error_code ec) {
      // Replaced by a newer look (the watch was armed again).
      if (ec == asio::error::operation_aborted || self->reaped) return;
      // Seen already by the runner, which reaps it or arms the watch again.
      if (self->exit_ready && !self->released) return;
      if (self->has_ended()) {
        self->on_exit_ready();
      } else {
        self->look_later();
      }
    });
  }
};

// Owns the child for the phase. Released unreaped, the child alone (not its group) is killed and
// reaped once it has ended.
class ChildHandle {
 public:
  ChildHandle(asio::any_io_executor strand, pid_t pid, std::shared_ptr<ChangeSignal> changed)
      : state_(std::make_shared<ChildState>()) {
    state_->strand = strand;
    state_->pid = pid;
    state_->changed = std::move(changed);
    int fd = ::pidfd_open(pid, 0);
    if (fd >= 0) state_->pidfd.emplace(strand, fd);
    state_->watch();
  }
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  ~ChildHandle() {
    if (state_->reaped) return;
    ::kill(state_->pid, SIGKILL);
    state_->released = true;
    if (state_->exit_ready) state_->try_reap();
  }

  pid_t pid() const noexcept { return state_->pid; }
  bool reaped() const noexcept { return state_->reaped; }
  bool exit_ready() { return state_->ended(); }
  std::optional<WaitStatus> try_reap() { return state_->try_reap(); }

 private:
  std::shared_ptr<ChildState> state_;
};

unsigned random_start() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, 3)(engine);
}

// A timer that only wakes the runner; whether its moment has come is read from the clock.
void arm_wakeup(asio::steady_timer& timer, Clock::duration after, const std::shared_ptr<ChangeSignal>& changed) {
  timer.expires_after(after);
  timer.async_wait([changed](std::error_code ec) {
    if (!ec) changed->notify();
  });
}

struct ProcessResult {
  std::error_code start_error;
  PhaseOutput output;
};

asio::awaitable<ProcessResult> run_on_strand(asio::any_io_executor tasks, StartedChild started,
                                             std::string stdin_bytes, Clock::duration time_limit,
                                             std::uint64_t cap) {
  auto strand = co_await asio::this_coro::executor;
  ProcessResult result;
  if (started.error) {
    result.start_error = started.error;
    co_return result;
  }
  const auto start = started.start;
  Fd in_write(std::exchange(started.stdin_fd, -1));
  Fd out_read(std::exchange(started.stdout_fd, -1));
  Fd err_read(std::exchange(started.stderr_fd, -1));
  const pid_t pid = std::exchange(started.pid, -1);

  auto changed = std::make_shared<ChangeSignal>(strand);
  ChildHandle child(strand, pid, changed);

  // The parent's ends become non-blocking with their first asynchronous operation (asio sets that
  // itself); the child's ends stay blocking.
  // Nobody waits for the writer: it ends when its bytes are in or the child's end closes. Without
  // bytes our end just closes, and the child reads the end of its input at once.
  if (stdin_bytes.empty()) {
    in_write.close();
  } else {
    asio::co_spawn(tasks, feed_stdin(asio::posix::stream_descriptor(tasks, in_write.release()), std::move(stdin_bytes)),
                   asio::detached);
  }
  ReaderTask out_reader(strand, asio::posix::stream_descriptor(strand, out_read.release()), cap, changed);
  ReaderTask err_reader(strand, asio::posix::stream_descriptor(strand, err_read.release()), cap, changed);

  asio::steady_timer limit(strand);
  arm_wakeup(limit, time_limit, changed);
  const auto limit_at = limit.expiry();

  std::optional<std::string> out_slot, err_slot;
  std::optional<WaitStatus> status;
  bool timed_out = false, truncated = false, must_kill = false;

  // A finished reader fills its slot; over the cap it ends the loop.
  auto take_reader = [&](ReaderTask& reader, std::optional<std::string>& slot) {
    if (slot || !reader.finished()) return false;
    if (reader.failed()) {
      slot.emplace();
      return true;
    }
    bool over = reader.capture().truncated;
    slot = reader.take_bytes();
    if (over) truncated = must_kill = true;
    return true;
  };

  for (bool waiting = true; waiting;) {
    bool handled = false;
    const unsigned first = random_start();
    for (unsigned step = 0; step < 4 && !handled; ++step) {
      switch ((first + step) % 4) {
        case 0:
          if (child.exit_ready()) {
            if (auto got = child.try_reap()) {
              status = std::move(got);
              handled = true;
              waiting = false;
            }
          }
          break;
        case 1:
          if (Clock::now() >= limit_at) {
            timed_out = must_kill = true;
            handled = true;
            waiting = false;
          }
          break;
        case 2:
          handled = take_reader(out_reader, out_slot);
          if (must_kill) waiting = false;
          break;
        case 3:
          handled = take_reader(err_reader, err_slot);
          if (must_kill) waiting = false;
          break;
      }
    }
    if (!handled) co_await changed->wait();
  }
  limit.cancel();

  if (must_kill) {
    status.reset();
    ::kill(-child.pid(), SIGKILL);
    asio::steady_timer kill_wait(strand);
    arm_wakeup(kill_wait, KILL_WAIT, changed);
    const auto give_up_at = kill_wait.expiry();
    // Its status, a failed wait and the expiry are all the same to the phase.
    while (!child.reaped() && Clock::now() < give_up_at) {
      if (child.exit_ready() && child.try_reap()) break;
      co_await changed->wait();
    }
  }

  // Stdout first, then stderr: at most two drains of DRAIN_TIMEOUT each.
  for (auto [reader, slot] : {std::pair{&out_reader, &out_slot}, std::pair{&err_reader, &err_slot}}) {
    if (*slot) continue;
    switch (co_await drain_timeout(*reader, changed)) {
      case DrainResult::Finished:
        *slot = reader->take_bytes();
        break;
      case DrainResult::Failed:
        slot->emplace();
        break;
      case DrainResult::Expired:
        // What was read before a background process kept the pipe open still counts; the read end
        // goes now, so that the finished run holds nothing while that process lives on.
        *slot = reader->take_bytes();
        reader->stop();
        break;
    }
  }

  auto& output = result.output;
  if (status && std::holds_alternative<int>(*status)) {
    int raw = std::get<int>(*status);
    if (WIFEXITED(raw)) output.exit_code = WEXITSTATUS(raw);
  }
  output.stdout = lossy_utf8(*out_slot);
  output.stderr = lossy_utf8(*err_slot);
  output.duration = std::max(Clock::duration::zero(), Clock::now() - start);
  output.timed_out = timed_out;
  output.truncated = truncated;
  co_return result;
}

}  // namespace

struct ReaderTask::State {
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  asio::cancellation_signal stop;
  bool done = false;
  bool failed = false;
};

ReaderTask::ReaderTask(asio::any_io_executor strand, asio::posix::stream_descriptor pipe, std::uint64_t cap,
                       std::shared_ptr<ChangeSignal> changed)
    : state_(std::make_shared<State>()) {
  asio::co_spawn(strand, read_capped(std::move(pipe), cap, state_->capture),
                 asio::bind_cancellation_slot(
                     state_->stop.slot(),
                     asio::bind_executor(strand, [state = state_, changed = std::move(changed)](std::exception_ptr error) {
                       state->done = true;
                       state->failed = error != nullptr;
                       changed->notify();
                     })));
}

void ReaderTask::stop() {
  if (!state_->done) state_->stop.emit(asio::cancellation_type::terminal);
}

bool ReaderTask::finished() const noexcept { return state_->done; }
bool ReaderTask::failed() const noexcept { return state_->failed; }
const Capture& ReaderTask::capture() const noexcept { return *state_->capture; }
std::string ReaderTask::take_bytes() { return std::move(state_->capture->bytes); }

asio::awaitable<void> ChangeSignal::wait() {
  timer_.expires_at(Clock::time_point::max());
  std::error_code ignored;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> read_capped(asio::posix::stream_descriptor pipe, std::uint64_t cap,
                                  std::shared_ptr<Capture> into) {
  into->bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap + 1, READ_CHUNK_BYTES)));
  std::vector<char> buffer(READ_CHUNK_BYTES, 0);
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // The end of the stream arrives as an error too; either way the bytes so far are the result.
    if (ec || n == 0) co_return;
    std::uint64_t have = into->bytes.size();
    std::uint64_t room = have >= cap ? 0 : cap - have;
    if (n <= room) {
      into->bytes.append(buffer.data(), n);
      continue;
    }
    into->bytes.append(buffer.data(), static_cast<std::size_t>(room));
    into->truncated = true;
    co_return;
  }
}

asio::awaitable<void> feed_stdin(asio::posix::stream_descriptor pipe, std::string bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    std::error_code ec;
    std::size_t n = co_await pipe.async_write_some(asio::buffer(bytes.data() + written, bytes.size() - written),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    written += n;
  }
}

asio::awaitable<DrainResult> drain_timeout(const ReaderTask& reader, std::shared_ptr<ChangeSignal> changed,
                                           std::chrono::steady_clock::duration limit) {
  if (!reader.finished()) {
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    arm_wakeup(deadline, limit, changed);
    const auto give_up_at = deadline.expiry();
    while (!reader.finished()) {
      if (Clock::now() >= give_up_at) co_return DrainResult::Expired;
      co_await changed->wait();
    }
  }
  co_return reader.failed() ? DrainResult::Failed : DrainResult::Finished;
}

StartedChild::StartedChild(StartedChild&& other) noexcept
    : error(other.error),
      pid(std::exchange(other.pid, -1)),
      stdin_fd(std::exchange(other.stdin_fd, -1)),
      stdout_fd(std::exchange(other.stdout_fd, -1)),
      stderr_fd(std::exchange(other.stderr_fd, -1)),
      start(other.start) {}

StartedChild::~StartedChild() {
  for (int fd : {stdin_fd, stdout_fd, stderr_fd}) {
    if (fd >= 0) ::close(fd);
  }
  // Never handed to a runner: nobody else will ever reap it.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

StartedChild start_child(const LocalCommand& command) {
  ignore_sigpipe();
  StartedChild started;
  Pipe in, out, err;
  for (Pipe* pipe : {&in, &out, &err}) {
    if (auto error = open_pipe(*pipe)) {
      started.error = *error;
      return started;
    }
  }
  started.start = Clock::now();
  auto spawned = spawn_child(command, in.read.get(), out.write.get(), err.write.get());
  // The child's ends close on return: it holds its own copies, and ours would keep the readers from
  // ever seeing the end.
  if (spawned.error) {
    started.error = spawned.error;
    return started;
  }
  started.pid = spawned.pid;
  started.stdin_fd = in.write.release();
  started.stdout_fd = out.read.release();
  started.stderr_fd = err.read.release();
  return started;
}

asio::awaitable<Result<PhaseOutput, std::error_code>> run_process(const LocalCommand& command,
                                                                  std::string_view stdin_bytes,
                                                                  std::chrono::steady_clock::duration time_limit,
                                                                  std::uint64_t output_cap) {
  co_return co_await run_process(start_child(command), stdin_bytes, time_limit, output_cap);
}

asio::awaitable<Result<PhaseOutput, std::error_code>> run_process(StartedChild child, std::string_view stdin_bytes,
                                                                  std::chrono::steady_clock::duration time_limit,
                                                                  std::uint64_t output_cap) {
  ignore_sigpipe();
  auto tasks = co_await asio::this_coro::executor;
  // One strand per phase: the runner, its readers and every wake-up take turns on it, so they share
  // their state without a lock.
  asio::any_io_executor strand = asio::make_strand(tasks);
  auto result = co_await asio::co_spawn(
      strand, run_on_strand(tasks, std::move(child), std::string(stdin_bytes), time_limit, output_cap),
      asio::use_awaitable);
  if (result.start_error) co_return Err{result.start_error};
  co_return std::move(result.output);
}

}  // namespace quarn::sandbox
