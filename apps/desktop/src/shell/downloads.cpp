// Downloads (the explorer's Download among them) are saved where the user says: a save dialog
// with the suggested name, opening in the download folder, that asks before replacing a file.
// Cancelling it saves nothing. Left to the engine, a download would silently replace a file of
// the same name in the download folder. A download that fails after the user chose where to save
// it says so in a dialog and in the log: otherwise the dialog just closes and nothing is there.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <vector>

#include "parts.hpp"
#include "quarn/sandbox/log.hpp"
#include "quarn/sandbox/record.hpp"

namespace quarn::desktop::shell {

namespace {

struct Downloads {
  GtkWindow* parent;
  std::string drive_dialog_steps;
};

std::string start_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = WEBKIT_DOWNLOAD(data);
  gchar* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (file) {
    // A file that exists was accepted only after the dialog asked to replace it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, file);
    g_free(file);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(download);
  g_object_unref(dialog);
}

// ---- test builds: a stand-in for the user in front of the dialog ----
//
// The steps file holds words done one after the other as their dialog shows: "save" and
// "cancel" press those buttons of the save dialog, "replace" and "keep" answer its question
// whether to replace a file that exists, "close" closes the dialog that tells of a failed
// download and logs what it said. The file is removed once the last step is done.

struct Driver {
  std::string file;
  std::vector<std::string> steps;
  std::size_t next{0};
  gint64 give_up_us{};
};

GtkWidget* shown_dialog(bool chooser) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w && !found; w = w->next) {
    auto* widget = GTK_WIDGET(w->data);
    const bool fits = chooser ? GTK_IS_FILE_CHOOSER_DIALOG(widget) : GTK_IS_MESSAGE_DIALOG(widget);
    if (fits && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(all);
  return found;
}

bool press(GtkWidget* dialog, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  if (!button || !gtk_widget_is_sensitive(button)) return false;
  gtk_button_clicked(GTK_BUTTON(button));
  return true;
}

gboolean drive_step(gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  if (driver->next >= driver->steps.size() || g_get_monotonic_time() > driver->give_up_us) {
    if (driver->next >= driver->steps.size()) g_unlink(driver->file.c_str());
    delete driver;
    return G_SOURCE_REMOVE;
  }
  const std::string& step = driver->steps[driver->next];
  bool done = false;
  if (step == "save" || step == "cancel") {
    GtkWidget* dialog = shown_dialog(true);
    GFile* chosen = dialog ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)) : nullptr;
    if (chosen) {
      g_object_unref(chosen);
      done = press(dialog, step == "save" ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    }
  } else if (step == "replace" || step == "keep") {
    if (GtkWidget* question = shown_dialog(false))
      done = press(question, step == "replace" ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  } else if (step == "close") {
    GtkWidget* notice = shown_dialog(false);
    if (notice && gtk_dialog_get_widget_for_response(GTK_DIALOG(notice), GTK_RESPONSE_CLOSE)) {
      gchar* primary = nullptr;
      gchar* secondary = nullptr;
      g_object_get(notice, "text", &primary, "secondary-text", &secondary, nullptr);
      namespace log = sandbox::log;
      log::write({log::Level::Debug, "quarn_desktop::shell", "dialog closed",
                  {{"text", sandbox::debug_quoted(std::string(primary ? primary : "") + " / " +
                                                  (secondary ? secondary : ""))}}});
      g_free(primary);
      g_free(secondary);
      done = press(notice, GTK_RESPONSE_CLOSE);
    }
  } else {
    done = true;  // not a step
  }
  if (done) ++driver->next;
  return G_SOURCE_CONTINUE;
}

void drive(const std::string& steps_file) {
  gchar* text = nullptr;
  if (!g_file_get_contents(steps_file.c_str(), &text, nullptr, nullptr)) return;
  auto* driver = new Driver;
  driver->file = steps_file;
  std::istringstream words(text);
  for (std::string word; words >> word;) driver->steps.push_back(word);
  g_free(text);
  driver->give_up_us = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  g_timeout_add(25, drive_step, driver);
}

// ----

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* downloads = static_cast<Downloads*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save File", downloads->parent,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, suggested_name && *suggested_name ? suggested_name : "download");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_object_ref(download);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (!downloads->drive_dialog_steps.empty()) drive(downloads->drive_dialog_steps);
  return TRUE;  // the destination follows when the dialog is answered
}

// Why nothing can be written at `target`, found by trying, or nothing when it can. Changes no
// file: an existing one is opened without truncating, and a new one is tried as an unnamed file
// of the folder (or made and removed again where the file system has no unnamed files).
std::optional<std::string> write_refusal(const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno != ENOENT) return target + " cannot be written: " + g_strerror(errno);
  gchar* folder = g_path_get_dirname(target.c_str());
  const std::string dir = folder;
  g_free(folder);
  int probe = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    probe = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (probe >= 0) ::unlink(target.c_str());
  }
  if (probe < 0) return "The folder " + dir + " cannot be written: " + g_strerror(errno);
  ::close(probe);
  return std::nullopt;
}

// What the user is told: the engine reports a destination it cannot open only as a cancelled
// load, so the destination itself is asked first.
std::string failure_reason(const std::string& target, const GError* error) {
  if (!target.empty())
    if (auto refusal = write_refusal(target)) return *refusal;
  return error && error->message && *error->message ? error->message : "The file could not be written.";
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  // The user's own cancel, in the save dialog or elsewhere, is no failure.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  auto* downloads = static_cast<Downloads*>(data);
  const char* destination = webkit_download_get_destination(download);
  const std::string target = destination ? destination : "";
  const std::string reason = failure_reason(target, error);
  namespace log = sandbox::log;
  log::write({log::Level::Warn, "quarn_desktop::shell", "download failed",
              {{"file", sandbox::debug_quoted(target)}, {"error", sandbox::debug_quoted(reason)}}});

  gchar* name = target.empty() ? nullptr : g_path_get_basename(target.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(downloads->parent,
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             name ? (std::string("Could not save ") + name).c_str()
                                                  : "Could not save the download");
  g_free(name);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Download failed");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
}

}  // namespace

void save_downloads_by_dialog(WebKitWebContext* web_context, GtkWindow* parent, std::string drive_dialog_steps) {
  // Lives as long as the process, like the window.
  auto* downloads = new Downloads{parent, std::move(drive_dialog_steps)};
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), downloads);
}

}  // namespace quarn::desktop::shell
