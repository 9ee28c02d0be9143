// The teleprompter's windows on GTK 3 over X11: two undecorated utility windows kept above the
// others, each holding a transparent webview. Main thread only.
#include "teleprompter_ui/gtk_teleprompter_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "main/webkit_host.hpp"
#include "util/trace.hpp"

namespace tavrino::teleprompter {

namespace {

constexpr const char* k_title = "Tavrino Teleprompter";
constexpr const char* k_class = "TavrinoTeleprompterClass";
// A move has settled when no further one came for this long.
constexpr guint k_move_settle_ms = 300;

void mark_excluded(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(g);
  const Atom mark = XInternAtom(dpy, "_TAVRINO_EXCLUDE_FROM_CAPTURE", False);
  const long one = 1;
  XChangeProperty(dpy, gdk_x11_window_get_xid(g), mark, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&one), 1);
}

class GtkTeleprompterWindows final : public TeleprompterWindows {
 public:
  GtkTeleprompterWindows(double scale, WindowEvents events) : scale_(clamp_scale(scale)), events_(std::move(events)) {}

  ~GtkTeleprompterWindows() override {
    if (settle_timer_) g_source_remove(settle_timer_);
    // The views go with their windows; their hosts first, so no signal reaches a freed host.
    bar_view_.reset();
    canvas_view_.reset();
    for (GtkWidget* w : {canvas_, bar_}) {
      if (!w) continue;
      g_signal_handlers_disconnect_by_data(w, this);
      gtk_widget_destroy(w);
    }
  }

  std::expected<void, std::string> build(const WindowPair& provisional, bool click_through) {
    bar_ = make_window(provisional.bar, GTK_WINDOW_TOPLEVEL);
    if (!bar_) return std::unexpected(std::string("Create bar window failed: no X11 screen"));
    // The canvas goes with the bar and is never moved on its own, so no window manager frames
    // it: a frame would take the clicks that click-through lets pass.
    canvas_ = make_window(provisional.canvas, GTK_WINDOW_POPUP);
    if (!canvas_) return std::unexpected(std::string("Create canvas window failed: no X11 screen"));
    set_click_through(click_through);
    g_signal_connect(bar_, "configure-event", G_CALLBACK(&GtkTeleprompterWindows::on_bar_configure), this);
    g_signal_connect(canvas_, "configure-event", G_CALLBACK(&GtkTeleprompterWindows::on_canvas_configure), this);

    auto bar_view = app::WebHost::create_page(bar_, app::HostedPage::tp_bar, scale_);
    if (!bar_view) return std::unexpected("Build tp bar webview: " + bar_view.error());
    bar_view_ = std::move(*bar_view);
    auto canvas_view = app::WebHost::create_page(canvas_, app::HostedPage::tp_canvas, scale_);
    if (!canvas_view) return std::unexpected("Build tp canvas webview: " + canvas_view.error());
    canvas_view_ = std::move(*canvas_view);
    return {};
  }

  void show() override {
    for (GtkWidget* w : {bar_, canvas_}) {
      mark_excluded(w);
      gtk_widget_show(w);
    }
    // The bar may have been mapped above the canvas's place; the canvas comes on top of it all.
    if (GdkWindow* g = gtk_widget_get_window(canvas_)) gdk_window_raise(g);
    // Again once mapped: a window manager may have placed a window by its own rules at the map.
    if (placed_) place(*placed_);
    visible_ = true;
  }

  void hide() override {
    gtk_widget_hide(canvas_);
    gtk_widget_hide(bar_);
    visible_ = false;
  }

  bool visible() const override { return visible_; }

  void place(const WindowPair& windows) override {
    placing_ = true;
    move_resize(bar_, windows.bar);
    move_resize(canvas_, windows.canvas);
    last_bar_ = windows.bar;
    placed_ = windows;
    placing_ = false;
  }

  std::optional<WindowPair> rects() const override {
    auto bar = rect_of(bar_);
    auto canvas = rect_of(canvas_);
    if (!bar || !canvas) return std::nullopt;
    return WindowPair{*bar, *canvas};
  }

  void set_click_through(bool on) override {
    if (on) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(canvas_, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(canvas_, nullptr);
    }
    mark_excluded(canvas_);
  }

  void evaluate(TpPage page, const std::string& script) override {
    auto& view = page == TpPage::bar ? bar_view_ : canvas_view_;
    if (view) view->evaluate(script);
  }

  void begin_bar_drag() override {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gdk_seat_ungrab(seat);  // the page's press holds an implicit grab
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(bar_), 1, x, y, gtk_get_current_event_time());
  }

