// create_execution of a trivial program (the whole path: validation, job folder, phases with their
// pipe tasks, removal, record, store) against posix_spawn of the same program with one pipe, and
// 50 runs at once against 50 such spawns at once. Two more baselines split the single run's gap:
// the same spawn inside a fresh folder made and removed around it, as a run's folder is (the file
// system's share), and the same spawn from another processor each time (the share of where the
// program starts).

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <atomic>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "quarn/desktop/pipeline.hpp"
#include "quarn/sandbox/runtime.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using quarn::desktop::Desktop;

struct Program {
  const char* language;
  const char* file;
  const char* source;
  const char* interpreter;
};

constexpr Program BASH{"bash", "main.sh", "echo hi\n", "bash"};
constexpr Program PYTHON{"python", "main.py", "print('hi')\n", "python3"};

std::filesystem::path scratch_root() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return root;
}

Desktop& state() {
  static Desktop desktop(scratch_root() / "quarn-desktop");
  return desktop;
}

json request_for(const Program& program) {
  return {{"language", program.language}, {"files", {{{"name", program.file}, {"content", program.source}}}}, {"stdin", ""}};
}

quarn::sandbox::Execution run_once(const json& body) {
  std::promise<quarn::sandbox::Execution> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      quarn::sandbox::runtime().executor(),
      [&]() -> asio::awaitable<void> {
        auto made = co_await quarn::desktop::create_execution(state(), body);
        promise.set_value(std::move(made).value());
      },
      [&](std::exception_ptr error) {
        if (error) promise.set_exception(error);
      });
  return future.get();
}

void BM_CreateExecution(benchmark::State& s, const Program& program) {
  const json body = request_for(program);
  for (auto _ : s) {
    auto record = run_once(body);
    if (record.stdout != "hi\n") s.SkipWithError("unexpected output");
  }
}

// The least a caller could do: write the file, spawn the interpreter with stdout on a pipe, read
// it to the end, reap the child.
struct DirectChild {
  pid_t pid = -1;
  int out = -1;
  std::string read;
};

DirectChild spawn_direct(const Program& program, const std::filesystem::path& file, const char* dir = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (dir != nullptr) posix_spawn_file_actions_addchdir_np(&actions, dir);
  std::string path = file.string();
  char* argv[] = {const_cast<char*>(program.interpreter), path.data(), nullptr};
  DirectChild child;
  if (::posix_spawnp(&child.pid, program.interpreter, &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

// Spawns, reads stdout to its end and reaps; whether the program printed what it should.
bool run_direct(const Program& program, const std::filesystem::path& file, const char* dir = nullptr) {
  auto child = spawn_direct(program, file, dir);
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(child.out, buffer, sizeof buffer)) > 0) child.read.append(buffer, static_cast<std::size_t>(n));
  ::close(child.out);
  int status;
  ::waitpid(child.pid, &status, 0);
  return child.read == "hi\n";
}

void BM_SpawnDirectly(benchmark::State& s, const Program& program) {
  const auto dir = scratch_root() / "direct";
  std::filesystem::create_directories(dir);
  const auto file = dir / program.file;
  for (auto _ : s) {
    std::ofstream(file) << program.source;
    if (!run_direct(program, file)) s.SkipWithError("unexpected output");
  }
}

// BM_SpawnDirectly from a different processor each time (the thread pinned to each in turn): what
// a start on a processor whose caches hold something else costs.
void BM_SpawnDirectlyMovingProcessor(benchmark::State& s, const Program& program) {
  const auto dir = scratch_root() / "direct-moving";
  std::filesystem::create_directories(dir);
  const auto file = dir / program.file;
  cpu_set_t saved;
  if (::sched_getaffinity(0, sizeof saved, &saved) != 0) std::abort();
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) processors.push_back(cpu);
  }
  std::size_t turn = 0;
  for (auto _ : s) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processors[turn++ % processors.size()], &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) std::abort();
    std::ofstream(file) << program.source;
    if (!run_direct(program, file)) s.SkipWithError("unexpected output");
  }
  ::sched_setaffinity(0, sizeof saved, &saved);
}

// What a run's folder costs on its own: make it (1777), write the file (0666), spawn in it, then
// remove both, with plain calls on the calling thread.
void BM_SpawnDirectlyInFolder(benchmark::State& s, const Program& program) {
  const auto root = scratch_root() / "direct-folders";
  std::filesystem::create_directories(root);
  const std::size_t length = std::strlen(program.source);
  int sequence = 0;
  for (auto _ : s) {
    const auto dir = root / std::to_string(sequence++);
    const auto file = dir / program.file;
    if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 01777) != 0) std::abort();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, program.source, length) != static_cast<ssize_t>(length) || ::fchmod(fd, 0666) != 0) {
      std::abort();
    }
    ::close(fd);
    if (!run_direct(program, file, dir.c_str())) s.SkipWithError("unexpected output");
    if (::unlink(file.c_str()) != 0 || ::rmdir(dir.c_str()) != 0) std::abort();
  }
}

// The baseline of 50 runs at once: 50 threads, started together, each doing what BM_SpawnDirectly
// does with a file of its own. Spawning from one thread would wait for each start in turn, which
// no runtime with several workers does.
void BM_SpawnFiftyDirectly(benchmark::State& s, const Program& program) {
  constexpr int RUNS = 50;
  const auto dir = scratch_root() / "direct-fifty";
  std::filesystem::create_directories(dir);
  std::barrier start(RUNS + 1), finish(RUNS + 1);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < RUNS; ++i) {
    threads.emplace_back([&, file = dir / (std::to_string(i) + "-" + program.file)] {
      for (;;) {
        start.arrive_and_wait();
        if (stop) return;
        std::ofstream(file) << program.source;
        if (!run_direct(program, file)) ++wrong;
        finish.arrive_and_wait();
      }
    });
  }
  for (auto _ : s) {
    start.arrive_and_wait();
    finish.arrive_and_wait();
  }
  stop = true;
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  if (wrong != 0) s.SkipWithError("a run went wrong");
  s.SetItemsProcessed(s.iterations() * RUNS);
}

void BM_FiftyAtOnce(benchmark::State& s, const Program& program) {
  const json body = request_for(program);
  for (auto _ : s) {
    std::latch finished(50);
    std::atomic<int> wrong{0};
    for (int i = 0; i < 50; ++i) {
      asio::co_spawn(
          quarn::sandbox::runtime().executor(),
          [&]() -> asio::awaitable<void> {
            auto made = co_await quarn::desktop::create_execution(state(), body);
            if (!made || made.value().stdout != "hi\n") ++wrong;
          },
          [&](std::exception_ptr) { finished.count_down(); });
    }
    finished.wait();
    if (wrong != 0) s.SkipWithError("a run went wrong");
  }
  s.SetItemsProcessed(s.iterations() * 50);
}

BENCHMARK_CAPTURE(BM_CreateExecution, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectly, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectlyInFolder, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectlyMovingProcessor, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateExecution, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectly, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectlyInFolder, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FiftyAtOnce, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnFiftyDirectly, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FiftyAtOnce, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnFiftyDirectly, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch_root(), ec);
  std::fflush(stdout);
  // Worker threads of the shared runtime are still alive; skip static destructors.
  std::_Exit(0);
}
