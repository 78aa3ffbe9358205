// The application: builds the engine, the window and its view, and the channels of the calls,
// and runs the GUI loop. Each piece lives in a file of its own (see parts.hpp).
#include "quarn/desktop/shell/app.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "parts.hpp"
#include "quarn/desktop/datadir.hpp"
#include "quarn/desktop/embedded.hpp"

namespace quarn::desktop::shell {

namespace {

// A fresh random key per launch, as hex.
std::string random_call_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      for (; got < sizeof bytes; ++got) bytes[got] = static_cast<unsigned char>(g_random_int());
    }
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += HEX[b >> 4];
    key += HEX[b & 15];
  }
  return key;
}

// A bound only, generous for a loaded machine: the engine's processes normally end well within it.
constexpr gint64 ENGINE_SHUTDOWN_WAIT_US = 10 * G_USEC_PER_SEC;

// Whether a child process whose name begins with `prefix` (the web engine's "WebKitWebProcess"
// and "WebKitNetworkProcess", cut to 15 characters by the kernel) is still running. Programs of
// runs are children too, but they are not waited for.
bool web_engine_children_alive(std::string_view prefix) {
  const pid_t self = getpid();
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return false;
  bool alive = false;
  while (const char* name = g_dir_read_name(proc)) {
    if (!g_ascii_isdigit(name[0])) continue;
    gchar* stat = nullptr;
    if (!g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &stat, nullptr, nullptr)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so cut at the last ")".
    std::string_view text(stat);
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close + 4 < text.size()) {
      std::string_view comm = text.substr(open + 1, close - open - 1);
      const pid_t parent = static_cast<pid_t>(std::atol(stat + close + 4));
      if (parent == self && comm.substr(0, prefix.size()) == prefix && text[close + 2] != 'Z') alive = true;
    }
    g_free(stat);
    if (alive) break;
  }
  g_dir_close(proc);
  return alive;
}

std::optional<std::string> test_setting(bool automation, const char* name) {
  if (!automation) return std::nullopt;
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

struct App::Impl {
  explicit Impl(AppContext ctx) : context(std::move(ctx)), settings(context.config.windows.front()) {}

  ~Impl() {
    if (content) g_object_unref(content);
    if (web_context) g_object_unref(web_context);
  }

  std::string page_uri() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
  }

  void create_web_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = web_data_dir_from_env()) {
      std::string folder = dir->string();
      data = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                             folder.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new(nullptr);
    }
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (std::string_view scheme : {PAGE_SCHEME, IPC_SCHEME}) {
      std::string name(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
  }

  AppContext context;
  const WindowSettings& settings;
  // Script messages carry it; frames other than the top page never see it.
  std::string call_key = random_call_key();

  std::unique_ptr<ThemeWatcher> theme;
  std::unique_ptr<Window> window;
  std::unique_ptr<Calls> calls;
  std::unique_ptr<CallScheme> call_scheme;
  std::unique_ptr<MessageChannel> message_channel;
  WebKitWebContext* web_context{};
  WebKitUserContentManager* content{};
  WebKitWebView* view{};
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

void App::run() {
  if (impl_->settings.visible) gtk_widget_show_all(impl_->window->widget());
  if (impl_->settings.maximized) gtk_window_maximize(GTK_WINDOW(impl_->window->widget()));
  gtk_main();
  // The page's last storage writes travel from its web process to the network process, which
  // writes them to disk when the engine lets it go. So: let the web process end first (it does
  // once its view is gone), then release the engine and let the network process finish. Without
  // this, a setting changed just before closing the window could be lost.
  auto pump_while = [](auto alive, gint64 until) {
    while (alive() && g_get_monotonic_time() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(5000);
    }
  };
  const gint64 end = g_get_monotonic_time() + ENGINE_SHUTDOWN_WAIT_US;
  impl_->view = nullptr;
  pump_while([] { return web_engine_children_alive("WebKitWebProces"); }, end);
  if (impl_->content) g_object_unref(impl_->content);
  impl_->content = nullptr;
  if (impl_->web_context) g_object_unref(impl_->web_context);
  impl_->web_context = nullptr;
  pump_while([] { return web_engine_children_alive("WebKit"); }, end);
}

sandbox::Result<std::unique_ptr<App>, std::string> Builder::build(AppContext context) {
  if (context.config.windows.empty()) return sandbox::Err{std::string("the configuration has no window")};
  if (!gtk_init_check(nullptr, nullptr))
    return sandbox::Err{std::string("cannot open a display (DISPLAY or WAYLAND_DISPLAY unset or unreachable)")};

  auto impl = std::make_unique<App::Impl>(std::move(context));
  App::Impl& app = *impl;
  app.theme = std::make_unique<ThemeWatcher>();
  app.window = std::make_unique<Window>(app.settings, app.context.default_window_icon, *app.theme);
  app.calls = std::make_unique<Calls>(app.context, app.settings, std::move(states_), std::move(handler_), *app.window);
  const PageAddress page = [&app] { return app.page_uri(); };

  app.create_web_context();
  serve_pages(app.web_context, app.context.assets);
  app.call_scheme = std::make_unique<CallScheme>(
      CallScheme{*app.calls, page, test_setting(automation_, "QUARN_TEST_FAIL_IPC_SCHEME").has_value()});
  carry_calls_by_scheme(app.web_context, *app.call_scheme);
  save_downloads_by_dialog(app.web_context, GTK_WINDOW(app.window->widget()),
                           test_setting(automation_, "QUARN_TEST_SAVE_DIALOG").value_or(""));
  if (automation_) allow_automation(app.web_context, app.context, &app.view);

  app.content = webkit_user_content_manager_new();
  app.message_channel = std::make_unique<MessageChannel>(MessageChannel{*app.calls, page, app.call_key});
  carry_calls_by_message(app.content, *app.message_channel);
  app.view = create_view({app.context, app.web_context, app.content, app.call_key, automation_});
  // Each committed load is a new document with a new prefix for its call ids.
  g_signal_connect(app.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer calls) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Calls*>(calls)->page_loaded();
                   }),
                   app.calls.get());
  app.window->hold(app.view);
  app.theme->start();

  const std::string start = std::string(APP_ORIGIN) + "/" + app.settings.url;
  webkit_web_view_load_uri(app.view, start.c_str());
  return std::make_unique<App>(std::move(impl));
}

}  // namespace quarn::desktop::shell