 private:
  static int gdk_scale(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

  GtkWidget* make_window(const Rect& r, GtkWindowType type) {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !GDK_IS_X11_SCREEN(screen)) return nullptr;
    GtkWidget* w = gtk_window_new(type);
    GtkWindow* win = GTK_WINDOW(w);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w, visual);
    gtk_widget_set_app_paintable(w, TRUE);
    gtk_window_set_title(win, k_title);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(win, k_class, k_class);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, TRUE);
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    gtk_window_set_keep_above(win, TRUE);
    g_signal_connect(w, "delete-event", G_CALLBACK(&GtkTeleprompterWindows::on_delete), this);
    // Nothing of the window itself is painted: the page's panels are all that shows.
    g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                       cairo_paint(cr);
                       return FALSE;
                     }),
                     nullptr);
    const int s = gdk_scale(w);
    gtk_window_set_default_size(win, std::max(1, r.width / s), std::max(1, r.height / s));
    gtk_window_move(win, r.x / s, r.y / s);
    // The mark is on the X window before its first map.
    gtk_widget_realize(w);
    mark_excluded(w);
    return w;
  }

  static void move_resize(GtkWidget* w, const Rect& r) {
    const int s = gdk_scale(w);
    GtkWindow* win = GTK_WINDOW(w);
    gtk_window_move(win, r.x / s, r.y / s);
    gtk_window_resize(win, std::max(1, r.width / s), std::max(1, r.height / s));
    if (GdkWindow* g = gtk_widget_get_window(w))
      gdk_window_move_resize(g, r.x / s, r.y / s, std::max(1, r.width / s), std::max(1, r.height / s));
  }

  static std::optional<Rect> rect_of(GtkWidget* w) {
    GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
    if (!g) return std::nullopt;
    const int s = gdk_scale(w);
    int x = 0, y = 0;
    gdk_window_get_origin(g, &x, &y);
    return Rect{x * s, y * s, gdk_window_get_width(g) * s, gdk_window_get_height(g) * s};
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkTeleprompterWindows*>(data);
    if (self->events_.close) self->events_.close();
    return TRUE;  // hidden by the command, never destroyed
  }

  static gboolean on_bar_configure(GtkWidget* w, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<GtkTeleprompterWindows*>(data);
    const int s = gdk_scale(w);  // the toolkit gives the position on the screen
    const Rect now{e->x * s, e->y * s, e->width * s, e->height * s};
    const bool moved = now.x != self->last_bar_.x || now.y != self->last_bar_.y;
    const bool resized = now.width != self->last_bar_.width || now.height != self->last_bar_.height;
    self->last_bar_ = now;
    if (moved && !self->placing_) {
      // The canvas follows the bar at once; the place is saved when the move has settled.
      if (auto canvas = rect_of(self->canvas_)) {
        const Rect follow = canvas_under_bar(now, *canvas, self->scale_);
        move_resize(self->canvas_, follow);
        // Shown again before the move settled (a recording starting), it stays here.
        self->placed_ = WindowPair{now, follow};
      }
      if (self->settle_timer_) g_source_remove(self->settle_timer_);
      self->settle_timer_ = g_timeout_add(k_move_settle_ms, &GtkTeleprompterWindows::on_settled, self);
    }
    if (resized && self->events_.resized) self->events_.resized();
    return FALSE;
  }

  static gboolean on_canvas_configure(GtkWidget* w, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<GtkTeleprompterWindows*>(data);
    const int s = gdk_scale(w);
    const bool resized = e->width * s != self->last_canvas_w_ || e->height * s != self->last_canvas_h_;
    self->last_canvas_w_ = e->width * s;
    self->last_canvas_h_ = e->height * s;
    if (resized && self->events_.resized) self->events_.resized();
    return FALSE;
  }

  static gboolean on_settled(gpointer data) {
    auto* self = static_cast<GtkTeleprompterWindows*>(data);
    self->settle_timer_ = 0;
    if (auto now = self->rects()) self->placed_ = *now;  // showing again keeps where the user put it
    util::trace("teleprompter moved");
    if (self->events_.moved) self->events_.moved();
    return G_SOURCE_REMOVE;
  }

  double scale_;
  WindowEvents events_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  std::unique_ptr<app::WebHost> bar_view_;
  std::unique_ptr<app::WebHost> canvas_view_;
  Rect last_bar_{};
  std::optional<WindowPair> placed_;  // the last placement asked for
  int last_canvas_w_ = 0, last_canvas_h_ = 0;
  guint settle_timer_ = 0;
  bool visible_ = false;
  bool placing_ = false;
};

}  // namespace

std::expected<std::unique_ptr<TeleprompterWindows>, std::string> create_gtk_teleprompter(const WindowPair& provisional,
                                                                                         bool click_through,
                                                                                         double scale,
                                                                                         WindowEvents events) {
  auto windows = std::make_unique<GtkTeleprompterWindows>(scale, std::move(events));
  if (auto built = windows->build(provisional, click_through); !built) return std::unexpected(built.error());
  return windows;
}

}  // namespace tavrino::teleprompter
