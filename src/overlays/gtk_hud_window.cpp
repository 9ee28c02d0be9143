// Overlay windows on GTK 3 over X11: override-redirect popups with the screen's ARGB visual,
// painted from the premultiplied picture with cairo. Main thread only.
#include "overlays/gtk_hud_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "overlays/pango_hud_text.hpp"
#include "overlays/plain_screen_rules.hpp"
#include "overlays/x11_input_catcher.hpp"
#include "util/trace.hpp"

namespace tavrino::overlays {

namespace {

struct RegionFree {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionFree>;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// The toolkit takes and gives geometry in its own units, physical pixels over its window scale
// (GDK_SCALE); the pictures and everything the overlays compute are physical pixels.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
int units(int physical, int scale) { return floor_div(physical, scale); }
int size_units(int physical, int scale) { return std::max(1, (physical + scale - 1) / scale); }
int pixels(double toolkit, int scale) { return static_cast<int>(std::floor(toolkit * scale)); }

// A shape in the toolkit's units that covers every pixel of `region`.
RegionPtr region_in_units(const cairo_region_t* region, int scale) {
  RegionPtr out(cairo_region_create());
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    const int x = units(r.x, scale), y = units(r.y, scale);
    const cairo_rectangle_int_t u{x, y, units(r.x + r.width + scale - 1, scale) - x,
                                  units(r.y + r.height + scale - 1, scale) - y};
    cairo_region_union_rectangle(out.get(), &u);
  }
  return out;
}

class GtkHudWindow final : public HudWindow {
 public:
  static std::unique_ptr<HudWindow> make(const HudWindowOptions& options, const capture::ScreenRect& rect) {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !GDK_IS_X11_SCREEN(screen)) return nullptr;
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (!visual) return nullptr;
    return std::make_unique<GtkHudWindow>(options, rect, screen, visual);
  }

  // Use make(): it checks that the screen can show such a window.
  GtkHudWindow(const HudWindowOptions& options, const capture::ScreenRect& rect, GdkScreen* screen, GdkVisual* visual)
      : screen_(screen), title_(options.title), click_through_(options.click_through),
        whole_rect_input_(options.whole_rect_input) {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_window_set_title(win, options.title.c_str());
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    gtk_window_set_keep_above(win, TRUE);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
    x_ = rect.x;
    y_ = rect.y;
    w_ = std::max(1, rect.width);
    h_ = std::max(1, rect.height);
    const int s = scale();
    gtk_widget_set_size_request(window_, size_units(w_, s), size_units(h_, s));
    gtk_window_resize(win, size_units(w_, s), size_units(h_, s));
    gtk_window_move(win, units(x_, s), units(y_, s));
    g_signal_connect(window_, "draw", G_CALLBACK(&GtkHudWindow::on_draw), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(&GtkHudWindow::on_press), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(&GtkHudWindow::on_release), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(&GtkHudWindow::on_motion), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkHudWindow::on_key), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(&GtkHudWindow::on_map), this);
    g_signal_connect(window_, "grab-broken-event", G_CALLBACK(&GtkHudWindow::on_grab_broken), this);
    composited_handler_ = g_signal_connect(screen_, "composited-changed", G_CALLBACK(&GtkHudWindow::on_composited), this);

