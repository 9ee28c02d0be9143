#include "main/gtk_shell_actions.hpp"

#include <gio/gio.h>

#include <cctype>
#include <filesystem>

#include "main/app_icon.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

using util::GCharPtr;
using util::GErrorPtr;

std::string absolute(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

std::expected<std::string, std::string> file_uri(const std::string& path) {
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(absolute(path).c_str(), nullptr, &raw));
  GErrorPtr err(raw);
  if (!uri) return std::unexpected("g_filename_to_uri failed: " + std::string(err ? err->message : "invalid path"));
  return std::string(uri.get());
}

// The file list we offer while we own the clipboard. GTK hands it back to clear_clip once
// another owner takes the clipboard (or ours is replaced), which frees it.
struct ClipFiles {
  std::vector<std::string> uris;
};

enum ClipTarget : guint { k_uri_list = 0, k_gnome_copied = 1 };

void serve_clip(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  const auto* files = static_cast<const ClipFiles*>(data);
  if (info == k_uri_list) {
    std::vector<gchar*> list;
    for (const auto& u : files->uris) list.push_back(const_cast<gchar*>(u.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(sel, list.data());
    return;
  }
  // Nautilus' format: the operation, then one URI a line.
  std::string text = "copy";
  for (const auto& u : files->uris) text += "\n" + u;
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

void clear_clip(GtkClipboard*, gpointer data) { std::unique_ptr<ClipFiles> release(static_cast<ClipFiles*>(data)); }

bool launch_uri(const std::string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  GObjectPtr<GdkAppLaunchContext> ctx(display ? gdk_display_get_app_launch_context(display) : nullptr);
  GError* raw = nullptr;
  const gboolean ok =
      g_app_info_launch_default_for_uri(uri.c_str(), ctx ? G_APP_LAUNCH_CONTEXT(ctx.get()) : nullptr, &raw);
  GErrorPtr err(raw);
  // The trace says why; the caller only tells the user that nothing opened.
  if (util::trace_enabled())
    util::trace("open " + uri + (ok ? "" : " failed: " + std::string(err ? err->message : "unknown")));
  return ok != FALSE;
}

}  // namespace

GObjectPtr<GdkPixbuf> app_icon_pixbuf(int size, bool recording) {
  auto rgba = draw_app_icon(size, recording);
  if (rgba.empty()) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GObjectPtr<GdkPixbuf> pb(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
  g_bytes_unref(bytes);
  return pb;
}

std::expected<void, std::string> GtkShellDesk::copy_files_to_clipboard(const std::vector<std::string>& paths) {
  auto files = std::make_unique<ClipFiles>();
  for (const auto& p : paths) {
    auto uri = file_uri(p);
    if (!uri) return std::unexpected(uri.error());
    files->uris.push_back(std::move(*uri));
  }
  GdkDisplay* display = gdk_display_get_default();
  GtkClipboard* clip = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clip) return std::unexpected(std::string("gtk_clipboard_get_for_display failed: no display"));

  static const GtkTargetEntry k_targets[] = {
      {const_cast<gchar*>("text/uri-list"), 0, k_uri_list},
      {const_cast<gchar*>("x-special/gnome-copied-files"), 0, k_gnome_copied},
  };
  const std::size_t n = files->uris.size();
  // On success the clipboard owns the list until clear_clip; on failure it is still ours.
  ClipFiles* handed = files.release();
  if (!gtk_clipboard_set_with_data(clip, k_targets, G_N_ELEMENTS(k_targets), serve_clip, clear_clip, handed)) {
    std::unique_ptr<ClipFiles> back(handed);
    return std::unexpected(std::string("gtk_clipboard_set_with_data failed"));
  }
  // A clipboard manager, where one runs, keeps the list after we exit.
  gtk_clipboard_set_can_store(clip, k_targets, G_N_ELEMENTS(k_targets));
  if (util::trace_enabled()) util::trace("clipboard " + std::to_string(n) + " file(s)");
  return {};
}

std::expected<void, std::string> GtkShellDesk::move_to_trash(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  const gboolean ok = g_file_trash(file.get(), nullptr, &raw);
  GErrorPtr err(raw);
  if (!ok) return std::unexpected("g_file_trash failed: " + std::string(err ? err->message : "unknown error"));
  if (util::trace_enabled()) util::trace("trashed " + path);
  return {};
}

bool GtkShellDesk::open_path(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) {
    util::trace("open " + path + " failed: " + uri.error());
    return false;
  }
  return launch_uri(*uri);
}

void GtkShellDesk::open_uri(const std::string& uri) { (void)launch_uri(uri); }

namespace {

// Runs a chooser modally; its own loop keeps timers and posted messages served meanwhile.
// `what` names it in the trace ("folder picker", "file picker").
std::optional<std::string> run_chooser(GtkFileChooserNative* dialog, const std::string& what) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  util::trace(what + " open");
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  std::optional<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr name(gtk_file_chooser_get_filename(chooser));
    if (name) picked = std::string(name.get());
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  util::trace(picked ? what.substr(0, what.find(' ')) + " picked " + *picked : what + " closed");
  return picked;
}

}  // namespace

std::optional<std::string> GtkShellDesk::pick_folder(const std::string& start) {
  GtkWindow* parent = window_ ? GTK_WINDOW(window_) : nullptr;
  GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      "Choose the output folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel"));
  if (!dialog) return std::nullopt;
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog.get()), start.c_str());
  return run_chooser(dialog.get(), "folder picker");
}

std::optional<std::string> GtkShellDesk::pick_file(const std::string& title, const std::string& filter_name,
                                                   const std::vector<std::string>& extensions) {
  GtkWindow* parent = window_ ? GTK_WINDOW(window_) : nullptr;
  GObjectPtr<GtkFileChooserNative> dialog(
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
  if (!dialog) return std::nullopt;
  GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes it
  gtk_file_filter_set_name(filter, filter_name.c_str());
  for (const std::string& ext : extensions) {
    // Any letter case: a pattern per letter ("*.[tT][xX][tT]").
    std::string pattern = "*.";
    for (char c : ext) {
      const char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += lo == up ? std::string(1, c) : std::string("[") + lo + up + "]";
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog.get()), filter);
  return run_chooser(dialog.get(), "file picker");
}

void GtkShellDesk::set_window_icon(bool recording) {
  if (!window_) return;
  auto big = app_icon_pixbuf(64, false);
  auto small = app_icon_pixbuf(32, recording);
  GList* icons = nullptr;
  if (big) icons = g_list_append(icons, big.get());
  if (small) icons = g_list_append(icons, small.get());
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free(icons);
}

void GtkShellDesk::apply_theme(bool dark) {
  if (GtkSettings* s = gtk_settings_get_default()) g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
  // The window paints its own background from the theme.
  if (window_) gtk_widget_queue_draw(window_);
}

}  // namespace tavrino::app
