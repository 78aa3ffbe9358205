#pragma once
// Follows the desktop's light or dark preference (the portal's colour-scheme setting).

#include <cstdint>
#include <optional>

namespace quarn::desktop::shell {

// The portal's org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
// Whether the window is dark: the preference when it states one, else GTK's own default.
bool dark_for_scheme(std::optional<std::uint32_t> color_scheme, bool gtk_default_dark);

// Reads the setting once over the session bus and then follows its change signal, on the GUI
// thread. Without a session bus or a portal it stays with GTK's default and says nothing.
class ThemeWatcher {
 public:
  ThemeWatcher();
  ~ThemeWatcher();
  ThemeWatcher(const ThemeWatcher&) = delete;
  ThemeWatcher& operator=(const ThemeWatcher&) = delete;

  void start();
  bool dark() const { return dark_; }

 private:
  void apply(std::optional<std::uint32_t> color_scheme);
  static void on_changed(void* connection, const char* sender, const char* path, const char* iface,
                         const char* signal, void* parameters, void* self);

  void* connection_{};  // GDBusConnection
  unsigned subscription_{};
  bool gtk_default_dark_{false};
  bool dark_{false};
};

}  // namespace quarn::desktop::shell
