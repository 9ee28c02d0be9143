#pragma once
// PipeWire for the cast grabber's tests without a compositor: a private daemon with its session
// manager, and video source nodes of our own whose pixels, pixel order, size and cursor
// metadata the test chooses, sent the way mutter sends them (a driving output stream; cursor
// moves as buffers with an empty chunk marked corrupted).
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/dbus_session.hpp"
#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

namespace tavrino::test {

// pipewire and wireplumber (which needs a session bus: a private one) in a fresh runtime folder.
// For its life this process's XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and the state and
// configuration folders wireplumber writes point there, so a default PipeWire connection reaches
// this daemon. Stopped by the destructor.
class PipeWireSession {
 public:
  PipeWireSession();
  ~PipeWireSession();
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  // The daemon answers and the session manager has come up; otherwise why not.
  const std::string& failure() const { return failure_; }
  bool ready() const { return failure_.empty(); }
  std::map<std::string, std::string> env() const;
  const SessionBus& bus() const { return bus_; }
  // What the daemon and the session manager printed.
  std::string logs() const;

 private:
  TempDir dir_;
  SessionBus bus_;
  ScopedEnv env_;
  std::unique_ptr<ChildProcess> pipewire_, wireplumber_;
  std::string failure_;
};

// A cursor as stream metadata: its position in the stream, and a new bitmap when given
// (premultiplied RGBA bytes, rows packed, as mutter sends it). `visible` false sends id 0.
struct CursorMeta {
  bool visible = true;
  std::int32_t x = 0, y = 0;
  struct Bitmap {
    std::int32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::vector<std::uint8_t> rgba;
  };
  std::optional<Bitmap> bitmap;
};

// One video source node on the session's default daemon, with the given PipeWire video format
// (enum spa_video_format) and size; its rows carry padding, as real producers' often do.
class VideoProducer {
 public:
  using PixelFn = std::function<std::array<std::uint8_t, 4>(std::int32_t x, std::int32_t y)>;  // bytes in memory

  VideoProducer(std::uint32_t spa_format, std::int32_t width, std::int32_t height);
  ~VideoProducer();
  VideoProducer(const VideoProducer&) = delete;
  VideoProducer& operator=(const VideoProducer&) = delete;

  // The node id once the node exists (waited for up to 10 s), else why not.
  std::expected<std::uint32_t, std::string> node_id();
  // Waits (up to 10 s) until a consumer streams from this node.
  bool wait_streaming();
  // One picture with the cursor metadata (nothing: id 0, no cursor). False when no buffer came
  // within 5 s.
  bool send(const PixelFn& pixel, const std::optional<CursorMeta>& cursor = std::nullopt);
  // Cursor metadata alone.
  bool send_cursor(const CursorMeta& cursor);
  // A new size, renegotiated with the consumer; true once it is in use.
  bool resize(std::int32_t width, std::int32_t height);
  // The node goes away, as when the person stops sharing.
  void stop();

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  struct Impl;

 private:
  bool queue(const PixelFn* pixel, const std::optional<CursorMeta>& cursor);
  std::uint32_t spa_format_;
  std::int32_t width_, height_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrino::test
