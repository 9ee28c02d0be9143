#pragma once
// Recordings on disk: which files count as recordings, and when two paths name the same file
// (paths here are case-sensitive, and links give one file several names).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrino::recorder {

// mp4, gif, webm or mkv, in any letter case.
bool has_recording_extension(std::string_view path);

// A regular file, following links.
bool is_regular_file(const std::string& path);

// The identity of a file (device and inode, following links); nothing when it cannot be read.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);

}  // namespace tavrino::recorder
