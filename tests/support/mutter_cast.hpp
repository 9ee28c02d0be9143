#pragma once
// Headless mutter with one virtual monitor, on a PipeWireSession's bus and daemon, recorded
// through its own screen-cast API (org.gnome.Mutter.ScreenCast), each cast in a remote-desktop
// session (org.gnome.Mutter.RemoteDesktop) whose virtual pointer moves the cursor. Mutter and
// the sessions end with the object.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "support/pipewire_producer.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;

namespace tavrino::test {

class MutterCast {
 public:
  MutterCast(const PipeWireSession& pw, int width, int height);
  ~MutterCast();
  MutterCast(const MutterCast&) = delete;
  MutterCast& operator=(const MutterCast&) = delete;

  const std::string& failure() const { return failure_; }

  // Records the monitor with a cursor mode (1 drawn into the picture, 2 as metadata) in a new
  // session; its PipeWire node once mutter announces it.
  std::expected<std::uint32_t, std::string> record_monitor(std::uint32_t cursor_mode);
  // Moves the pointer to (x, y) of the monitor through the newest session.
  bool move_pointer(double x, double y);

 private:
  struct Cast;
  TempDir dir_;
  std::unique_ptr<ChildProcess> mutter_;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<std::unique_ptr<Cast>> casts_;
  std::string failure_;
};

}  // namespace tavrino::test
