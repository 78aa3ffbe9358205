// create_execution of a trivial program (the whole path: validation, job folder, phases with their
// pipe tasks, removal, record, store) against starting the very same child directly, and 50 runs at
// once against 50 such direct starts at once. A direct start here is like for like: the argument
// vector, environment, working folder, pipes and spawn attributes that the pipeline gives the child,
// the program resolved on PATH as the pipeline resolves it, then both streams read to their end and
// the child reaped on the calling thread. A second baseline makes, fills and
// removes a fresh folder around each start, as a run's job folder is made and removed.
//
// Each benchmark reports per run: the process's context switches (`ctx_switches`, all its threads,
// getrusage), its threads' moves between processors (`migrations`, the sum of se.nr_migrations of
// /proc/self/task/*/sched, counted for the threads alive at the end), and the children's switches
// and processor time (`child_switches`, `child_cpu_us`, RUSAGE_CHILDREN).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "quarn/sandbox/local.hpp"
#include "quarn/desktop/pipeline.hpp"
#include "quarn/sandbox/catalogue.hpp"
#include "quarn/sandbox/job.hpp"
#include "quarn/sandbox/runtime.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using quarn::desktop::Desktop;
namespace sandbox = quarn::sandbox;

struct Program {
  const char* language;
  const char* file;
  const char* source;
};

constexpr Program BASH{"bash", "main.sh", "echo hi\n"};
constexpr Program PYTHON{"python", "main.py", "print('hi')\n"};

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

// --- what each run costs besides time -------------------------------------------------------------

long long thread_migrations() {
  long long total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::ifstream sched(it->path() / "sched");
    std::string line;
    while (std::getline(sched, line)) {
      if (line.starts_with("se.nr_migrations")) total += std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

struct Usage {
  long long switches = 0, child_switches = 0, migrations = 0;
  double child_cpu_us = 0;
  static Usage now() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return {self.ru_nvcsw + self.ru_nivcsw, children.ru_nvcsw + children.ru_nivcsw, thread_migrations(),
            us(children.ru_utime) + us(children.ru_stime)};
  }
};

// Counters per run from a Usage taken before the timed loop; `runs_per_iteration` for the batches.
void report(benchmark::State& s, const Usage& before, const Usage& after, int runs_per_iteration = 1) {
  const double runs = static_cast<double>(s.iterations()) * runs_per_iteration;
  if (runs == 0) return;
  s.counters["ctx_switches"] = (after.switches - before.switches) / runs;
  s.counters["migrations"] = (after.migrations - before.migrations) / runs;
  s.counters["child_switches"] = (after.child_switches - before.child_switches) / runs;
  s.counters["child_cpu_us"] = (after.child_cpu_us - before.child_cpu_us) / runs;
}

// --- through the pipeline -------------------------------------------------------------------------

sandbox::Execution run_once(const json& body) {
  std::promise<sandbox::Execution> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      sandbox::runtime().executor(),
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
  run_once(body);  // the job root exists from here on, as it does after a program's first run
  const auto before = Usage::now();
  for (auto _ : s) {
    auto record = run_once(body);
    if (record.stdout != "hi\n") s.SkipWithError("unexpected output");
  }
  report(s, before, Usage::now());
}

void BM_FiftyAtOnce(benchmark::State& s, const Program& program) {
  const json body = request_for(program);
  run_once(body);
  const auto before = Usage::now();
  for (auto _ : s) {
    std::latch finished(50);
    std::atomic<int> wrong{0};
    for (int i = 0; i < 50; ++i) {
      asio::co_spawn(
          sandbox::runtime().executor(),
          [&]() -> asio::awaitable<void> {
            auto made = co_await quarn::desktop::create_execution(state(), body);
            if (!made || made.value().stdout != "hi\n") ++wrong;
          },
          [&](std::exception_ptr) { finished.count_down(); });
    }
    finished.wait();
    if (wrong != 0) s.SkipWithError("a run went wrong");
  }
  report(s, before, Usage::now(), 50);
  s.SetItemsProcessed(s.iterations() * 50);
}

// --- directly ---------------------------------------------------------------------------------------

// The child the pipeline would start for a job in `dir`: the same argument vector, working folder
// and environment pairs (a "/work" value re-rooted at `dir`).
quarn::sandbox::LocalCommand command_in(const Program& program, const std::filesystem::path& dir) {
  const sandbox::Language& language = *sandbox::find_language(program.language);
  sandbox::JobDir job("", dir, program.file, language, sandbox::Uuid::new_v7());
  job.removed = true;  // the benchmark removes its folders itself
  return quarn::sandbox::local_command(quarn::sandbox::expand_command(language.run_command, job.entry), job);
}

// The child's environment as the pipeline builds it: this process's, each pair set on top in order.
std::vector<std::string> environment_of(const quarn::sandbox::LocalCommand& command) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : command.env) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

