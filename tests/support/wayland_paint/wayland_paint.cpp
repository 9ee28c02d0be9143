// A native Wayland window for the Wayland tests: it fills itself with a known colour and moves a
// square of another colour along its bottom band by one step each frame, so a recording can be
// checked for exact pixels and for movement.
//
//   wayland_paint [--title T] [--size WxH] [--color RRGGBB]... [--square RRGGBB] [--still]
//
// Without --size the window is fullscreen. With --still the square stays put and nothing is
// drawn again until the colour changes, so the compositor has no new picture to send. SIGUSR1 switches to the next --color. It prints
// "ready WxH" once its first full-size frame has reached the compositor, and
// "color RRGGBB" each time a new background colour has; "pointer X Y" when the pointer enters or
// moves, and "click X Y BUTTON" for each press.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int k_square = 64;
constexpr int k_step = 8;

struct Rgb {
  double r = 0, g = 0, b = 0;
  std::string text;
};

struct Paint {
  std::vector<Rgb> colors;
  Rgb square;
  std::size_t current = 0;
  std::size_t shown = static_cast<std::size_t>(-1);  // the colour last reported as on screen
  std::size_t drawn = static_cast<std::size_t>(-1);  // the colour of the last frame drawn
  long frame = 0;
  int drawn_width = 0, drawn_height = 0;
  int want_width = 0, want_height = 0;  // 0: fullscreen, any size the compositor gives
  bool fullscreen_done = false;
  bool ready = false;
  bool still = false;
};

bool parse_rgb(const char* text, Rgb& out) {
  if (std::strlen(text) != 6) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (*end != '\0') return false;
  out = Rgb{((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, text};
  return true;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* p = static_cast<Paint*>(data);
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  const Rgb& bg = p->colors[p->current];
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, bg.r, bg.g, bg.b);
  cairo_paint(cr);
  if (w > k_square && h > k_square) {
    const int x = static_cast<int>((p->frame * k_step) % (w - k_square));
    cairo_set_source_rgb(cr, p->square.r, p->square.g, p->square.b);
    cairo_rectangle(cr, x, h - k_square, k_square, k_square);
    cairo_fill(cr);
  }
  p->drawn_width = w;
  p->drawn_height = h;
  p->drawn = p->current;
  return TRUE;
}

bool full_size(const Paint& p, GtkWidget* widget) {
  if (p.want_width > 0) return p.drawn_width == p.want_width && p.drawn_height == p.want_height;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return p.fullscreen_done && p.drawn_width == gtk_widget_get_allocated_width(top) &&
         p.drawn_height == gtk_widget_get_allocated_height(top);
}

// A tick comes when the compositor has taken the previous frame (Wayland frame callbacks), so
// what was drawn before this tick is on screen.
gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
  auto* p = static_cast<Paint*>(data);
  if (p->drawn_width > 0 && !p->ready && full_size(*p, widget)) {
    p->ready = true;
    std::printf("ready %dx%d\n", p->drawn_width, p->drawn_height);
  }
  if (p->ready && p->drawn == p->current && p->shown != p->current) {
    p->shown = p->current;
    std::printf("color %s\n", p->colors[p->current].text.c_str());
  }
  std::fflush(stdout);
  if (p->still) {
    if (p->drawn != p->current || !p->ready) gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
  }
  ++p->frame;
  // Only the band changes between colour switches: a small damage keeps the compositor's
  // software rendering cheap.
  if (p->drawn == p->current && p->drawn_width > 0)
    gtk_widget_queue_draw_area(widget, 0, p->drawn_height - k_square, p->drawn_width, k_square);
  else
    gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* p = static_cast<Paint*>(data);
  if (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) p->fullscreen_done = true;
  return FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) {
    std::printf("click %d %d %u\n", static_cast<int>(event->x), static_cast<int>(event->y), event->button);
    std::fflush(stdout);
  }
  return TRUE;
}

// Where the pointer is over the window, once it has got there (enter or motion).
gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer) {
  gdouble x = 0, y = 0;
  if (gdk_event_get_coords(event, &x, &y)) {
    std::printf("pointer %d %d\n", static_cast<int>(x), static_cast<int>(y));
    std::fflush(stdout);
  }
  return FALSE;
}

int usage() {
  std::fprintf(stderr, "usage: wayland_paint [--title T] [--size WxH] [--color RRGGBB]... [--square RRGGBB] [--still]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Native Wayland only: never fall back to XWayland.
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "wayland_paint: cannot open the Wayland display\n");
    return 1;
  }
  Paint paint;
  parse_rgb("ff00ff", paint.square);
  std::string title = "wayland_paint";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    Rgb c;
    if (a == "--still") {
      paint.still = true;
      continue;
    }
    if (a == "--title" && v) {
      title = v;
    } else if (a == "--size" && v && std::sscanf(v, "%dx%d", &paint.want_width, &paint.want_height) == 2) {
    } else if (a == "--color" && v && parse_rgb(v, c)) {
      paint.colors.push_back(c);
    } else if (a == "--square" && v && parse_rgb(v, c)) {
      paint.square = c;
    } else {
      return usage();
    }
    ++i;
  }
  if (paint.colors.empty()) paint.colors.push_back(Rgb{0.0, 0x80 / 255.0, 0xff / 255.0, "0080ff"});
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Paint*>(data);
        p->current = (p->current + 1) % p->colors.size();
        return G_SOURCE_CONTINUE;
      },
      &paint);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), &paint);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_pointer), nullptr);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(on_pointer), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &paint);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_add_tick_callback(area, on_tick, &paint, nullptr);
  if (paint.want_width > 0) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(area, paint.want_width, paint.want_height);
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