    // Everything a grab must never see, and every shape, is on the X window before its first map.
    gtk_widget_realize(window_);
    GdkWindow* g = gdk();
    gdk_window_move_resize(g, units(x_, s), units(y_, s), size_units(w_, s), size_units(h_, s));
    if (options.exclude_from_capture && GDK_IS_X11_WINDOW(g)) {
      Display* dpy = GDK_WINDOW_XDISPLAY(g);
      const Atom mark = XInternAtom(dpy, "_TAVRINO_EXCLUDE_FROM_CAPTURE", False);
      const long one = 1;
      XChangeProperty(dpy, gdk_x11_window_get_xid(g), mark, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&one), 1);
    }
    apply_input_shape();
    apply_bounding_shape();
  }

  ~GtkHudWindow() override {
    cancel_timer();
    if (grab_retry_) g_source_remove(grab_retry_);
    if (grabbed_ || following_) gdk_seat_ungrab(seat());
    g_signal_handler_disconnect(screen_, composited_handler_);
    catcher_.reset();
    gtk_widget_destroy(window_);
  }

  void present(const PixelBuffer& picture, int x, int y) override {
    picture_ = picture;
    const int w = std::max(1, picture_.width()), h = std::max(1, picture_.height());
    x_ = x;
    y_ = y;
    if (w != w_ || h != h_) {
      w_ = w;
      h_ = h;
      gtk_widget_set_size_request(window_, size_units(w, scale()), size_units(h, scale()));
      gtk_window_resize(GTK_WINDOW(window_), size_units(w, scale()), size_units(h, scale()));
    }
    gtk_window_move(GTK_WINDOW(window_), units(x, scale()), units(y, scale()));
    // Size and place the X window now, not at the next layout, so the first map is already
    // where and how big the picture says.
    gdk_window_move_resize(gdk(), units(x, scale()), units(y, scale()), size_units(w, scale()), size_units(h, scale()));
    apply_bounding_shape();
    gtk_widget_queue_draw(window_);
    if (!gtk_widget_get_visible(window_)) gtk_widget_show(window_);
    update_catcher();
  }

  void hide() override {
    cancel_timer();
    if (following_) stop_following();
    gtk_widget_hide(window_);
    update_catcher();
  }

  bool visible() const override { return gtk_widget_get_visible(window_); }

  void raise() override {
    if (!gtk_widget_get_realized(window_)) return;
    gdk_window_raise(gdk());
    update_catcher();
  }

  void hide_after(std::chrono::milliseconds delay) override {
    cancel_timer();
    timer_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(0, delay.count())), &GtkHudWindow::on_timer, this);
  }

  void set_click_through(bool click_through) override {
    click_through_ = click_through;
    apply_input_shape();
    update_catcher();
  }

  void set_input(HudInput input) override { input_ = std::move(input); }

  void grab_keyboard() override { grab(false); }
  void grab_keyboard_and_pointer() override { grab(true); }

  void grab(bool pointer_too) {
    if (grabbed_ && pointer_too != grab_pointer_) ungrab();
    grab_pointer_ = pointer_too;
    want_grab_ = true;
    grab_retries_left_ = k_grab_retries;
    if (gtk_widget_get_mapped(window_)) take_grab();
  }

  void ungrab() override {
    want_grab_ = false;
    if (grabbed_) {
      grabbed_ = false;
      if (!following_) gdk_seat_ungrab(seat());
    }
  }

  void follow_pointer_until_release() override {
    if (following_ || !gtk_widget_get_mapped(window_)) return;
    following_ = true;
    offset_x_ = press_root_x_ - x_;
    offset_y_ = press_root_y_ - y_;
    if (!grabbed_ || !grab_pointer_)
      gdk_seat_grab(seat(), gdk(), GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
  }

  capture::ScreenRect rect() const override { return capture::ScreenRect{x_, y_, w_, h_}; }

  std::uint64_t xid() const override {
    GdkWindow* g = gtk_widget_get_window(window_);
    return g && GDK_IS_X11_WINDOW(g) ? gdk_x11_window_get_xid(g) : 0;
  }

 private:
  GdkWindow* gdk() const { return gtk_widget_get_window(window_); }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }
  GdkSeat* seat() const { return gdk_display_get_default_seat(gtk_widget_get_display(window_)); }

  void cancel_timer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }

  void apply_input_shape() {
    if (click_through_) {
      RegionPtr empty(cairo_region_create());
      gdk_window_input_shape_combine_region(gdk(), empty.get(), 0, 0);
    } else {
      gdk_window_input_shape_combine_region(gdk(), nullptr, 0, 0);
    }
  }

  // A composited screen blends the alpha; a plain one shows every pixel of the window as its
  // bytes, so the window shows the plain picture (straight colours) cut to its shape. An empty
  // picture gives an empty shape.
  void apply_bounding_shape() {
    if (gdk_screen_is_composited(screen_)) {
      plain_ = PlainPicture{};
      gdk_window_shape_combine_region(gdk(), nullptr, 0, 0);
      return;
    }
    plain_ = plain_picture(picture_);
    std::vector<cairo_rectangle_int_t> boxes;
    std::vector<XRectangle> rects;
    boxes.reserve(plain_.shape.size());
    rects.reserve(plain_.shape.size());
    for (const Rect& r : plain_.shape) {
      boxes.push_back(cairo_rectangle_int_t{r.x, r.y, r.width, r.height});
      rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                                 static_cast<unsigned short>(r.height)});
    }
    RegionPtr region(cairo_region_create_rectangles(boxes.data(), static_cast<int>(boxes.size())));
    gdk_window_shape_combine_region(gdk(), region_in_units(region.get(), scale()).get(), 0, 0);
    // The toolkit hands a toplevel's shape to the server only at its next layout pass, which can
    // come after the map: set it on the X window now, so that no capture ever sees the window
    // whole for a moment.
    GdkWindow* g = gdk();
    if (!GDK_IS_X11_WINDOW(g)) return;
    XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(g), gdk_x11_window_get_xid(g), ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, Unsorted);
  }

  // On a plain screen the bounding shape also bounds the input: a window that must take the
  // pointer where its picture is transparent (the canvas between its strokes) gets an input-only
  // window over it, whose events come to the same handlers in the same (physical) pixels.
  void update_catcher() {
    GdkWindow* g = gdk();
    const bool wanted = whole_rect_input_ && !click_through_ && gtk_widget_get_visible(window_) &&
                        !gdk_screen_is_composited(screen_) && GDK_IS_X11_WINDOW(g);
    if (!wanted) {
      if (catcher_) catcher_->hide();
      return;
    }
    if (!catcher_) {
      catcher_ = std::make_unique<InputCatcher>(
          GDK_WINDOW_XDISPLAY(g),
          InputCatcher::Events{.press =
                                   [this](int button, int x, int y, int root_x, int root_y) {
                                     press_root_x_ = root_x;
                                     press_root_y_ = root_y;
                                     if (input_.press) input_.press(button, x, y, false);
                                   },
                               .release =
                                   [this](int button, int x, int y) {
                                     if (input_.release) input_.release(button, x, y);
                                   },
                               .motion =
                                   [this](int x, int y) {
                                     if (input_.motion) input_.motion(x, y);
                                   }});
    }
    catcher_->show_above(gdk_x11_window_get_xid(g), x_, y_, w_, h_);
  }

  void take_grab() {
    if (grabbed_) return;
    // A keyboard-only grab sends every key here, whichever window has the focus; it leaves the
    // pointer alone, so the application's other windows (the floating bar) keep their clicks. The
    // full grab reports the application's own windows as usual.
    const GdkGrabStatus st =
        grab_pointer_ ? gdk_seat_grab(seat(), gdk(), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr)
                      : gdk_seat_grab(seat(), gdk(), GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr,
                                      nullptr);
    grabbed_ = st == GDK_GRAB_SUCCESS;
    // Another client may hold the keyboard for a moment (a window manager while the main window
    // goes): try again shortly, so that a key pressed without touching the mouse still arrives.
    if (!grabbed_ && want_grab_ && !grab_retry_ && grab_retries_left_ > 0) {
      --grab_retries_left_;
      grab_retry_ = g_timeout_add(50, &GtkHudWindow::on_grab_retry, this);
    }
  }

  static gboolean on_grab_retry(gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    self->grab_retry_ = 0;
    if (self->want_grab_ && gtk_widget_get_mapped(self->window_)) self->take_grab();
    return G_SOURCE_REMOVE;
  }

  void stop_following() {
    following_ = false;
    if (grabbed_ && grab_pointer_) return;  // the keyboard grab holds the pointer too
    gdk_seat_ungrab(seat());
    grabbed_ = false;
    if (want_grab_) take_grab();
  }

  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Without a compositing manager the straight colours, cut to the shape.
    PixelBuffer& pic = gdk_screen_is_composited(self->screen_) ? self->picture_ : self->plain_.pixels;
    if (pic.empty()) {
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
      return TRUE;
    }
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create_for_data(
        pic.bytes().data(), CAIRO_FORMAT_ARGB32, pic.width(), pic.height(), pic.stride()));
    // One picture pixel to one screen pixel, whatever the toolkit's scale.
    cairo_surface_set_device_scale(surface.get(), self->scale(), self->scale());
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_paint(cr);
    return TRUE;
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_2BUTTON_PRESS) return TRUE;
    const int s = self->scale();
    self->press_root_x_ = pixels(e->x_root, s);
    self->press_root_y_ = pixels(e->y_root, s);
    if (self->input_.press)
      self->input_.press(static_cast<int>(e->button), pixels(e->x, s), pixels(e->y, s), e->type == GDK_2BUTTON_PRESS);
    return TRUE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    if (self->following_) self->stop_following();
    if (self->input_.release)
      self->input_.release(static_cast<int>(e->button), pixels(e->x, self->scale()), pixels(e->y, self->scale()));
    return TRUE;
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    if (self->following_) {
      const int s = self->scale();
      self->x_ = pixels(e->x_root, s) - self->offset_x_;
      self->y_ = pixels(e->y_root, s) - self->offset_y_;
      gtk_window_move(GTK_WINDOW(self->window_), units(self->x_, s), units(self->y_, s));
      gdk_window_move(self->gdk(), units(self->x_, s), units(self->y_, s));
      if (self->catcher_) self->catcher_->move(self->x_, self->y_);
      return TRUE;
    }
    if (self->input_.motion)
      self->input_.motion(pixels(e->x, self->scale()), pixels(e->y, self->scale()));
    return TRUE;
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    if (self->grabbed_ && self->input_.key) self->input_.key(e->keyval);
    return TRUE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    if (self->want_grab_) self->take_grab();
    return FALSE;
  }

  static gboolean on_grab_broken(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    self->grabbed_ = false;
    self->following_ = false;
    return FALSE;
  }

  static void on_composited(GdkScreen*, gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    self->apply_bounding_shape();
    gtk_widget_queue_draw(self->window_);
    self->update_catcher();
  }

  static gboolean on_timer(gpointer self_ptr) {
    auto* self = static_cast<GtkHudWindow*>(self_ptr);
    self->timer_ = 0;
    if (self->following_) self->stop_following();
    gtk_widget_hide(self->window_);
    self->update_catcher();
    util::trace("hud hidden " + self->title_);
    return G_SOURCE_REMOVE;
  }

  GdkScreen* screen_;
  std::string title_;
  GtkWidget* window_ = nullptr;
  gulong composited_handler_ = 0;
  PixelBuffer picture_;
  PlainPicture plain_;  // what a screen without a compositing manager shows
  HudInput input_;
  guint timer_ = 0;
  static constexpr int k_grab_retries = 40;  // two seconds at 50 ms
  guint grab_retry_ = 0;
  int grab_retries_left_ = 0;
  int x_ = 0, y_ = 0, w_ = 1, h_ = 1;
  bool click_through_ = true;
  bool want_grab_ = false, grabbed_ = false, grab_pointer_ = true, following_ = false;
  bool whole_rect_input_ = false;
  std::unique_ptr<InputCatcher> catcher_;  // on a plain screen, for whole_rect_input_
  int press_root_x_ = 0, press_root_y_ = 0, offset_x_ = 0, offset_y_ = 0;
};

}  // namespace

HudToolkit desktop_hud_toolkit() {
  return HudToolkit{.create = &GtkHudWindow::make, .text = pango_hud_text_painter()};
}

}  // namespace tavrino::overlays
