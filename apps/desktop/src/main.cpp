// Quarn Desktop: start-up, then the GUI loop for the rest of the process.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "quarn/desktop/api.hpp"
#include "quarn/desktop/embedded.hpp"
#include "quarn/desktop/logging.hpp"
#include "quarn/desktop/pipeline.hpp"
#include "quarn/desktop/shell/app.hpp"
#include "quarn/desktop/shell/context.hpp"
#include "quarn/desktop/shell/glib_log.hpp"
#include "quarn/desktop/state.hpp"

namespace {

using namespace quarn::desktop;

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int STARTUP_FAILURE = 101;

[[noreturn]] void fail_startup(const std::string& message) {
  std::fflush(stdout);
  std::cerr << message << std::endl;
  std::_Exit(STARTUP_FAILURE);
}

struct ContextJob {
  EmbeddedAssetTable assets;
  std::optional<shell::AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context.emplace(shell::context_thread_closure(job->assets));
  } catch (const std::exception& e) {
    fail_startup(std::string("creating the application context failed: ") + e.what());
  } catch (...) {
    fail_startup("creating the application context failed");
  }
  return nullptr;
}

shell::AppContext build_context_on_thread(EmbeddedAssetTable assets) {
  ContextJob job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fail_startup("unable to create thread with 8MiB stack: error " + std::to_string(rc) + " (" +
                 std::strerror(rc) + ")");
  pthread_setname_np(thread, "quarn-context");
  rc = pthread_join(thread, nullptr);
  if (rc != 0)
    fail_startup("failed to join the application context thread: " + std::string(std::strerror(rc)));
  if (!job.context) fail_startup("creating the application context failed");
  return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: a write to a pipe whose reader is gone must fail, not kill us.
  std::signal(SIGPIPE, SIG_IGN);

  bool automation = false;
#ifdef QUARN_AUTOMATION
  // Test builds only: the shipped program reads no arguments.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;
#else
  (void)argc;
  (void)argv;
#endif

  // NO_COLOR and QUARN_LOG, read once; then GLib's own messages through the same logger.
  if (auto error = install_logging())
    fail_startup("Unable to install global subscriber: " + *error);
  shell::install_glib_log_bridge();

  // Only computed: the first run creates it. What a killed process set aside there goes now.
  std::filesystem::path job_root = job_root_for(std::getenv("TMPDIR"));
  remove_set_aside_folders(job_root);

  shell::Builder builder;
  builder.automation(automation);
  builder.manage(std::make_shared<Desktop>(std::move(job_root)));
  builder.invoke_handler([](shell::InvokeCall& call) { return dispatch_invoke(call); });

  shell::AppContext context = build_context_on_thread(embedded_assets());

  auto app = builder.build(std::move(context));
  if (!app) fail_startup("error while running Quarn Desktop: " + app.error());
  app.value()->run();

  // The runtime's workers may still be inside a run: leave without static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
