/*
 * Decides whether the interface is dark and keeps GTK's setting in step with the desktop's colour
 * scheme. The constructor takes GTK's own preference as the fallback; start() then connects to the
 * session bus, subscribes to changes and reads the present value once. Both the first reading and
 * later signals go through scheme_of() and apply(), which updates the stored answer and the GTK
 * setting together.
 */
#include "quarn/desktop/shell/theme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quarn::desktop::shell {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_IFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr int READ_TIMEOUT_MS = 1000;

// Without an address and without the usual socket, asking GIO for the bus would start a bus of
// its own (autolaunch); a desktop without one has no portal either.
bool session_bus_expected() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  return g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// Unwraps nested variants down to the uint32 the portal sends.
std::optional<std::uint32_t> scheme_of(GVariant* value) {
  // An own reference lets the loop release each layer alike while the caller's stays untouched. A
  // uint32 1 inside two variants takes two rounds and gives 1; any other type at the core gives
  // nullopt.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

// Blocks the caller, for up to a second per method, so two seconds at worst. Only an error leads
// on to "Read"; a reply of an unexpected type ends the search with nullopt.
std::optional<std::uint32_t> read_scheme(GDBusConnection* bus) {
  // ReadOne answers (v); older portals only have Read, which answers (v) holding another v.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    // The argument tuple is built anew in each round because the call consumes its floating
    // reference.
    GVariant* reply = g_dbus_connection_call_sync(bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_IFACE, method,
                                                  g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, READ_TIMEOUT_MS, nullptr, &error);
    if (error) {
      g_error_free(error);
      continue;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    auto scheme = scheme_of(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return scheme;
  }
  return std::nullopt;
}

}  // namespace

// 1 is dark and 2 is light; no value or another number, such as 0, falls back to GTK's preference.
bool dark_for_scheme(std::optional<std::uint32_t> color_scheme, bool gtk_default_dark) {
  if (color_scheme == 1u) return true;
  if (color_scheme == 2u) return false;
  return gtk_default_dark;
}

ThemeWatcher::ThemeWatcher() {
  gboolean prefer_dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  // Has to be taken before the first apply(), which overwrites this same GTK property; read later,
  // it would give back our own choice.
  gtk_default_dark_ = prefer_dark;
  dark_ = gtk_default_dark_;
}

ThemeWatcher::~ThemeWatcher() {
  auto* bus = static_cast<GDBusConnection*>(connection_);
  if (bus) {
    // The subscription holds a bare `this`, so it must go before the object does.
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus, subscription_);
    g_object_unref(bus);
  }
}

void ThemeWatcher::start() {
  if (!session_bus_expected()) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return;
  }
  connection_ = bus;
  // Subscribed before the first reading, so a change between the two steps is not lost.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, PORTAL_NAME, SETTINGS_IFACE, "SettingChanged", PORTAL_PATH, APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE,
      reinterpret_cast<GDBusSignalCallback>(&ThemeWatcher::on_changed), this, nullptr);
  if (auto scheme = read_scheme(bus)) apply(scheme);
}

void ThemeWatcher::on_changed(void*, const char*, const char*, const char*, const char*, void* parameters,
                              void* self) {
  auto* params = static_cast<GVariant*>(parameters);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // "&s" borrows the strings from the parameters; the "v" is a new reference and is released
  // below.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, APPEARANCE) == 0 && std::strcmp(key, COLOR_SCHEME) == 0)
    static_cast<ThemeWatcher*>(self)->apply(scheme_of(value));
  g_variant_unref(value);
}

void ThemeWatcher::apply(std::optional<std::uint32_t> color_scheme) {
  dark_ = dark_for_scheme(color_scheme, gtk_default_dark_);
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark_ ? TRUE : FALSE, nullptr);
}

}  // namespace quarn::desktop::shell
