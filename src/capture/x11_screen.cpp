/*
 * Reads the RandR monitors and the default screen's size from the X server and passes them to
 * build_monitor_list and virtual_screen_from, which shape the results. With a null display, or
 * RandR older than 1.5, the monitor builder still runs, on an empty list.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "capture/screen.hpp"

namespace tavrino::capture {

std::vector<MonitorInfo> list_monitors(Display* dpy) {
  std::vector<RawMonitor> raw;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (dpy && XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> owner(mons, &XRRFreeMonitors);
    for (int i = 0; mons && i < count; ++i) {
      RawMonitor r;
      if (mons[i].name != None) {
        if (char* n = XGetAtomName(dpy, mons[i].name)) {
          r.name = n;
          XFree(n);
        }
      }
      r.left = mons[i].x;
      r.top = mons[i].y;
      // Right and bottom are exclusive: a 1920 wide monitor at x 1920 gives left 1920 and right
      // 3840.
      r.right = mons[i].x + mons[i].width;
      r.bottom = mons[i].y + mons[i].height;
      r.primary = mons[i].primary != 0;
      raw.push_back(std::move(r));
    }
  }
  return build_monitor_list(raw);
}

ScreenRect virtual_screen_rect(Display* dpy) {
  if (!dpy) return virtual_screen_from(0, 0, 0, 0);
  int screen = DefaultScreen(dpy);
  return virtual_screen_from(0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
}

}  // namespace tavrino::capture
