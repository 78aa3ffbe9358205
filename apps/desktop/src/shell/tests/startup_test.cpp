// The program's start-up where it needs no display.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int exit_code{-1};
  std::string out;
  std::string err;
};

// Runs the built program with exactly `env` as its environment.
Outcome run_program(const std::vector<std::string>& env) {
  // argv and envp are null-terminated arrays that borrow their strings, so `env` has to stay alive
  // until the spawn returns. Without a search flag GLib takes the program's path as it is given.
  std::vector<gchar*> argv = {const_cast<gchar*>(QUARN_TEST_APP), nullptr};
  std::vector<gchar*> envp;
  for (const auto& e : env) envp.push_back(const_cast<gchar*>(e.c_str()));
  envp.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  Outcome o;
  if (!g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return o;
  }
  o.out = out;
  o.err = err;
  g_free(out);
  g_free(err);
  // A program ended by a signal keeps the -1, which no expected exit code can match.
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  return o;
}

TEST(ShellStartup, WithoutADisplayEndsWith101AndSaysWhy) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const auto tmp = std::filesystem::temp_directory_path() / ("quarn-startup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  const std::string home = std::string("HOME=") + g_get_home_dir();
  // Debug logging and an unusable log filter must not add lines to the error output; empty display
  // variables count as no display.
  const std::vector<std::vector<std::string>> envs = {
      {home},
      {home, "QUARN_LOG=debug", "NO_COLOR=1", "TMPDIR=" + tmp.string()},
      {home, "QUARN_LOG=not a filter", "DISPLAY=", "WAYLAND_DISPLAY="},
  };
  for (const auto& env : envs) {
    Outcome o = run_program(env);
    EXPECT_EQ(o.exit_code, 101) << o.err;
    EXPECT_EQ(o.err.rfind("error while running Quarn Desktop: ", 0), 0u) << o.err;
    // With the prefix checked above, a first newline at the very end means exactly one line.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
  // Start-up only computes the job root; nothing creates it.
  EXPECT_FALSE(std::filesystem::exists(tmp / "quarn-desktop"));
  std::filesystem::remove_all(tmp);
}

}  // namespace
