#pragma once
// GLib's own log messages (GLib, GTK, WebKit) written through the process's logger.

namespace quarn::desktop::shell {

// Routes every GLib log message to the log facade under its log domain as the target. Once per
// process, before any thread that could log exists.
void install_glib_log_bridge();

}  // namespace quarn::desktop::shell
