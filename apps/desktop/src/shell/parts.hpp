#pragma once
// The pieces of the window shell, one file each; app.cpp builds them and ties them together.
//
//   answers.cpp         getting an answer back to the page, on the GUI thread
//   calls.cpp           the path of every command call from the page to its handler
//   page_scheme.cpp     the scheme that serves the embedded files
//   call_scheme.cpp     the scheme that carries command calls
//   message_channel.cpp the script-message channel that calls fall back to
//   view.cpp            the web view: its scripts, navigation policy, context menu, crash reload
//   window.cpp          the window and its built-in queries
//   downloads.cpp       where downloads are saved (a save dialog), and a failed one told
//   automation.cpp      WebDriver sessions (test builds)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quarn/desktop/shell/call_ids.hpp"
#include "quarn/desktop/shell/context.hpp"
#include "quarn/desktop/shell/invoke.hpp"
#include "quarn/desktop/shell/policy.hpp"
#include "quarn/desktop/shell/theme.hpp"

namespace quarn::desktop::shell {

// ---- answers.cpp

// Runs `fn` on the GUI thread at its next turn. Safe from any thread; never runs `fn` inline,
// even after the loop has ended (then it simply never runs).
void post_to_gui(std::function<void()> fn);
// The one wire form of an answer, on both channels: {"ok": bool, "value": ...}.
std::string envelope(bool ok, const nlohmann::json& value);
GBytes* bytes_of(std::string text);
// Answers a scheme request; takes `body`.
void finish_request(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
                    bool no_store = false);
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message);

inline constexpr std::string_view FOREIGN_CALLER_MESSAGE =
    "command calls are accepted only from the application's own page";

// ---- window.cpp

class Window {
 public:
  Window(const WindowSettings& settings, const WindowIcon& icon, const ThemeWatcher& theme);
  GtkWidget* widget() const { return window_; }
  // Puts the view into the window; closing the view closes the window, closing the window ends the loop.
  void hold(WebKitWebView* view);
  // The granted built-in commands of the modules "window" and "webview".
  void answer(const BuiltinCommand& command, Responder& responder);

 private:
  void answer_window(std::string_view command, Responder& responder);
  void answer_webview(std::string_view command, Responder& responder);

  const WindowSettings& settings_;
  const ThemeWatcher& theme_;
  GtkWidget* window_{};
  WebKitWebView* view_{};
};

// ---- calls.cpp

class Calls {
 public:
  Calls(const AppContext& context, const WindowSettings& settings, std::unique_ptr<StateRegistry> states,
        InvokeHandler handler, Window& window);
  // One call as a channel received it. `id` is the page's id of the call: an id is dispatched at
  // most once, whichever channel brings it. `args` may be discarded (it did not parse).
  void dispatch(std::string_view id, std::string command, nlohmann::json args, Responder responder);
  // The view began a new page load; the ids of loads that ended long enough ago are forgotten.
  void page_loaded() { ids_.page_loaded(); }

 private:
  const AppContext& context_;
  const WindowSettings& settings_;
  std::unique_ptr<StateRegistry> states_;
  InvokeHandler handler_;
  Window& window_;
  CallIds ids_;
};

// The address of the page the view shows now ("" before the first load).
using PageAddress = std::function<std::string()>;

// ---- page_scheme.cpp

void serve_pages(WebKitWebContext* web_context, const EmbeddedAssetTable& assets);

// ---- call_scheme.cpp

struct CallScheme {
  Calls& calls;
  PageAddress page;
  bool fail_every_request{false};  // test builds: every call takes the message channel
};
void carry_calls_by_scheme(WebKitWebContext* web_context, CallScheme& scheme);

// ---- message_channel.cpp

struct MessageChannel {
  Calls& calls;
  PageAddress page;
  std::string key;  // the page-wide object's script carries it; no other script of any frame sees it
};
void carry_calls_by_message(WebKitUserContentManager* content, MessageChannel& channel);

// ---- view.cpp

struct ViewSetup {
  const AppContext& context;
  WebKitWebContext* web_context;
  WebKitUserContentManager* content;
  std::string call_key;
  bool automation{false};
};
// The page-wide scripts go into `content`; the view refuses navigation away from the application
// and new windows, offers no navigation in its context menu and reloads a crashed page.
WebKitWebView* create_view(const ViewSetup& setup);

// ---- downloads.cpp

// Every download asks where to save it. `drive_dialog_steps`: test builds only, a file of steps
// that answer the dialog in the place of a user (empty: none).
void save_downloads_by_dialog(WebKitWebContext* web_context, GtkWindow* parent, std::string drive_dialog_steps);

// ---- automation.cpp

// Lets a WebDriver session drive `*view` (test builds).
void allow_automation(WebKitWebContext* web_context, const AppContext& context, WebKitWebView* const* view);

}  // namespace quarn::desktop::shell
