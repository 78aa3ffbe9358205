// Test tool: a desktop portal that only knows the colour-scheme setting.
//
//   quarn-fake-portal SCHEME     (0 no preference, 1 dark, 2 light)
//
// Serves org.freedesktop.portal.Settings on the session bus named by DBUS_SESSION_BUS_ADDRESS,
// prints "ready" once it owns its name, and on every line of standard input holding a number
// changes the setting and emits SettingChanged.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* IFACE = "org.freedesktop.portal.Settings";

constexpr const char* XML =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// Shared by on_call and on_stdin. Both run on the main loop's thread, so it needs no lock.
guint32 scheme = 0;
GDBusConnection* bus = nullptr;

// Answers both methods of the XML. GDBus checks the arguments against that description first, so
// the two strings can be unpacked without a type check.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  // The & form borrows the strings from params, so they must not be freed.
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(scheme);
  // Read wraps the number in one more variant than ReadOne: for scheme 1 the replies are <<uint32
  // 1>> and <uint32 1>.
  if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Handles one line per call. End of input or a read error stops the loop, which ends the program
// with status 0.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  // Parsing stops at the line end, so "2\n" gives 2; a line with no leading number gives 0. The
  // value is stored before the signal goes out, so a client that reads again on the signal gets
  // the new one.
  scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  g_free(line);
  // The null destination broadcasts the signal to every subscriber on the bus.
  g_dbus_connection_emit_signal(bus, nullptr, PATH, IFACE, "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(scheme)),
                                nullptr);
  // Emitting only queues the message. Flushing before the line is printed means whoever reads
  // "changed" knows the signal has left this process.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  std::printf("changed %u\n", scheme);
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "quarn-fake-portal: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that finds the name also
  // finds the object.
  g_dbus_connection_register_object(bus, PATH, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", NAME, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "quarn-fake-portal: cannot own the name: %s\n", error->message);
    return 1;
  }
  g_variant_unref(reply);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  // G_IO_HUP wakes the handler when the other end closes without sending more, so the tool ends
  // with its parent's pipe.
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, loop);
  std::printf("ready\n");
  // Standard output is block buffered on a pipe, so without the flush a waiting parent would not
  // see the line.
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
