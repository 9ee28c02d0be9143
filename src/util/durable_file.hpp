#pragma once
// Files that are either there whole or not at all.
#include <filesystem>
#include <string_view>

namespace tavrino::util {

// Writes the bytes to `path` (created or truncated) and flushes them to the disk, so that a
// rename that follows never commits an empty or partial file. Returns 0 or the failing errno.
int write_durably(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's entries (a rename into it) to the disk; best effort.
void sync_folder(const std::filesystem::path& folder);

// Writes `path` + ".tmp" durably and renames it over `path` (the folder flushed after); on any
// failure the temporary file is removed and `path` is left as it was. Returns 0 or the failing
// errno.
int replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavrino::util