// Starts `command` as the pipeline does (three close-on-exec pipes, a process group of its own,
// SIGPIPE at its default and no blocked signal, the working folder first, the program looked up on
// PATH by posix_spawnp), reads both streams to their end on this thread and reaps the child.
// Whether it printed what it should. Kept apart from the sandbox's own start so that the same
// baseline builds against earlier versions of the library.
bool run_direct(const quarn::sandbox::LocalCommand& command) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env = environment_of(command);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int fd : {in[0], in[1], out[1], err[1]}) ::close(fd);
  if (rc != 0) return false;
  std::string text;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  while (::read(err[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  ::close(err[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return text == "hi\n";
}

void write_program(const Program& program, const std::filesystem::path& dir) {
  const auto file = dir / program.file;
  const std::size_t length = std::strlen(program.source);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, program.source, length) != static_cast<ssize_t>(length) || ::fchmod(fd, 0666) != 0) {
    std::abort();
  }
  ::close(fd);
}

// The child in one folder that stays, its file written again each time.
void BM_SpawnDirectly(benchmark::State& s, const Program& program) {
  const auto dir = scratch_root() / "direct" / program.language;
  std::filesystem::create_directories(dir);
  const auto command = command_in(program, dir);
  const auto before = Usage::now();
  for (auto _ : s) {
    write_program(program, dir);
    if (!run_direct(command)) s.SkipWithError("unexpected output");
  }
  report(s, before, Usage::now());
}

// The child in a fresh folder that it makes (1777), fills (the file, 0666) and removes around the
// start, with plain calls on the calling thread: the file system's share of a run.
void BM_SpawnDirectlyInFolder(benchmark::State& s, const Program& program) {
  const auto root = scratch_root() / "direct-folders";
  std::filesystem::create_directories(root);
  int sequence = 0;
  const auto before = Usage::now();
  for (auto _ : s) {
    const auto dir = root / std::to_string(sequence++);
    if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 01777) != 0) std::abort();
    write_program(program, dir);
    if (!run_direct(command_in(program, dir))) s.SkipWithError("unexpected output");
    if (::unlink((dir / program.file).c_str()) != 0 || ::rmdir(dir.c_str()) != 0) std::abort();
  }
  report(s, before, Usage::now());
}

// The baseline of 50 runs at once: 50 threads, started together, each doing what BM_SpawnDirectly
// does in a folder of its own. Spawning from one thread would wait for each start in turn, which
// no runtime with several workers does.
void BM_SpawnFiftyDirectly(benchmark::State& s, const Program& program) {
  constexpr int RUNS = 50;
  std::barrier start(RUNS + 1), finish(RUNS + 1);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < RUNS; ++i) {
    const auto dir = scratch_root() / "direct-fifty" / program.language / std::to_string(i);
    std::filesystem::create_directories(dir);
    threads.emplace_back([&, dir, command = command_in(program, dir)] {
      for (;;) {
        start.arrive_and_wait();
        if (stop) return;
        write_program(program, dir);
        if (!run_direct(command)) ++wrong;
        finish.arrive_and_wait();
      }
    });
  }
  const auto before = Usage::now();
  for (auto _ : s) {
    start.arrive_and_wait();
    finish.arrive_and_wait();
  }
  report(s, before, Usage::now(), RUNS);
  stop = true;
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  if (wrong != 0) s.SkipWithError("a run went wrong");
  s.SetItemsProcessed(s.iterations() * RUNS);
}

BENCHMARK_CAPTURE(BM_CreateExecution, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectly, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectlyInFolder, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateExecution, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectly, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnDirectlyInFolder, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FiftyAtOnce, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnFiftyDirectly, bash, BASH)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FiftyAtOnce, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnFiftyDirectly, python, PYTHON)->UseRealTime()->Unit(benchmark::kMillisecond);

// The file each toolchain resolves to on this PATH, as the pipeline's start resolves it: a shim of
// a version manager there is what both sides then measure.
void print_toolchains() {
  const char* path = std::getenv("PATH");
  for (const char* tool : {"bash", "python3"}) {
    std::string found = "(not found)";
    std::string_view pieces = path != nullptr ? path : "";
    while (found.front() == '(') {
      auto colon = pieces.find(':');
      std::string piece(pieces.substr(0, colon));
      auto candidate = (piece.empty() ? std::string(".") : piece) + "/" + tool;
      if (::access(candidate.c_str(), X_OK) == 0) found = std::filesystem::canonical(candidate).string();
      if (colon == std::string_view::npos) break;
      pieces.remove_prefix(colon + 1);
    }
    std::fprintf(stderr, "%s: %s\n", tool, found.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  print_toolchains();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch_root(), ec);
  std::fflush(stdout);
  // Worker threads of the shared runtime are still alive; skip static destructors.
  std::_Exit(0);
}
