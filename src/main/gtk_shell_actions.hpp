#pragma once
// The GTK side of the shell actions: the clipboard (file URIs as text/uri-list and
// x-special/gnome-copied-files, served on request while we own the clipboard), the freedesktop
// trash through GIO, default programs through GIO, the native folder picker, and the main
// window's icon and theme. Main thread only.
#include <gtk/gtk.h>

#include <memory>

#include "main/shell_actions.hpp"
#include "util/glib_holders.hpp"

namespace tavrino::app {

using util::GObjectPtr;

// The application icon as a pixbuf (RGBA), normal or recording variant; nothing for size < 1.
GObjectPtr<GdkPixbuf> app_icon_pixbuf(int size, bool recording);

class GtkShellDesk : public ShellDesk {
 public:
  // `window` is the main window: the folder picker's parent and the icon's owner. It must
  // outlive this object, or be detached first.
  explicit GtkShellDesk(GtkWidget* window) : window_(window) {}
  void detach() { window_ = nullptr; }

  std::expected<void, std::string> copy_files_to_clipboard(const std::vector<std::string>& paths) override;
  std::expected<void, std::string> move_to_trash(const std::string& path) override;
  bool open_path(const std::string& path) override;
  void open_uri(const std::string& uri) override;
  std::optional<std::string> pick_folder(const std::string& start) override;
  std::optional<std::string> pick_file(const std::string& title, const std::string& filter_name,
                                       const std::vector<std::string>& extensions) override;
  void set_window_icon(bool recording) override;
  void apply_theme(bool dark) override;

 private:
  GtkWidget* window_;
};

}  // namespace tavrino::app
