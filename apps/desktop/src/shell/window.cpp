// The one window, and the built-in queries the page may make of it and of its web view. Sizes
// and positions are in physical pixels.
#include "parts.hpp"

namespace quarn::desktop::shell {

namespace {

// Passes a missing monitor on as JSON null, so callers need not check for one. GDK reports the
// geometry in scaled units, and multiplying by the factor gives physical pixels: an area of 1920
// by 1080 at scale 2 is reported as 3840 by 2160.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK may not know the model. A JSON string cannot be built from a null pointer, so that case
  // becomes an explicit JSON null.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"scale_factor", static_cast<double>(scale)},
          {"size", {{"height", area.height * scale}, {"width", area.width * scale}}}};
}

// A tooltip opens under the pointer, often on top of the control the user goes for next (Execute's
// lies over the About tab): a press there only closed the tooltip and never reached the page, and
// the page saw a lone release. Tooltips take no pointer input, so the press goes to what lies
// beneath, and the press still closes the tooltip there.
gboolean let_pointer_through_tooltips(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  // The hook runs for "map" on widgets of every kind. params[0] is the widget that emitted the
  // signal, and the checks below let only tooltip windows through.
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
  if (GTK_IS_WINDOW(widget) && gtk_window_get_type_hint(GTK_WINDOW(widget)) == GDK_WINDOW_TYPE_HINT_TOOLTIP) {
    // An empty input region leaves no point of the window that takes pointer events, while its
    // drawing is unaffected. The call does not take over the region, so it is destroyed here.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, nothing);
    cairo_region_destroy(nothing);
  }
  return TRUE;  // stays for every later tooltip
}

}  // namespace

Window::Window(const WindowSettings& settings, const WindowIcon& icon, const ThemeWatcher& theme)
    : settings_(settings), theme_(theme) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, settings.title.c_str());
  gtk_window_set_default_size(win, settings.width, settings.height);
  // GDK_HINT_MIN_SIZE says that only the two minimum fields count, so the zeroed rest sets no
  // limit.
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, settings.resizable);
  gtk_window_set_decorated(win, settings.decorations);
  // Zoom shortcuts stay off: the web view binds no zoom keys and none are added here.
  if (settings.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  // The pixbuf borrows icon.rgba instead of copying it, and no destroy function is given, so the
  // pixels must stay in place for as long as the icon is used. Four samples of 8 bits make 4 bytes
  // per pixel, and rows have no padding: 32 pixels take 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(win, pixbuf);
  // The window holds its own reference by now; this gives up the one from creation.
  g_object_unref(pixbuf);
  // Whatever destroys the window also ends the main loop, including the page's own close request
  // connected in hold().
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // GTK creates tooltip windows itself, so there is no instance to connect to, and the hook covers
  // the whole widget type. It has to come after gtk_window_new, which initializes the widget
  // class: before that the lookup might not find "map".
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, let_pointer_through_tooltips, nullptr,
                             nullptr);
}

// Puts the view into the window and keeps the pointer for answer_webview(). When the page closes
// itself, the swapped connection passes window_ as the first argument, so the window is destroyed
// rather than the view.
void Window::hold(WebKitWebView* view) {
  view_ = view;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window_);
}

// Picks the handler by module. Each path settles the responder exactly once, and an unknown module
// is rejected under its full name, such as "plugin:tray|new".
void Window::answer(const BuiltinCommand& command, Responder& responder) {
  if (command.module == "window")
    answer_window(command.command, responder);
  else if (command.module == "webview")
    answer_webview(command.command, responder);
  else
    responder.reject(command_not_found_message("plugin:" + command.module + "|" + command.command));
}

// Reads the state afresh for each query. It calls GTK directly and so belongs on the thread that
// runs the main loop.
void Window::answer_window(std::string_view command, Responder& responder) {
  GtkWindow* win = GTK_WINDOW(window_);
  // Null until the window is realized. Until then the state has no flags, the frame and the inner
  // position stay zero, and the current monitor is null.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkRectangle frame{};
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  if (command == "title") {
    responder.resolve(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
  } else if (command == "inner_size") {
    // This is the content size without the window manager's frame; outer_size takes the frame
    // extents instead. At scale 2, 800 by 600 becomes 1600 by 1200.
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
  } else if (command == "is_fullscreen") {
    responder.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (command == "is_minimized") {
    responder.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (command == "is_focused") {
    responder.resolve(static_cast<bool>(gtk_window_is_active(win)));
  } else if (command == "is_visible") {
    // This is the widget's own visible flag, so a minimized window still counts as visible.
    responder.resolve(static_cast<bool>(gtk_widget_get_visible(window_)));
  } else if (command == "current_monitor") {
    responder.resolve(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
  } else if (command == "primary_monitor") {
    responder.resolve(monitor_json(gdk_display_get_primary_monitor(display)));
  } else if (command == "available_monitors") {
    // Starting from an explicit array makes the answer [] rather than null when there are no
    // monitors.
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    responder.resolve(std::move(all));
  } else if (command == "theme") {
    responder.resolve(theme_.dark() ? "dark" : "light");
  } else if (command == "scale_factor") {
    responder.resolve(static_cast<double>(scale));
  } else if (command == "toggle_maximize") {
    // The window manager carries out the change later, so the answer holds no new state; the page
    // has to ask is_maximized for it.
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    responder.resolve(nullptr);
  } else {
    responder.reject(command_not_found_message("plugin:window|" + std::string(command)));
  }
}

void Window::answer_webview(std::string_view command, Responder& responder) {
  GtkWidget* view = GTK_WIDGET(view_);
  const int scale = gtk_widget_get_scale_factor(window_);
  // Stays zero without a view. The allocation is relative to the window, so webview_position is
  // not a place on the screen.
  GtkAllocation area{};
  if (view) gtk_widget_get_allocation(view, &area);
  if (command == "get_all_webviews") {
    // One window holds one view, so the list has a single entry and the same label names both.
    responder.resolve(nlohmann::json::array({{{"label", settings_.label}, {"window_label", settings_.label}}}));
  } else if (command == "webview_position") {
    responder.resolve({{"x", area.x * scale}, {"y", area.y * scale}});
  } else if (command == "webview_size") {
    responder.resolve({{"height", area.height * scale}, {"width", area.width * scale}});
  } else {
    responder.reject(command_not_found_message("plugin:webview|" + std::string(command)));
  }
}

}  // namespace quarn::desktop::shell
