#pragma once
// One Tavrino per user session: an exclusive flock on a lock file in $XDG_RUNTIME_DIR (or the
// temporary folder, with the user id in the name). The lock lives as long as the returned holder.
#include <memory>
#include <string>

#include "util/unique_fd.hpp"

namespace tavrino::app {

class InstanceLock {
 public:
  enum class Result { acquired, already_running, unavailable };
  static std::pair<Result, std::unique_ptr<InstanceLock>> acquire();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
  util::UniqueFd fd_;
};

// The running instance's command socket (instance_channel.hpp), beside the lock file and named
// like it.
std::string instance_socket_path();

}  // namespace tavrino::app
