// The recordable top-level windows, and where a window is now.
#include <X11/Xatom.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "capture/grabber.hpp"
#include "capture/window_rules.hpp"
#include "capture/x11_resources.hpp"

namespace tavrino::capture {

namespace {

using x11::atom;
using x11::XPtr;

// A property's items (8, 16 or 32 bits each; 32-bit items arrive as longs).
struct Property {
  Atom type = None;
  int format = 0;
  // Counts items, not bytes.
  unsigned long count = 0;
  XPtr<unsigned char> data;
};

// max_items is in 32-bit units whatever the format: the default 65536 covers that many window ids,
// or 262144 bytes of text, and the rest is cut off. A property of another type than the one asked
// for comes back with a count of 0, so callers must check the count before they read an item.
std::optional<Property> read_property(Display* dpy, Window w, Atom name, Atom type, long max_items = 1 << 16) {
  Property p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, name, 0, max_items, False, type, &p.type, &p.format, &p.count, &after, &data) !=
      Success)
    return std::nullopt;
  p.data.reset(data);
  if (p.type == None || !p.data) return std::nullopt;
  return p;
}

std::vector<Window> window_list(const Property& p) {
  std::vector<Window> out;
  if (p.format != 32) return out;
  const auto* items = reinterpret_cast<const unsigned long*>(p.data.get());
  out.assign(items, items + p.count);
  return out;
}

// Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: 0xE9 becomes
// 0xC3 0xA9.
std::string latin1_to_utf8(const unsigned char* s, unsigned long n) {
  std::string out;
  for (unsigned long i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string cut_at_nul(std::string s) {
  auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

// The UTF-8 property wins; if it is missing or empty, WM_NAME is decoded by its encoding. An empty
// string means no usable title.
std::string window_title(Display* dpy, Window w) {
  Atom utf8 = atom(dpy, "UTF8_STRING");
  if (auto p = read_property(dpy, w, atom(dpy, "_NET_WM_NAME"), utf8); p && p->format == 8 && p->count > 0)
    return cut_at_nul(std::string(reinterpret_cast<const char*>(p->data.get()), p->count));
  XTextProperty text{};
  if (!XGetWMName(dpy, w, &text) || !text.value) return {};
  // Xlib allocated the value; the owner keeps it alive through the conversions below and on every
  // return path.
  XPtr<unsigned char> owner(text.value);
  if (text.format != 8) return {};
  if (text.encoding == XA_STRING) return cut_at_nul(latin1_to_utf8(text.value, text.nitems));
  if (text.encoding == utf8) return cut_at_nul(std::string(reinterpret_cast<const char*>(text.value), text.nitems));
  char** list = nullptr;
  int count = 0;
  std::string out;
  // A positive result is the number of characters that could not be converted, so a partly
  // converted title is still used; errors are negative.
  if (Xutf8TextPropertyToTextList(dpy, &text, &list, &count) >= Success && list) {
    if (count > 0 && list[0]) out = list[0];
    XFreeStringList(list);
  }
  return out;
}

bool has_atom(const std::optional<Property>& p, Atom a) {
  if (!p || p->format != 32) return false;
  const auto* items = reinterpret_cast<const unsigned long*>(p->data.get());
  return std::find(items, items + p->count, a) != items + p->count;
}

// Either sign is enough: the hidden state in _NET_WM_STATE, or IconicState as the first item of
// WM_STATE, whose type is the atom of the same name.
bool minimised(Display* dpy, Window w) {
  if (has_atom(read_property(dpy, w, atom(dpy, "_NET_WM_STATE"), XA_ATOM), atom(dpy, "_NET_WM_STATE_HIDDEN")))
    return true;
  Atom wm_state = atom(dpy, "WM_STATE");
  auto p = read_property(dpy, w, wm_state, wm_state, 2);
  return p && p->format == 32 && p->count >= 1 &&
         reinterpret_cast<const unsigned long*>(p->data.get())[0] == IconicState;
}

bool desktop_or_dock(Display* dpy, Window w) {
  auto p = read_property(dpy, w, atom(dpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
  return has_atom(p, atom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP")) || has_atom(p, atom(dpy, "_NET_WM_WINDOW_TYPE_DOCK"));
}

// The outer rectangle: the top-level (frame) window's size with its border.
std::optional<std::pair<int, int>> outer_size(Display* dpy, Window w) {
  Window top = x11::toplevel_of(dpy, w);
  XWindowAttributes a{};
  if (!top || !XGetWindowAttributes(dpy, top, &a)) return std::nullopt;
  return std::pair{a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

}  // namespace

// Returns client window ids with the size of their frames, the same outer size
// WindowEngine::grab() reads.
std::vector<WindowInfo> list_windows(Display* dpy) {
  std::vector<WindowInfo> out;
  if (!dpy) return out;
  x11::XErrorTrap trap(dpy);
  Window root = DefaultRootWindow(dpy);
  std::vector<Window> candidates;
  bool managed = false;
  // A list that exists but is empty still counts as managed and gives an empty result; the root's
  // children are used only when the property can't be read.
  if (auto p = read_property(dpy, root, atom(dpy, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
    candidates = window_list(*p);
    managed = true;
  } else {
    Window r = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, root, &r, &parent, &kids, &n) && kids) candidates.assign(kids, kids + n);
    if (kids) XFree(kids);
  }
  std::reverse(candidates.begin(), candidates.end());  // bottom-to-top → top first

  for (Window w : candidates) {
    // Windows can vanish during the loop. Clearing here keeps one window's error from dropping
    // those after it.
    trap.clear();
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a) || trap.failed()) continue;
    // An InputOnly window has no pixels to record.
    if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
    if (managed && minimised(dpy, w)) continue;
    std::string title = window_title(dpy, w);
    if (!title_is_listable(title) || desktop_or_dock(dpy, w)) continue;
    auto size = outer_size(dpy, w);
    // The trap is checked again because the title, type and size queries above can also fail on a
    // window that has just gone.
    if (!size || trap.failed() || !size_is_listable(size->first, size->second)) continue;
    out.push_back(WindowInfo{w, std::move(title), size->first, size->second});
  }
  return out;
}

// The position is that of the frame, not of the client inside it.
std::optional<std::pair<std::int32_t, std::int32_t>> window_origin(Display* dpy, std::uint64_t window) {
  if (!dpy) return std::nullopt;
  x11::XErrorTrap trap(dpy);
  Window top = x11::toplevel_of(dpy, window);
  XWindowAttributes a{};
  if (!top || !XGetWindowAttributes(dpy, top, &a) || trap.failed()) return std::nullopt;
  return std::pair{a.x, a.y};  // a child of the root: already root coordinates, border included
}

}  // namespace tavrino::capture
