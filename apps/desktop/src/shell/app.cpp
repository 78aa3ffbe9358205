#include "quarn/desktop/shell/app.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "quarn/desktop/datadir.hpp"
#include "quarn/desktop/embedded.hpp"
#include "quarn/desktop/shell/policy.hpp"
#include "quarn/desktop/shell/theme.hpp"

namespace quarn::desktop::shell {

namespace {

using nlohmann::json;

// Runs `fn` on the GUI thread at its next turn. Safe from any thread; never runs `fn` inline,
// even after the loop has ended (then it simply never runs).
void post_to_gui(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The one wire form of an answer, on both channels: {"ok": bool, "value": ...}.
std::string envelope(bool ok, const json& value) {
  json answer = {{"ok", ok}, {"value", value}};
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

GBytes* bytes_of(std::string text) {
  auto* heap = new std::string(std::move(text));
  return g_bytes_new_with_free_func(heap->data(), heap->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

void finish(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
            bool no_store = false) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header map replaces the one WebKit would build, so it carries the type too.
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(APP_ORIGIN).c_str());
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return std::string();
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  GError* error = nullptr;
  gssize copied = g_output_stream_splice(
      sink, body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      nullptr, &error);
  std::optional<std::string> text;
  if (copied >= 0) {
    auto* memory = G_MEMORY_OUTPUT_STREAM(sink);
    text = std::string(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                       g_memory_output_stream_get_data_size(memory));
  }
  if (error) g_error_free(error);
  g_object_unref(sink);
  g_object_unref(body);
  return text;
}

// The page script's placeholder for the key its message-channel calls carry.
constexpr std::string_view CALL_KEY_MARKER = "__QUARN_CALL_KEY__";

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

constexpr gint64 ENGINE_SHUTDOWN_WAIT_US = 3 * G_USEC_PER_SEC;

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

}  // namespace

struct App::Impl {
  explicit Impl(AppContext ctx) : context(std::move(ctx)) {}

  AppContext context;
  std::unique_ptr<StateRegistry> states;
  InvokeHandler handler;
  bool automation{false};
  bool fail_ipc_scheme{false};  // test builds: every call takes the message channel
  const WindowSettings* settings{};
  // Script messages carry it; frames other than the top page never see it.
  std::string call_key = random_call_key();

  GtkWidget* window{};
  WebKitWebView* view{};
  gint64 last_crash_reload_us = G_MININT64 / 2;
  WebKitWebContext* web_context{};
  WebKitUserContentManager* content{};
  std::unique_ptr<ThemeWatcher> theme;

  ~Impl() {
    if (content) g_object_unref(content);
    if (web_context) g_object_unref(web_context);
  }

  std::string page_uri() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
  }

  // ---- serving the embedded files ----

  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto served = serve_request(self->context.assets, webkit_uri_scheme_request_get_uri(request));
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the start page is missing");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* heap = new std::vector<std::uint8_t>(std::move(served->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
    finish(request, 200, std::string(served->content_type).c_str(), body);
  }

  // ---- command calls ----

  // A responder that answers the call of a scheme request.
  static Responder scheme_responder(WebKitURISchemeRequest* request) {
    g_object_ref(request);
    return Responder([request](bool ok, json value) {
      std::string text = envelope(ok, value);
      post_to_gui([request, text = std::move(text)]() mutable {
        finish(request, 200, "application/json", bytes_of(std::move(text)), true);
        g_object_unref(request);
      });
    });
  }

  // A responder that answers a call of the script-message channel.
  static Responder message_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    return Responder([reply, js](bool ok, json value) {
      std::string text = envelope(ok, value);
      post_to_gui([reply, js, text = std::move(text)] {
        JSCValue* answer = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    });
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->fail_ipc_scheme) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the call scheme is off");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::optional<std::string_view> origin;
    if (origin_header) origin = origin_header;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto command = ipc_command(webkit_uri_scheme_request_get_uri(request));
    if (!invoke_allowed(origin, self->page_uri()) || !command || !method ||
        std::string_view(method) != "POST") {
      finish(request, 403, "application/json",
             bytes_of(envelope(false, "command calls are accepted only from the application's own page")), true);
      return;
    }
    auto body = read_body(request);
    json args = body && !body->empty() ? json::parse(*body, nullptr, false) : json::object();
    Responder responder = scheme_responder(request);
    self->dispatch(std::move(*command), std::move(args), std::move(responder));
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Responder responder = message_responder(reply, jsc_value_get_context(value));
    if (!is_app_page(self->page_uri())) {
      responder.reject("command calls are accepted only from the application's own page");
      return TRUE;
    }
    json message = json::object();
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = json::parse(text, nullptr, false);
      g_free(text);
    }
    // The channel is open to every frame of the view; only the top page's script has the key.
    const auto key = message.is_object() ? message.find("key") : message.end();
    if (key == message.end() || !key->is_string() || key->get<std::string>() != self->call_key) {
      responder.reject("command calls are accepted only from the application's own page");
      return TRUE;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
      responder.reject("a command call needs a command name");
      return TRUE;
    }
    json args = message.contains("args") ? message["args"] : json::object();
    self->dispatch(message["cmd"].get<std::string>(), std::move(args), std::move(responder));
    return TRUE;
  }

