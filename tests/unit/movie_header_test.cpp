/*
 * Builds small MP4 box trees in memory and checks that the movie header's duration field is
 * located by exact byte offset, then filled in on disk. The byte helpers nest: integers go into
 * boxes, boxes into a parent's body, and joined boxes make a file. The second test writes such
 * bytes to a temporary folder, declares a length, and reads it back through the same finder the
 * first test checks.
 */
#include "recorder/movie_header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace tavrino::recorder {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be(Bytes& b, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The size field counts the header too: 8 bytes normally, 16 in the large form, where the 32-bit
// size is 1 and the real size follows the type as 64 bits. A 20-byte body thus gives a 28-byte
// box.
Bytes box(const char* type, const Bytes& body, bool large = false) {
  Bytes b;
  if (large) {
    put_be(b, 1, 4);
  } else {
    put_be(b, 8 + body.size(), 4);
  }
  b.insert(b.end(), type, type + 4);
  if (large) put_be(b, 16 + body.size(), 8);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// Version 1 widens the two times and the duration to 8 bytes but keeps the timescale at 4, so the
// duration starts 16 bytes into a version 0 body and 24 into a version 1 body.
Bytes mvhd(int version, std::uint32_t timescale, std::uint64_t duration) {
  Bytes b{static_cast<std::uint8_t>(version), 0, 0, 0};
  const int wide = version == 1 ? 8 : 4;
  put_be(b, 0, wide);  // created
  put_be(b, 0, wide);  // modified
  put_be(b, timescale, 4);
  put_be(b, duration, wide);
  b.resize(b.size() + 80, 0);  // rate, volume, matrix, next track
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MovieHeader, FoundInEitherVersionAfterOtherBoxes) {
  const Bytes ftyp = box("ftyp", Bytes(20, 'i'));
  struct Case {
    const char* name;
    Bytes file;
    std::size_t duration_at;
    bool wide;
  };
  const Case cases[] = {
      {"version 0", cat({ftyp, box("moov", cat({box("mvhd", mvhd(0, 1000, 0)), box("trak", Bytes(40))}))}),
       28 + 8 + 8 + 4 + 8 + 4, false},
      {"version 1 after another child, in a large box",
       cat({ftyp, box("free", Bytes(5)), box("moov", cat({box("iods", Bytes(3)), box("mvhd", mvhd(1, 90000, 0))}), true)}),
       28 + 13 + 16 + 11 + 8 + 4 + 16 + 4, true},
  };
  for (const Case& c : cases) {
    auto field = find_movie_header(c.file);
    ASSERT_TRUE(field) << c.name << ": " << field.error();
    EXPECT_EQ(field->duration_at, c.duration_at) << c.name;
    EXPECT_EQ(field->timescale_at + 4, c.duration_at) << c.name;
    EXPECT_EQ(field->wide, c.wide) << c.name;
  }
  // Missing or cut off: no field, never a read past the bytes.
  const Bytes whole = cat({ftyp, box("moov", box("mvhd", mvhd(0, 1000, 0)))});
  // The 50-byte cut ends 6 bytes into the mvhd body, before the timescale at 56; the last case
  // claims a size of 3, less than its own header.
  for (const Bytes& bad : {ftyp, cat({ftyp, box("moov", box("trak", Bytes(30)))}), Bytes(whole.begin(), whole.begin() + 50),
                           Bytes{0, 0, 0, 3, 'm', 'o', 'o', 'v'}})
    EXPECT_FALSE(find_movie_header(bad));
}

TEST(MovieHeader, DeclaresTheLengthOnlyWhereNoneIsGiven) {
  test::TempDir dir;
  const auto file = dir.path() / "x.mp4";
  const auto read_duration = [&]() {
    auto text = test::read_text_file(file).value_or("");
    const Bytes b(text.begin(), text.end());
    auto field = find_movie_header(b);
    std::uint64_t v = 0;
    // Folds the big-endian bytes from the top: 00 00 2E FA becomes 12026.
    for (int i = 0; i < (field->wide ? 8 : 4); ++i) v = (v << 8) | b[field->duration_at + static_cast<std::size_t>(i)];
    return v;
  };
  const auto write = [&](const Bytes& b) { test::write_text_file(file, std::string(b.begin(), b.end())); };

  const Bytes mdat = box("mdat", Bytes(100, 7));
  const Bytes first = cat({box("ftyp", Bytes(8)), box("moov", box("mvhd", mvhd(0, 1000, 0))), mdat});
  write(first);
  ASSERT_TRUE(declare_movie_duration(file, 12.0264));
  EXPECT_EQ(read_duration(), 12026u);
  EXPECT_TRUE(declare_movie_duration(file, 99));  // declared already: left alone
  EXPECT_EQ(read_duration(), 12026u);
  EXPECT_EQ(test::read_text_file(file)->size(), first.size());  // nothing added or cut

  write(cat({box("ftyp", Bytes(8)), box("moov", box("mvhd", mvhd(1, 90000, 0)))}));
  ASSERT_TRUE(declare_movie_duration(file, 2.5));
  EXPECT_EQ(read_duration(), 225000u);

  write(cat({box("ftyp", Bytes(8)), box("moov", box("mvhd", mvhd(0, 90000, 0)))}));
  // 60000 s times 90000 is 5,400,000,000 units, above the 4,294,967,295 a version 0 field holds,
  // so the call fails and the field stays 0.
  EXPECT_FALSE(declare_movie_duration(file, 60000));  // beyond 32 bits of 1/90000 s
  EXPECT_EQ(read_duration(), 0u);
  EXPECT_FALSE(declare_movie_duration(dir.path() / "missing.mp4", 1));
}

}  // namespace
}  // namespace tavrino::recorder
