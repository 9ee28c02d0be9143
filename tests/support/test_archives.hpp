#pragma once
// Archives and bytes for tests of downloads and installs: ZIP files written with libzip as any
// archiver would (deflated, with folders, links and special files when asked), reproducible random bytes, and SHA-256 digests computed apart from the product.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::test {

struct ZipItem {
  enum class Kind { file, folder, symlink, fifo };
  std::string name;  // a file whose name ends in "/" is a folder
  std::string data{};
  Kind kind = Kind::file;
};

// Writes the archive and returns its bytes; throws when libzip refuses.
std::string make_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items);
// The same archive in a temporary file of its own.
std::string make_zip(const std::vector<ZipItem>& items);

std::string random_bytes(std::size_t n, unsigned seed);
std::string sha256_hex(std::string_view bytes);  // 64 lower-case hex digits

}  // namespace tavrino::test