  void dispatch(std::string command, json args, Responder responder) {
    if (args.is_discarded() || !args.is_object()) {
      responder.reject("the arguments of command " + command + " must be a JSON object");
      return;
    }
    if (auto builtin = parse_builtin(command)) {
      if (!is_builtin_module(builtin->module)) {
        responder.reject(command_not_found_message(command));
      } else if (auto refusal = refuse_builtin(context.permissions, settings->label, *builtin)) {
        responder.reject(*refusal);
      } else {
        run_window_command(builtin->command, responder);
      }
      return;
    }
    InvokeCall call{std::move(command), std::move(args), std::move(responder), states.get()};
    bool taken = false;
    try {
      taken = handler && handler(call);
    } catch (const std::exception& e) {
      if (!taken) call.responder.reject(std::string("the command failed: ") + e.what());
      return;
    }
    if (!taken) call.responder.reject(command_not_found_message(call.command));
  }

  void run_window_command(std::string_view command, Responder& responder) {
    GtkWindow* win = GTK_WINDOW(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    const int scale = gtk_widget_get_scale_factor(window);
    GdkRectangle frame{};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    if (command == "title") {
      responder.resolve(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    } else if (command == "inner_size") {
      int w = 0, h = 0;
      gtk_window_get_size(win, &w, &h);
      responder.resolve({{"height", h * scale}, {"width", w * scale}});
    } else if (command == "outer_size") {
      responder.resolve({{"height", frame.height * scale}, {"width", frame.width * scale}});
    } else if (command == "inner_position") {
      int x = 0, y = 0;
      if (gdk) gdk_window_get_origin(gdk, &x, &y);
      responder.resolve({{"x", x * scale}, {"y", y * scale}});
    } else if (command == "outer_position") {
      responder.resolve({{"x", frame.x * scale}, {"y", frame.y * scale}});
    } else if (command == "is_maximized") {
      responder.resolve(static_cast<bool>(gtk_window_is_maximized(win)));
    } else if (command == "theme") {
      responder.resolve(theme && theme->dark() ? "dark" : "light");
    } else if (command == "scale_factor") {
      responder.resolve(static_cast<double>(scale));
    } else if (command == "toggle_maximize") {
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      responder.resolve(nullptr);
    } else {
      responder.reject(command_not_found_message("plugin:window|" + std::string(command)));
    }
  }

  // ---- navigation ----

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !navigation_allowed(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // A crashed web process leaves an empty window; the page keeps its drafts in storage, so
  // loading it again gives the user back their work.
  // A page that crashes again right after loading is left alone rather than reloaded in a loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gint64 now = g_get_monotonic_time();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || now - self->last_crash_reload_us < 5 * G_USEC_PER_SEC) return;
    self->last_crash_reload_us = now;
    webkit_web_view_reload(view);
  }

  // ---- automation (test builds) ----

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context.config.product_name.c_str());
    const auto& v = self->context.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
  }

  // ---- building ----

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
    webkit_web_context_register_uri_scheme(web_context, std::string(PAGE_SCHEME).c_str(), on_page_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, std::string(IPC_SCHEME).c_str(), on_ipc_request,
                                           this, nullptr);
    if (automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  void create_content_manager() {
    content = webkit_user_content_manager_new();
    const std::string pages = std::string(APP_ORIGIN) + "/*";
    const char* allow[] = {pages.c_str(), nullptr};
    if (context.config.page_api) {
      for (std::string_view source : context.page_scripts) {
        std::string text(source);
        if (auto at = text.find(CALL_KEY_MARKER); at != std::string::npos)
          text.replace(at, CALL_KEY_MARKER.size(), call_key);
        WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                          allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
      }
    }
    const std::string handler(IPC_MESSAGE_HANDLER);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                     this);
  }

  void create_window() {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, settings->title.c_str());
    gtk_window_set_default_size(win, settings->width, settings->height);
    GdkGeometry geometry{};
    geometry.min_width = settings->min_width;
    geometry.min_height = settings->min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, settings->resizable);
    gtk_window_set_decorated(win, settings->decorations);
    // Zoom shortcuts stay off: the web view binds no zoom keys and none are added here.
    if (settings->center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

    const auto& icon = context.default_window_icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  }
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

void App::run() {
  if (impl_->settings->visible) gtk_widget_show_all(impl_->window);
  if (impl_->settings->maximized) gtk_window_maximize(GTK_WINDOW(impl_->window));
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
  impl->states = std::move(states_);
  impl->handler = std::move(handler_);
  impl->automation = automation_;
  if (automation_) {
    const char* fail = std::getenv("QUARN_TEST_FAIL_IPC_SCHEME");
    impl->fail_ipc_scheme = fail && *fail;
  }
  impl->settings = &impl->context.config.windows.front();
  impl->theme = std::make_unique<ThemeWatcher>();

  impl->create_web_context();
  impl->create_content_manager();
  impl->create_window();
  impl->theme->start();

  const std::string start = std::string(APP_ORIGIN) + "/" + impl->settings->url;
  webkit_web_view_load_uri(impl->view, start.c_str());
  return std::make_unique<App>(std::move(impl));
}

}  // namespace quarn::desktop::shell
