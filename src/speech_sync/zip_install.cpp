/*
 * Unpacks a zip file into a folder in two passes. extract_zip opens the archive, read_directory
 * lists its entries without decompressing them, and check_archive turns that list into the entries
 * to create. Only then does the second pass make folders and stream each file through extract_file
 * and write_all. The passes are tied together by position: the index into the checked list is also
 * the libzip index used to open the entry. One byte counter runs across all files, and the first
 * error ends the call.
 */
#include "speech_sync/zip_install.hpp"

#include <fcntl.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "speech_sync/addon_rules.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tavrino::speech {

namespace fs = std::filesystem;

namespace {

struct ArchiveClose {
  void operator()(zip_t* z) const { zip_discard(z); }  // read-only: nothing to write back
};
using Archive = std::unique_ptr<zip_t, ArchiveClose>;

struct EntryClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Entry = std::unique_ptr<zip_file_t, EntryClose>;

std::string zip_error_text(zip_error_t* e) {
  return util::error_code_text(zip_error_strerror(e), static_cast<std::uint32_t>(zip_error_code_zip(e)));
}

std::string fs_error_text(const std::error_code& ec) {
  return util::error_code_text(ec.message(), static_cast<std::uint32_t>(ec.value()));
}

std::expected<Archive, std::string> open_archive(const fs::path& path) {
  int code = 0;
  // libzip reports an open failure through `code`, as there is no archive handle yet to ask for an
  // error.
  Archive z(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (z) return z;
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // The message is copied out first because zip_error_fini releases the string that
  // zip_error_strerror returned.
  std::string text = zip_error_text(&e);
  zip_error_fini(&e);
  // libzip reads the directory while opening; tell a missing file from a broken archive.
  const bool cannot_read = code == ZIP_ER_OPEN || code == ZIP_ER_NOENT || code == ZIP_ER_READ ||
                           code == ZIP_ER_SEEK || code == ZIP_ER_MEMORY;
  return std::unexpected((cannot_read ? "Open zip: " : "Invalid zip: ") + text);
}

// Gives one element per libzip index, in index order, which extract_zip relies on when it opens
// entries by position.
std::expected<std::vector<ArchiveEntry>, std::string> read_directory(zip_t* z) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return std::unexpected("Invalid zip: " + zip_error_text(zip_get_error(z)));
  std::vector<ArchiveEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    // Captures by reference, so the index and the archive's last error are read when a check
    // fails, not when the lambda is made.
    const auto failed = [&] {
      return std::unexpected("Zip entry " + std::to_string(i) + ": " + zip_error_text(zip_get_error(z)));
    };
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0) return failed();
    // libzip marks which stat fields it filled in; a name or size without its flag must not be
    // used, since the later checks depend on both.
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) return failed();
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return failed();
    // The kind is worked out from the creating system, its attributes and the name together,
    // because the meaning of the attribute bits depends on that system.
    entries.push_back({st.name, zip_entry_kind(opsys, attributes, st.name), st.size});
  }
  return entries;
}

// write may accept fewer bytes than asked, so the loop advances until all `n` are out; a call
// interrupted by a signal is simply repeated.
std::expected<void, std::string> write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("extract copy: " + util::errno_text(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

std::expected<void, std::string> extract_file(zip_t* z, zip_uint64_t index, const SafeEntry& entry,
                                              const fs::path& target, std::uint64_t& written_total) {
  Entry in(zip_fopen_index(z, index, 0));
  if (!in) return std::unexpected("Zip entry " + std::to_string(index) + ": " + zip_error_text(zip_get_error(z)));
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, instead of
  // writing through it.
  util::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return std::unexpected("create file: " + util::errno_text(errno));

  std::array<char, 8192> block;
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), block.data(), block.size());
    if (n < 0) return std::unexpected("extract copy: " + zip_error_text(zip_file_get_error(in.get())));
    if (n == 0) break;
    // With a declared size of 10000, a first block of 8192 leaves 1808, so a second read of 1809
    // bytes is refused before it is written. As `written` never passes entry.size, the subtraction
    // cannot wrap.
    const auto size = static_cast<std::uint64_t>(n);
    // The running total stays within the declared one, which the directory check bounded.
    if (size > entry.size - written) {
      return std::unexpected("extract copy: entry larger than its declared size: " + entry.relative.string());
    }
    if (!within_extracted_limit(written_total, size)) return std::unexpected(std::string(k_extracted_size_error));
    if (auto ok = write_all(out.get(), block.data(), static_cast<std::size_t>(n)); !ok) return ok;
    written += size;
    written_total += size;
  }
  // Closed by hand because close can report a write error that a destructor would have to drop.
  if (out.close() != 0) return std::unexpected("extract copy: " + util::errno_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> extract_zip(const fs::path& archive, const fs::path& dest) {
  auto z = open_archive(archive);
  if (!z) return std::unexpected(z.error());
  auto entries = read_directory(z->get());
  if (!entries) return std::unexpected(entries.error());
  auto safe = check_archive(*entries);
  if (!safe) return std::unexpected(safe.error());

  // Shared by all files, so the limit applies to the archive as a whole and not to each entry.
  std::uint64_t written_total = 0;
  for (std::size_t i = 0; i < safe->size(); ++i) {
    const SafeEntry& entry = (*safe)[i];
    const fs::path target = dest / entry.relative;
    std::error_code ec;
    if (entry.is_directory) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected("mkdir: " + fs_error_text(ec));
      continue;
    }
    // An archive may list a file without listing its folder, so the parents are made here; folders
    // that already exist are no error.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("mkdir parent: " + fs_error_text(ec));
    if (auto ok = extract_file(z->get(), i, entry, target, written_total); !ok) return ok;
  }
  return {};
}

}  // namespace tavrino::speech
