// open_grabber: an area grabber (fast engine with the slow one behind it, exclusion, cursor) or
// a window grabber, each on its own connection.
#include "capture/x11_engines.hpp"

namespace tavrino::capture {

namespace {

using x11::Connection;
using x11::XErrorTrap;

void ensure_size(x11::Frame& frame, std::uint32_t width, std::uint32_t height) {
  std::size_t bytes = std::size_t{width} * height * 4;
  if (frame.size() != bytes) frame.assign(bytes, 0);
}

void drain(Display* dpy, int mode, const auto& handle) {
  while (XEventsQueued(dpy, mode) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    handle(ev);
  }
}

class AreaGrabber final : public FrameGrabber {
 public:
  AreaGrabber(std::unique_ptr<Connection> conn, const AreaTarget& target, bool draw_mouse)
      : conn_(std::move(conn)),
        dpy_(conn_->get()),
        target_(target),
        draw_mouse_(draw_mouse),
        slow_(dpy_),
        cursor_(dpy_),
        exclusion_(dpy_) {
    if (target_.use_duplication) fast_ = x11::FastEngine::open(dpy_, target_.x + 4, target_.y + 4);
  }

  std::expected<void, std::string> grab(std::vector<std::uint8_t>& frame) override {
    ensure_size(frame, target_.width, target_.height);
    XErrorTrap trap(dpy_);
    // A round trip first, so that damage from drawing done before this call has arrived.
    XSync(dpy_, False);
    auto handle = [this](const XEvent& ev) {
      if (fast_) fast_->handle_event(ev);
      exclusion_.handle_event(ev);
      cursor_.handle_event(ev);
    };
    drain(dpy_, QueuedAlready, handle);

    bool done = false;
    if (fast_) {
      switch (fast_->refresh()) {
        case x11::FastEngine::Outcome::Ok:
          copy_area_from_monitor(fast_->monitor(), target_.x, target_.y, target_.width, target_.height, frame.data());
          engine_ = "shm";
          done = true;
          break;
        case x11::FastEngine::Outcome::AccessLost:
          fast_.reset();
          fast_ = x11::FastEngine::open(dpy_, target_.x + 4, target_.y + 4);
          break;
        case x11::FastEngine::Outcome::Failed:
          fast_.reset();  // for the rest of the recording
          break;
      }
    }
    if (!done) {
      if (auto r = slow_.grab(frame, target_); !r) return r;
      engine_ = "getimage";
    }
    // Windows mapped while the screen was read: their events came before the image's reply.
    drain(dpy_, QueuedAlready, handle);
    exclusion_.apply(frame, target_);
    if (draw_mouse_) cursor_.paint(frame, target_.width, target_.height, target_.x, target_.y);
    return {};
  }

  const char* engine() const override { return engine_; }

 private:
  std::unique_ptr<Connection> conn_;  // first: closed after everything below is released
  Display* dpy_;
  AreaTarget target_;
  bool draw_mouse_;
  std::unique_ptr<x11::FastEngine> fast_;
  x11::SlowEngine slow_;
  x11::CursorPainter cursor_;
  x11::Exclusion exclusion_;
  const char* engine_ = "none";
};

class WindowGrabber final : public FrameGrabber {
 public:
  WindowGrabber(std::unique_ptr<Connection> conn, std::unique_ptr<x11::WindowEngine> engine, const WindowTarget& target,
                bool draw_mouse)
      : conn_(std::move(conn)),
        engine_(std::move(engine)),
        cursor_(conn_->get()),
        target_(target),
        draw_mouse_(draw_mouse) {}

  std::expected<void, std::string> grab(std::vector<std::uint8_t>& frame) override {
    ensure_size(frame, target_.width, target_.height);
    if (auto r = engine_->grab(frame, cursor_); !r) return r;
    if (draw_mouse_) cursor_.paint(frame, target_.width, target_.height, engine_->origin_x(), engine_->origin_y());
    return {};
  }

  const char* engine() const override { return engine_->name(); }

 private:
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<x11::WindowEngine> engine_;
  x11::CursorPainter cursor_;
  WindowTarget target_;
  bool draw_mouse_;
};

}  // namespace

std::expected<std::unique_ptr<FrameGrabber>, std::string> open_grabber_on(const char* display_name,
                                                                          const CaptureTarget& target,
                                                                          bool draw_mouse) {
  auto conn = std::make_unique<Connection>(display_name);
  if (const auto* area = std::get_if<AreaTarget>(&target)) {
    if (!*conn) return std::unexpected("GetDC failed");
    return std::make_unique<AreaGrabber>(std::move(conn), *area, draw_mouse);
  }
  const auto& win = std::get<WindowTarget>(target);
  if (!*conn) return std::unexpected("WINDOW_CLOSED");
  auto engine = x11::WindowEngine::open(conn->get(), static_cast<Window>(win.window), win.width, win.height);
  if (!engine) return std::unexpected(engine.error());
  return std::make_unique<WindowGrabber>(std::move(conn), std::move(*engine), win, draw_mouse);
}

std::expected<std::unique_ptr<FrameGrabber>, std::string> open_grabber(const CaptureTarget& target, bool draw_mouse) {
  return open_grabber_on(nullptr, target, draw_mouse);
}

}  // namespace tavrino::capture
