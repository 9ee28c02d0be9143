/*
 * Keeps a second copy of the program from running by holding an exclusive lock on a per-user file.
 * The lock lasts as long as its descriptor, so the caller must keep the InstanceLock alive; the
 * file itself stays behind and says nothing about a running copy.
 */
#include "main/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tavrino::app {

namespace {
constexpr const char* k_lock_name = "Marlowbrick.Tavrino.SingleInstance";

std::string instance_path(const char* extension) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
    return std::string(runtime) + "/" + k_lock_name + extension;
  // A shared temporary folder: the user id keeps sessions of different users apart.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp) ? tmp : "/tmp";
  return dir + "/" + k_lock_name + "-" + std::to_string(::getuid()) + extension;
}

std::string lock_path() { return instance_path(".lock"); }
}  // namespace

std::string instance_socket_path() { return instance_path(".sock"); }

std::pair<InstanceLock::Result, std::unique_ptr<InstanceLock>> InstanceLock::acquire() {
  // Close-on-exec matters because a started program that inherited the descriptor would keep the
  // lock held after this one exits.
  util::UniqueFd fd(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return {Result::unavailable, nullptr};
  // Only EWOULDBLOCK means another holder; other errors report the lock as unavailable.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return {errno == EWOULDBLOCK ? Result::already_running : Result::unavailable, nullptr};
  return {Result::acquired, std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)))};
}

InstanceLock::~InstanceLock() = default;

}  // namespace tavrino::app
