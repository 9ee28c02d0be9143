/*
 * Builds ZIP fixtures with libzip, plus seeded bytes and SHA-256 digests to compare against.
 * Entries are only queued while the loop runs; zip_close writes the archive, which is then read
 * back as the return value.
 */
#include "support/test_archives.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <random>
#include <stdexcept>

#include "support/scoped_env.hpp"

namespace tavrino::test {

std::string make_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("zip_open " + path.string());
  for (const ZipItem& item : items) {
    zip_int64_t index = -1;
    if (item.kind == ZipItem::Kind::folder || (item.kind == ZipItem::Kind::file && item.name.ends_with('/'))) {
      index = zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves the buffer with the caller. libzip reads it in zip_close, so
      // items must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, item.data.data(), item.data.size(), 0);
      index = zip_file_add(z, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
    const auto at = static_cast<zip_uint64_t>(index);
    // The Unix mode sits in the upper 16 bits of the attributes: a link's 0120777 (0xA1FF) becomes
    // 0xA1FF0000. The item's data is the link target.
    if (item.kind == ZipItem::Kind::symlink)
      zip_file_set_external_attributes(z, at, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    if (item.kind == ZipItem::Kind::fifo)
      zip_file_set_external_attributes(z, at, 0, ZIP_OPSYS_UNIX, (S_IFIFO | 0644u) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close " + path.string());
  return read_text_file(path).value_or("");
}

std::string make_zip(const std::vector<ZipItem>& items) {
  TempDir dir;
  return make_zip(dir.path() / "a.zip", items);
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Keeps the low 8 bits of each draw; the standard fixes the mt19937 sequence, so a seed gives
  // the same bytes on each run.
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // The high half of the byte comes first: 0xAF gives "a" and then "f".
  for (unsigned int i = 0; i < n; ++i) out += {hex[md[i] >> 4], hex[md[i] & 15]};
  return out;
}

}  // namespace tavrino::test
