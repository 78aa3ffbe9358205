#pragma once
// Helpers for tests that run real children: a blocking wait for a task on the shared runtime, a
// scratch folder, hand-made catalogue rows with short limits, and a sink that records log events.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>

#include "quarn/sandbox/catalogue.hpp"
#include "quarn/sandbox/job.hpp"
#include "quarn/sandbox/log.hpp"
#include "quarn/sandbox/runtime.hpp"

namespace quarn::test {

// Runs `task` on the shared runtime and blocks the test thread (not a runtime thread) until it ends.
template <class T>
T run_sync(asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      sandbox::runtime().executor(),
      [&]() -> asio::awaitable<void> { promise.set_value(co_await std::move(task)); },
      [&](std::exception_ptr error) {
        if (error) promise.set_exception(error);
      });
  return future.get();
}

inline void run_sync(asio::awaitable<void> task) {
  std::promise<void> promise;
  auto future = promise.get_future();
  asio::co_spawn(sandbox::runtime().executor(), std::move(task), [&](std::exception_ptr error) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value();
    }
  });
  future.get();
}

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    // Folders a test made read-only must not keep their contents from going.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != decltype(it){};
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  std::filesystem::path write(std::string_view name, std::string_view content, mode_t mode = 0644) const {
    auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::filesystem::path path_;
};

// A catalogue row made by a test: owns its command lists and environment pairs.
struct FakeLanguage {
  std::vector<std::string> run_storage;
  std::vector<std::string> compile_storage;
  std::vector<std::string_view> run;
  std::vector<std::string_view> compile;
  std::vector<std::pair<std::string, std::string>> env_storage;
  std::vector<sandbox::EnvPair> env;
  sandbox::Language row{};

  // Limits with a short wall-clock limit and a small cap, so time-outs take a second, not ten.
  static constexpr sandbox::Limits quick_limits(std::uint64_t time_limit_secs = 1, std::uint64_t cap = 4096,
                                                std::uint64_t cpu_secs = 1) {
    return sandbox::Limits{cpu_secs, time_limit_secs, 0, 0, 0, cap, 0, 0};
  }

  FakeLanguage(std::vector<std::string> run_command, std::optional<std::vector<std::string>> compile_command = std::nullopt,
               sandbox::Limits run_limits = quick_limits(), sandbox::Limits compile_limits = quick_limits(),
               std::vector<std::pair<std::string, std::string>> env_pairs = {}, std::string toolchain = "bash")
      : run_storage(std::move(run_command)), env_storage(std::move(env_pairs)), toolchain_storage(std::move(toolchain)) {
    for (auto& s : run_storage) run.push_back(s);
    if (compile_command) {
      compile_storage = std::move(*compile_command);
      for (auto& s : compile_storage) compile.push_back(s);
    }
    for (auto& [name, value] : env_storage) env.push_back({name, value});
    row.id = "fake";
    row.name = "Fake";
    row.extension = "sh";
    row.entry_file = "main.sh";
    row.run_command = run;
    row.toolchain = toolchain_storage;
    row.env = env;
    if (compile_command) row.compile_command = std::span<const std::string_view>(compile);
    row.compile_limits = compile_limits;
    row.run_limits = run_limits;
    row.enabled = true;
  }
  FakeLanguage(const FakeLanguage&) = delete;
  FakeLanguage& operator=(const FakeLanguage&) = delete;

 private:
  std::string toolchain_storage;
};

// Records every event; enables all levels and targets.
class RecordingSink final : public sandbox::log::Sink {
 public:
  struct Recorded {
    sandbox::log::Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
  };

  bool enabled(sandbox::log::Level, std::string_view) const override { return true; }
  sandbox::log::LevelFilter max_level() const override { return sandbox::log::LevelFilter::Trace; }
  void write(const sandbox::log::Event& event) override {
    Recorded recorded{event.level, std::string(event.target), std::string(event.message), {}};
    for (const auto& field : event.fields) recorded.fields.emplace_back(std::string(field.name), field.value);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(recorded));
  }
  std::vector<Recorded> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Recorded> events_;
};

// Installs a sink for the scope of a test and puts the previous one back.
class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<sandbox::log::Sink> sink) : previous_(sandbox::log::replace_sink(std::move(sink))) {}
  ~ScopedSink() { sandbox::log::replace_sink(std::move(previous_)); }

 private:
  std::shared_ptr<sandbox::log::Sink> previous_;
};

// Sets an environment variable for the scope of a test (nullptr unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// True once the job root holds no job folder and its folder of set-aside folders is empty (the
// emptied folders are removed a moment after their runs), within `limit`.
inline bool leaves_no_job_folder(const std::filesystem::path& root,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    bool clean = true;
    for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      if (it->path().filename() != sandbox::SET_ASIDE_FOLDER || !std::filesystem::is_empty(it->path())) clean = false;
    }
    if (clean && !ec) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True while a process with this id exists and is not a zombie.
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace quarn::test
