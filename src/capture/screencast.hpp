#pragma once
// Recording a Wayland desktop: the compositor's own picture, granted by the desktop portal
// (portal_screencast.hpp) and read from PipeWire by the grabber declared here.
//
// A granted cast is a PipeWire remote (a file descriptor) and one or more streams, each a
// monitor or a window with its place and size on the desktop. The grabber made from it behaves
// as every other grabber (grabber.hpp) towards the recorder:
//  - It belongs to the recorder thread that opened it. Its PipeWire loop runs on a thread of its
//    own ("tv-pipewire"), started by open_cast_grabber and joined by the grabber's destructor;
//    that thread only converts arriving buffers into the grabber's images and never blocks on
//    the recorder.
//  - Frames arrive only when the screen changes. grab_view() never waits for one: it returns the
//    newest picture, with `changed` false when neither the picture nor the painted cursor
//    differ from the previous grab, so the recorder repeats its last frame and the timeline
//    stays true.
//  - AreaTarget: that desktop rectangle, composed from the monitor streams at their places (a
//    region is a crop of its monitor, all displays are the streams side by side). WindowTarget:
//    the window stream whole, its top-left at the frame's. A stream whose size changes is cut
//    at the frame or leaves the rest of the image as it was; frame pixels no stream covers stay
//    black.
//  - Pixels arrive as BGRx/BGRA/RGBx/RGBA/xRGB/ARGB/xBGR/ABGR in shared memory (memfd or plain
//    memory; DMA-BUF is never asked for, so a compositor without a GPU path works too) and leave
//    in frame order (blue, green, red, unused). A crop region in the stream's metadata (a window
//    smaller than its buffer) is the stream's picture.
//  - With cursor metadata the cursor (position, hot spot, bitmap) is painted by the shared
//    cursor painter when draw_mouse holds, and its desktop position is published to the
//    CastCursor either way; with an embedded cursor the compositor has drawn it already.
//  - Errors: opening fails with a one-line text (the remote cannot be reached, a stream cannot
//    be connected or negotiated in time). Once recording, a stream that ends (the person
//    stopped sharing, the compositor went away) makes grab_view() return k_cast_closed, which
//    ends the recording with its file finished.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/grabber.hpp"
#include "util/unique_fd.hpp"

namespace tavrino::capture {

// The error a cast grabber returns once its stream has ended.
inline constexpr const char* k_cast_closed = "SCREENCAST_CLOSED";

// What a recording asks the portal to share.
enum class CastSources : std::uint8_t { monitor, window, all_monitors };

enum class CastSourceType : std::uint32_t { monitor = 1, window = 2, virtual_screen = 4 };

// One stream of a granted cast, as the portal describes it.
struct CastStream {
  std::uint32_t node = 0;              // PipeWire node id
  std::int32_t x = 0, y = 0;           // its top-left on the desktop (0, 0 when not given)
  std::int32_t width = 0, height = 0;  // its size when granted (0 when not given)
  CastSourceType source_type = CastSourceType::monitor;
  bool operator==(const CastStream&) const = default;
};

// A granted cast.
struct ScreenCast {
  // The PipeWire remote the portal opened; each grabber connects through its own duplicate.
  // Empty: the default PipeWire daemon of the session.
  util::UniqueFd remote;
  std::vector<CastStream> streams;
  bool cursor_metadata = false;  // the cursor travels as stream metadata, not in the picture
};

// The cursor's desktop position as the cast last reported it (written by the grabber's
// PipeWire thread, read by the recorder's cursor sampler); nothing while it is unknown or
// hidden.
class CastCursor {
 public:
  void set(std::optional<std::pair<std::int32_t, std::int32_t>> p) {
    std::lock_guard lock(mutex_);
    position_ = p;
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> get() const {
    std::lock_guard lock(mutex_);
    return position_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::int32_t, std::int32_t>> position_;
};

// ---- Asking for a cast (portal_screencast.hpp asks the desktop portal) ----

struct CastAsk {
  CastSources sources = CastSources::monitor;
  bool draw_cursor = true;
  std::string restore_token;  // from the last grant of this kind of source; may be empty
  std::string parent_window;  // "x11:<hex id>", "wayland:<handle>" or empty
};

struct CastGrant {
  ScreenCast cast;
  std::string restore_token;  // for the next ask of this kind; empty when none was given
};

// Why there is no cast, for the status line.
enum class CastFailure : std::uint8_t {
  cancelled,   // the person said no
  no_portal,   // xdg-desktop-portal is not on the session bus
  no_backend,  // the portal runs but offers no ScreenCast (no desktop backend for it)
  refused,     // the portal or its backend answered with an error
};
struct CastError {
  CastFailure failure = CastFailure::refused;
  std::string detail;  // the library's or the portal's own words, when any
};

// One conversation with the desktop about a cast, from the question to the end of the sharing.
// Dropping it ends the conversation: a question still open is withdrawn, a granted cast closed.
class CastSession {
 public:
  using Done = std::function<void(std::expected<CastGrant, CastError>)>;
  using Closed = std::function<void()>;
  virtual ~CastSession() = default;
};

// Connects to the cast's remote and its streams; returns once every stream is connected and
// negotiated (then waits up to 3 s for each stream's first picture, so that a recording does not
// start black), or with an error text ("PipeWire stream failed: ..."; at most 10 s). `cursor`
// may be null.
std::expected<std::unique_ptr<FrameGrabber>, std::string> open_cast_grabber(const ScreenCast& cast,
                                                                            const CaptureTarget& target,
                                                                            bool draw_mouse,
                                                                            std::shared_ptr<CastCursor> cursor);

}  // namespace tavrino::capture
