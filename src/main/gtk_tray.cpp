/*
 * Puts the tray icon on the session bus and queues the menu's clicks until the program asks for
 * them. create_gtk_tray checks the bus, writes both icon variants to disk and then builds a
 * GtkTray, giving up with a null pointer and a trace line at the first step that fails. After
 * that, recording changes switch between the two files, and a click passes from the GTK signal
 * into a queue that take_events empties.
 */
#include "main/gtk_tray.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string>

#include "main/gtk_shell_actions.hpp"
#include "util/trace.hpp"
#include "util/glib_holders.hpp"

namespace tavrino::app {

namespace {

constexpr int k_tray_icon_size = 32;

// The icon files live in the user's runtime folder under fixed names: one instance runs per
// session, so each start rewrites the same two files and nothing piles up.
std::filesystem::path icon_folder() { return std::filesystem::path(g_get_user_runtime_dir()) / "tavrino-icons"; }

// Returns the path of the finished PNG, or nothing when drawing, saving or renaming fails.
std::optional<std::string> write_icon(const std::filesystem::path& folder, bool recording) {
  auto pb = app_icon_pixbuf(k_tray_icon_size, recording);
  if (!pb) return std::nullopt;
  const auto final_path = folder / (recording ? "tavrino-recording.png" : "tavrino-idle.png");
  // The temporary file sits in the same folder as the final one, because a rename replaces its
  // target in one step only within one file system.
  const auto temp_path = final_path.string() + ".tmp";
  // Written aside and renamed, so a tray host never reads half a file.
  if (!gdk_pixbuf_save(pb.get(), temp_path.c_str(), "png", nullptr, nullptr)) return std::nullopt;
  if (g_rename(temp_path.c_str(), final_path.c_str()) != 0) {
    g_unlink(temp_path.c_str());
    return std::nullopt;
  }
  return final_path.string();
}

const char* item_name(TrayItem item) {
  switch (item) {
    case TrayItem::show: return "show";
    case TrayItem::start_stop: return "start_stop";
    case TrayItem::pause_resume: return "pause_resume";
    case TrayItem::quit: return "quit";
  }
  return "?";
}

class GtkTray final : public TrayIcon {
 public:
  GtkTray(std::string idle_icon, std::string recording_icon)
      : idle_icon_(std::move(idle_icon)), recording_icon_(std::move(recording_icon)) {}

  // The indicator goes first because it was given the menu. The members are destroyed after this
  // body, so the bindings outlive the menu items whose signals point at them.
  ~GtkTray() override {
    // Dropping the indicator takes the item off the bus (or the status icon off the tray).
    indicator_.reset();
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  // Can fail halfway: the destructor copes with a missing menu or indicator, so the caller just
  // drops the object.
  bool build() {
    menu_ = gtk_menu_new();
    if (!menu_) return false;
    // A new widget has a floating reference. Sinking it makes the menu ours, to be released in the
    // destructor whatever the indicator does with its own.
    g_object_ref_sink(menu_);
    add_item(k_tray_label_show, TrayItem::show);
    add_item(k_tray_label_start_stop, TrayItem::start_stop);
    add_item(k_tray_label_pause_resume, TrayItem::pause_resume);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    add_item(k_tray_label_quit, TrayItem::quit);
    gtk_widget_show_all(menu_);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    indicator_.reset(app_indicator_new("tavrino", idle_icon_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator_) return false;
    app_indicator_set_title(indicator_.get(), "Tavrino");
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return true;
  }

  void set_recording(bool recording) override {
    if (!indicator_) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    app_indicator_set_icon_full(indicator_.get(), (recording ? recording_icon_ : idle_icon_).c_str(), "Tavrino");
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Hands over the clicks in the order they came and leaves the queue empty, so a click is
  // delivered once.
  std::vector<TrayItem> take_events() override { return std::exchange(events_, {}); }

 private:
  // What a menu item's signal needs to know. It holds a raw pointer to the tray, so the tray must
  // stay at one address while the menu exists.
  struct Binding {
    GtkTray* tray;
    TrayItem item;
  };

  static void on_activate(GtkMenuItem*, gpointer data) {
    const auto* b = static_cast<const Binding*>(data);
    if (util::trace_enabled()) util::trace(std::string("tray item ") + item_name(b->item));
    b->tray->events_.push_back(b->item);
  }

  void add_item(const char* label, TrayItem item) {
    GtkWidget* w = gtk_menu_item_new_with_label(label);
    // GTK keeps the raw address of this binding. Each one is allocated on its own, so growing the
    // vector moves the owning pointers but not the bindings.
    bindings_.push_back(std::make_unique<Binding>(Binding{this, item}));
    g_signal_connect(w, "activate", G_CALLBACK(&GtkTray::on_activate), bindings_.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
  }

  std::string idle_icon_;
  std::string recording_icon_;
  GtkWidget* menu_ = nullptr;  // our own reference, released with the indicator
  GObjectPtr<AppIndicator> indicator_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  std::vector<TrayItem> events_;
};

}  // namespace

std::shared_ptr<TrayIcon> create_gtk_tray() {
  // The indicator lives on the session bus; without one there is no tray to show (and the
  // library would only complain on stderr).
  GError* raw_error = nullptr;
  // The connection is fetched to learn whether a bus exists; our reference to it ends with this
  // function.
  util::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  util::GErrorPtr error(raw_error);
  if (!bus) {
    util::trace("tray unavailable: no session bus");
    return nullptr;
  }
  const auto folder = icon_folder();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    util::trace("tray unavailable: cannot create " + folder.string());
    return nullptr;
  }
  auto idle = write_icon(folder, false);
  auto recording = write_icon(folder, true);
  // Both files are required up front, since set_recording later switches to either without
  // checking that it is there.
  if (!idle || !recording) {
    util::trace("tray unavailable: cannot write its icons");
    return nullptr;
  }
  auto tray = std::make_shared<GtkTray>(*idle, *recording);
  if (!tray->build()) {
    util::trace("tray unavailable");
    return nullptr;
  }
  util::trace("tray ready");
  return tray;
}

}  // namespace tavrino::app
