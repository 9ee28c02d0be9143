/*
 * Creates temporary folders that are deleted with their owner, and sweeps out ones that earlier
 * processes left behind. An owner holds its folder as a path, and an empty path means there is
 * nothing to delete; moving and keeping both rely on that. The sweep asks the caller's function
 * who owns each name, gathers the facts from the file system and the process table, and leaves the
 * verdict to is_stale_leftover.
 */
#include "util/private_temp.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "util/text.hpp"

namespace tavrino::util {

namespace fs = std::filesystem;

namespace {

// The newest change time of the entry and everything under it, links not followed.
std::chrono::system_clock::time_point newest_change(const fs::path& p) {
  struct stat st {};
  // An entry that cannot be read counts as changed just now, so an unrecorded leftover is not
  // taken for a quiet one.
  if (::lstat(p.c_str(), &st) != 0) return std::chrono::system_clock::now();
  auto newest = std::chrono::system_clock::from_time_t(st.st_mtime);
  if (!S_ISDIR(st.st_mode)) return newest;
  std::error_code ec;
  // Writing to a file deeper inside does not move the folder's own time, so the whole tree is
  // read.
  fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat e {};
    if (::lstat(it->path().c_str(), &e) == 0)
      newest = std::max(newest, std::chrono::system_clock::from_time_t(e.st_mtime));
  }
  return newest;
}

}  // namespace

std::expected<PrivateFolder, std::string> PrivateFolder::make(const fs::path& parent, const std::string& name_template) {
  std::string path = (parent / name_template).string();
  // mkdtemp writes the chosen name over the X's in place, hence the writable copy.
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected((parent / name_template).string() + ": " + errno_text(errno));
  return PrivateFolder(fs::path(path));
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    // Takes over the old folder, which is deleted when this block ends, and leaves path_ empty.
    PrivateFolder gone(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path PrivateFolder::keep() {
  fs::path p = std::move(path_);
  // A moved-from path has no guaranteed value; clearing it keeps the destructor from deleting the
  // folder.
  path_.clear();
  return p;
}

fs::path temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

bool process_running(pid_t pid) {
  if (pid == ::getpid()) return true;
  // Signal 0 only tests for existence; EPERM means the process exists but may not be signalled by
  // this user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::vector<std::string> remove_stale_leftovers(const fs::path& folder, LeftoverOwner (*owner_of)(std::string_view)) {
  std::vector<std::string> removed;
  std::error_code ec;
  const auto now = std::chrono::system_clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const LeftoverOwner owner = owner_of(name);
    if (owner.kind == LeftoverOwner::Kind::not_ours) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid() || S_ISLNK(st.st_mode)) continue;
    const bool running = owner.kind == LeftoverOwner::Kind::process && process_running(owner.pid);
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - newest_change(it->path()));
    if (!is_stale_leftover(owner, running, quiet)) continue;
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    if (!gone) removed.push_back(name);
  }
  return removed;
}

}  // namespace tavrino::util
