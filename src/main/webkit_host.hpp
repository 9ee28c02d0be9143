#pragma once
// The page host on WebKitGTK.
//
//  - create_main: a webview filling `container`, on a web context whose data folder is
//    app_data_dir/webview_cache, with the page scheme `tavrino-ui` (the embedded main page at
//    tavrino-ui://localhost/), `window.ipc.postMessage(text)` forwarding each text unparsed to
//    the main window as MSG_PAGE_COMMAND, and the navigation filter. Recordings are served by
//    the loopback media listener; the page learns its base address from
//    `window.__tavrinoMediaBase`. The page is built once, in memory, with the listener's origin
//    written into its content-security policy (page_policy.hpp); when the listener cannot start
//    the page runs without media (policy 'none', an empty base, media() null). A page without
//    its policy placeholder is an error: it is never served with an unfilled policy.
//  - `on_failed` is called once, with WebKit's error text, when the web process cannot start or
//    the start page fails before it has ever loaded; the host is useless afterwards.
//  - The webview is the window's only child, so the toolkit keeps it at the window's client size
//    on every resize.
//  - create_page: a transparent webview (background alpha 0) for one of the teleprompter's
//    pages, on the same context, with its own scheme (tavrino-tpbar, tavrino-tpcanv), the same
//    message forwarding, and navigation kept on its own origin. No media listener.
//  - `scale` is the desktop's (placement.hpp, desktop_scale): the view's zoom is set so that
//    the page lays out in design pixels, one CSS pixel covering `scale` physical pixels.
//  - evaluate: runs a script in the page, result and errors ignored.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace tavrino::media_listener {
class MediaListener;
}

namespace tavrino::app {

enum class HostedPage : std::uint8_t { main, tp_bar, tp_canvas };

class WebHost {
 public:
  static std::expected<std::unique_ptr<WebHost>, std::string> create_main(GtkWidget* container, double scale,
                                                                         std::function<void(std::string)> on_failed);
  static std::expected<std::unique_ptr<WebHost>, std::string> create_page(GtkWidget* container, HostedPage page,
                                                                         double scale);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  void evaluate(const std::string& script);
  GtkWidget* widget() const;
  const media_listener::MediaListener* media() const;

  struct Impl;

 private:
  WebHost();
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrino::app
