#pragma once
// The running instance's command socket: a Unix-domain stream socket beside the lock file
// (single_instance.hpp), through which `tavrino --toggle-recording` and the like, and a second
// plain start on a desktop without X11, reach the instance. The protocol is instance_commands.hpp.
//
// The instance that holds the lock listens: it replaces a socket left by one that died, makes
// the new one 0600 before it accepts anyone, and serves it on the default main context (nothing
// blocks the loop: every descriptor is non-blocking, a caller that stays silent is dropped after
// a few seconds). A caller whose peer credentials name another user is refused; so is an
// instance of another user on the caller's side.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "main/command_line.hpp"
#include "main/instance_commands.hpp"

namespace tavrino::app {

class InstanceChannel {
 public:
  using OnCommand = std::function<void(InstanceCommand)>;
  // Main thread only, and only while holding the instance lock. `on_command` runs on the main
  // loop for each accepted command, before its caller hears "ok".
  static std::expected<std::unique_ptr<InstanceChannel>, std::string> listen(const std::string& path,
                                                                            OnCommand on_command);
  // Stops listening, drops the callers still connected and removes the socket.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  struct Impl;

 private:
  explicit InstanceChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The caller's side: sends one command and waits (at most `timeout`) for the answer.
std::expected<void, SendError> send_to_instance(const std::string& path, InstanceCommand command,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace tavrino::app
