/*
 * Answers questions about a path: the extension test works on the text alone, while the other two
 * ask the file system through stat, and nothing is remembered between calls.
 */
#include "recorder/recording_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include "util/text.hpp"

namespace tavrino::recorder {

bool has_recording_extension(std::string_view path) {
  static constexpr std::array<std::string_view, 4> k_extensions{".mp4", ".gif", ".webm", ".mkv"};
  // Cutting at the last slash first keeps a dot in a folder name out of it: "/a.mp4/clip" has no
  // extension.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".mp4" alone is a hidden name, not an extension
  const std::string ext = util::ascii_lower(name.substr(dot));
  return std::find(k_extensions.begin(), k_extensions.end(), ext) != k_extensions.end();
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Both numbers are needed, since an inode is unique only within its own device.
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace tavrino::recorder
