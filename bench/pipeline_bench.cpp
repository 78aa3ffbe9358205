// create_execution of a trivial program (the whole path: validation, job folder, phases with their
// pipe tasks, removal, record, store) against posix_spawn of the same program with one pipe, and
// 50 runs at once.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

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
void BM_SpawnDirectly(benchmark::State& s, const Program& program) {
  const auto dir = scratch_root() / "direct";
  std::filesystem::create_directories(dir);
  const auto file = dir / program.file;
  for (auto _ : s) {
    std::ofstream(file) << program.source;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>(program.interpreter), path.data(), nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, program.interpreter, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    if (out != "hi\n") s.SkipWithError("unexpected output");
  }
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
BENCHMARK_CAPTURE(BM_CreateExecution, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectly, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FiftyAtOnce, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FiftyAtOnce, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);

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
