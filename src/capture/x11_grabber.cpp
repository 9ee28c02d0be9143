// open_grabber: an area grabber (fast engine with the slow one behind it, exclusion, cursor) or
// a window grabber, each on its own connection and each with one image kept for its whole life.
#include "capture/x11_engines.hpp"

namespace tavrino::capture {

namespace {

using x11::Connection;
using x11::Image;
using x11::XErrorTrap;

void drain(Display* dpy, const auto& handle) {
  while (XEventsQueued(dpy, QueuedAlready) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    handle(ev);
  }
}

FrameView view_of(const Image& image, bool changed) {
  FrameView v;
  v.data = image.pixels;
  v.stride = image.stride;
  v.width = image.width;
  v.height = image.height;
  v.changed = changed;
  return v;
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
    const int w = static_cast<int>(target_.width), h = static_cast<int>(target_.height);
    if (target_.use_duplication) {
      // The image is the shared segment itself, so the server writes frames where they are used.
      int screen = DefaultScreen(dpy_);
      if (auto shm = x11::ShmImage::create(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), w, h);
          shm && x11::is_frame_layout((*shm)->view())) {
        shm_ = std::move(*shm);
        fast_ = x11::FastEngine::open(dpy_, target_, *shm_);
      }
    }
    if (shm_) {
      image_ = Image{shm_->pixels(), static_cast<std::size_t>(shm_->view()->bytes_per_line), target_.width,
                     target_.height};
    } else {
      plain_.assign(std::size_t{target_.width} * target_.height * 4, 0);
      image_ = Image{plain_.data(), std::size_t{target_.width} * 4, target_.width, target_.height};
    }
  }

  std::expected<FrameView, std::string> grab_view() override {
    XErrorTrap trap(dpy_);
    // A round trip first, so that damage from drawing done before this call has arrived. The
    // pointer query is one: a frame then costs two round trips (pointer, image), or one when
    // nothing changed, each of which may wait behind other clients' drawing on a busy server.
    if (!(draw_mouse_ && cursor_.sample())) XSync(dpy_, False);
    auto handle = [this](const XEvent& ev) {
      if (fast_) fast_->handle_event(ev);
      exclusion_.handle_event(ev);
      cursor_.handle_event(ev);
    };
    drain(dpy_, handle);
    cursor_.erase(image_);

    bool changed = first_;
    first_ = false;
    bool read = false;
    if (fast_) {
      switch (fast_->refresh(*shm_)) {
        case x11::FastEngine::Outcome::Unchanged:
          break;
        case x11::FastEngine::Outcome::Read:
          read = true;
          break;
        case x11::FastEngine::Outcome::Failed:
          fast_.reset();  // for the rest of the recording
          break;
      }
      if (fast_) engine_ = "shm";
    }
    if (!fast_) {
      if (auto r = slow_.grab(image_, target_); !r) return std::unexpected(r.error());
      engine_ = "getimage";
      read = true;
    }
    // Windows mapped while the screen was read: their events came before the image's reply.
    drain(dpy_, handle);
    // A kept image already holds the exclusion's work, unless what it depends on changed.
    if (read || exclusion_.pending()) changed |= exclusion_.apply(image_, target_);
    changed |= read;
    if (draw_mouse_) changed |= cursor_.paint(image_, target_.x, target_.y);
    return view_of(image_, changed);
  }

  const char* engine() const override { return engine_; }

 private:
  std::unique_ptr<Connection> conn_;  // first: closed after everything below is released
  Display* dpy_;
  AreaTarget target_;
  bool draw_mouse_;
  std::unique_ptr<x11::ShmImage> shm_;  // the image, when MIT-SHM serves it
  std::vector<std::uint8_t> plain_;     // the image otherwise
  Image image_;
  std::unique_ptr<x11::FastEngine> fast_;
  x11::SlowEngine slow_;
  x11::CursorPainter cursor_;
  x11::Exclusion exclusion_;
  bool first_ = true;
  const char* engine_ = "none";
};

class WindowGrabber final : public FrameGrabber {
 public:
  WindowGrabber(std::unique_ptr<Connection> conn, std::unique_ptr<x11::WindowEngine> engine, const WindowTarget& target,
                bool draw_mouse)
      : conn_(std::move(conn)),
        engine_(std::move(engine)),
        cursor_(conn_->get()),
        draw_mouse_(draw_mouse),
        pixels_(std::size_t{target.width} * target.height * 4, 0),
        image_{pixels_.data(), std::size_t{target.width} * 4, target.width, target.height} {}

  // The window is read again every frame (its pixmap carries no damage of ours), so every view
  // counts as changed.
  std::expected<FrameView, std::string> grab_view() override {
    cursor_.erase(image_);
    if (auto r = engine_->grab(image_, cursor_); !r) return std::unexpected(r.error());
    if (draw_mouse_) cursor_.paint(image_, engine_->origin_x(), engine_->origin_y());
    return view_of(image_, true);
  }

  const char* engine() const override { return engine_->name(); }

 private:
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<x11::WindowEngine> engine_;
  x11::CursorPainter cursor_;
  bool draw_mouse_;
  std::vector<std::uint8_t> pixels_;
  Image image_;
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
