/*
 * Routes GLib's log records into the program's own logger. One writer function, set for the whole
 * process, picks the domain and the message out of a record, translates the level and writes the
 * event if that level is enabled. GLib allows the writer to be set only once per process.
 */
#include "quarn/desktop/shell/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <string>

#include "quarn/sandbox/log.hpp"

namespace quarn::desktop::shell {

namespace {

namespace log = quarn::sandbox::log;

// The flags are a bit set that can also carry bits such as G_LOG_FLAG_FATAL, so each level is
// tested by mask, the most severe first.
log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

// A negative length marks null-terminated text; otherwise the value has exactly that many bytes
// and may lack a terminator.
std::string field_text(const GLogField& field) {
  if (!field.value) return {};
  if (field.length < 0) return static_cast<const char*>(field.value);
  return std::string(static_cast<const char*>(field.value), static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_logger(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
      domain = field_text(fields[i]);
    else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
      message = field_text(fields[i]);
  }
  if (domain.empty()) domain = "glib";
  const log::Level level = level_of(flags);
  if (log::enabled(level, domain)) log::write(log::Event{level, domain, message, {}});
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_bridge() { g_log_set_writer_func(write_to_logger, nullptr, nullptr); }

}  // namespace quarn::desktop::shell
