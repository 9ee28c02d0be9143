/*
 * Writes a length into an MP4 file's movie header in place, without moving any other byte.
 * find_movie_header walks the top-level boxes to the movie box, then its children to the header,
 * and returns offsets into the bytes it was given. declare_movie_duration feeds it the start of
 * the file, so these offsets are also file positions, and overwrites the duration only when it is
 * zero.
 */
#include "recorder/movie_header.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tavrino::recorder {

namespace {

// Big-endian, as MP4 stores numbers: 00 00 03 E8 gives 1000. The caller checks the range first.
std::uint64_t read_be(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Box (size, header length) at `at`, or nothing when it does not fit in [at, end).
struct Box {
  std::uint64_t size = 0;
  std::size_t header = 8;
};
std::optional<Box> box_at(std::span<const std::uint8_t> b, std::size_t at, std::size_t end) {
  if (at + 8 > end) return std::nullopt;
  Box box{read_be(b, at, 4), 8};
  // Size 1 means the real size follows the type as 8 bytes; size 0 means the box runs to the end.
  if (box.size == 1) {
    if (at + 16 > end) return std::nullopt;
    box.size = read_be(b, at + 8, 8);
    box.header = 16;
  } else if (box.size == 0) {
    box.size = end - at;
  }
  // Only the header has to lie before `end`; the body may run past it. A size below the header
  // length is refused, which also keeps a walk from standing still on a zero size.
  if (box.size < box.header) return std::nullopt;
  return box;
}

bool type_is(std::span<const std::uint8_t> b, std::size_t at, const char* type) {
  return std::memcmp(b.data() + at + 4, type, 4) == 0;
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::expected<MovieHeaderField, std::string> find_movie_header(std::span<const std::uint8_t> head) {
  std::size_t at = 0;
  while (auto box = box_at(head, at, head.size())) {
    if (type_is(head, at, "moov")) {
      // The movie box may be longer than the bytes read, so the search for its header is cut off
      // at their end.
      const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(at + box->size, head.size()));
      std::size_t inner = at + box->header;
      while (auto child = box_at(head, inner, end)) {
        if (type_is(head, inner, "mvhd")) {
          const std::size_t body = inner + child->header;
          if (body + 4 > end) break;
          const bool wide = head[body] == 1;
          // version and flags, then creation and modification times of 4 or 8 bytes each
          const std::size_t timescale_at = body + 4 + (wide ? 16 : 8);
          const std::size_t duration_at = timescale_at + 4;
          if (duration_at + (wide ? 8 : 4) > end) break;
          return MovieHeaderField{timescale_at, duration_at, wide};
        }
        inner += static_cast<std::size_t>(child->size);
      }
      return std::unexpected("no complete movie header in the movie box");
    }
    // Compared with the bytes left rather than by adding, which could overflow. A box that reaches
    // past them hides whatever follows it.
    if (box->size > head.size() - at) break;
    at += static_cast<std::size_t>(box->size);
  }
  return std::unexpected("no movie box near the start of the file");
}

std::expected<void, std::string> declare_movie_duration(const std::filesystem::path& file, double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::unexpected("no length to declare");
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(file.c_str(), "r+b"));
  if (!f) return std::unexpected(system_error("open " + file.string()));
  // The movie box follows the short file-type box; its header comes first in it.
  std::vector<std::uint8_t> head(64 * 1024);
  // Shrinks to what was really read, so a short file is not searched in the zero padding.
  head.resize(std::fread(head.data(), 1, head.size(), f.get()));
  auto field = find_movie_header(head);
  if (!field) return std::unexpected(field.error());
  const std::uint64_t timescale = read_be(head, field->timescale_at, 4);
  const std::uint64_t current = read_be(head, field->duration_at, field->wide ? 8 : 4);
  // A duration already present is kept, and without a timescale there is no unit to write in; both
  // count as success.
  if (timescale == 0 || current != 0) return {};
  const double ticks = std::round(seconds * static_cast<double>(timescale));
  const int bytes = field->wide ? 8 : 4;
  // Tested before the cast, which would be undefined out of range. The 4-byte form holds values
  // below 4294967296.
  if (ticks >= std::ldexp(1.0, 8 * bytes)) return std::unexpected("length too large for the movie header");
  const auto value = static_cast<std::uint64_t>(ticks);
  std::uint8_t out[8];
  // Highest byte first: 2.5 s at timescale 1000 is 2500 ticks, written as 00 00 09 C4.
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  // The seek is also what C requires between reading and writing one stream.
  if (std::fseek(f.get(), static_cast<long>(field->duration_at), SEEK_SET) != 0 ||
      std::fwrite(out, 1, static_cast<std::size_t>(bytes), f.get()) != static_cast<std::size_t>(bytes))
    return std::unexpected(system_error("write " + file.string()));
  // Closed by hand because buffered bytes may fail only now; release keeps the holder from closing
  // it twice.
  if (std::fclose(f.release()) != 0) return std::unexpected(system_error("close " + file.string()));
  return {};
}

}  // namespace tavrino::recorder
