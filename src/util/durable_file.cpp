/*
 * Replaces files in an order that survives a crash: the bytes reach the disk before the rename,
 * and the folder entry is flushed after it.
 */
#include "util/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/unique_fd.hpp"

namespace tavrino::util {

int write_durably(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return errno;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    // A signal interrupted the call before it wrote anything, so the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write may be partial: if 4096 of 10000 bytes go, the loop offers the other 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return errno;
  if (fd.close() != 0) return errno;
  return 0;
}

void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

int replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  // Staying in the same folder keeps the rename within one file system.
  tmp += ".tmp";
  int err = write_durably(tmp, bytes);
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return err;
  }
  // A bare file name has an empty parent, which cannot be opened.
  sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return 0;
}

}  // namespace tavrino::util
