// WebDriver sessions, in test builds: the session drives the window's one web view.
#include "parts.hpp"

namespace quarn::desktop::shell {

namespace {

// The view is held as a pointer to the caller's pointer because allow_automation runs before the
// view is created; the value is read only when a session asks for it. Both the context and that
// pointer must outlive the sessions.
struct Session {
  const AppContext& context;
  WebKitWebView* const* view;
};

// Hands out the view that already exists instead of creating one, so the session acts on the real
// window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return *static_cast<Session*>(data)->view;
}

// Connects create-web-view here because it is a signal of the session, which does not exist before
// this point.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& context = static_cast<Session*>(data)->context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.config.product_name.c_str());
  const auto& v = context.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* web_context, const AppContext& context, WebKitWebView* const* view) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  // Lives as long as the process, like the context.
  auto* session = new Session{context, view};
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), session);
}

}  // namespace quarn::desktop::shell
