// The web view: the page-wide scripts, where it may navigate, its context menu, and a new page
// process when the old one crashes.
#include <array>

#include "parts.hpp"
#include "quarn/sandbox/log.hpp"

namespace quarn::desktop::shell {

namespace {

// The page script's placeholder for the key its message-channel calls carry.
constexpr std::string_view CALL_KEY_MARKER = "__QUARN_CALL_KEY__";

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !navigation_allowed(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Entries of the engine's own menu that move the view: going back or forward, stopping or
// reloading the page (a reload cuts off a call in flight), opening links and media elsewhere.
constexpr std::array NAVIGATION_ACTIONS = {
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
};

bool moves_the_view(WebKitContextMenuAction action) {
  for (auto a : NAVIGATION_ACTIONS)
    if (a == action) return true;
  return false;
}

// The stock actions of the menu as their short names ("copy", "paste"), separators left out.
std::string menu_names(WebKitContextMenu* menu) {
  auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::string names;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_is_separator(entry)) continue;
    GEnumValue* value = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(entry));
    if (!names.empty()) names += ',';
    names += value ? value->value_nick : "custom";
  }
  g_type_class_unref(actions);
  return names;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer automation) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (moves_the_view(webkit_context_menu_item_get_stock_action(entry))) webkit_context_menu_remove(menu, entry);
  }
  g_list_free(items);
  // Separators the removals left at either end or side by side.
  GList* left = g_list_copy(webkit_context_menu_get_items(menu));
  WebKitContextMenuItem* kept = nullptr;  // the last entry that stays
  for (GList* item = left; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_is_separator(entry) && (!kept || webkit_context_menu_item_is_separator(kept)))
      webkit_context_menu_remove(menu, entry);
    else
      kept = entry;
  }
  g_list_free(left);
  if (kept && webkit_context_menu_item_is_separator(kept)) webkit_context_menu_remove(menu, kept);

  const bool empty = webkit_context_menu_get_n_items(menu) == 0;
  // Test builds tell what the user is offered.
  if (automation) {
    namespace log = sandbox::log;
    log::write({log::Level::Debug, "quarn_desktop::shell", "context menu", {{"items", menu_names(menu)}}});
  }
  return empty ? TRUE : FALSE;  // an empty menu is not shown
}

// A crashed web process leaves an empty window; the page keeps its drafts in storage, so loading
// it again gives the user back their work. A page that crashes again right after loading is left
// alone rather than reloaded in a loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static gint64 last_reload_us = G_MININT64 / 2;
  const gint64 now = g_get_monotonic_time();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || now - last_reload_us < 5 * G_USEC_PER_SEC) return;
  last_reload_us = now;
  webkit_web_view_reload(view);
}

void add_page_scripts(const ViewSetup& setup) {
  if (!setup.context.config.page_api) return;
  for (std::string_view source : setup.context.page_scripts) {
    std::string text(source);
    if (auto at = text.find(CALL_KEY_MARKER); at != std::string::npos)
      text.replace(at, CALL_KEY_MARKER.size(), setup.call_key);
    // Every top frame: the script itself leaves pages of other addresses alone, since no
    // address pattern of the engine matches the bare origin ("quarn://localhost", "?x=1").
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(setup.content, script);
    webkit_user_script_unref(script);
  }
}

}  // namespace

WebKitWebView* create_view(const ViewSetup& setup) {
  add_page_scripts(setup);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.web_context,
                                            "user-content-manager", setup.content, "is-controlled-by-automation",
                                            setup.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), GINT_TO_POINTER(setup.automation ? 1 : 0));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

}  // namespace quarn::desktop::shell
