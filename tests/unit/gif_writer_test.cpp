// The GIF writer's files, read back with giflib's decoder and byte by byte: structure, looping,
// delays, no transparency, exact colours for few-colour pictures; and its error texts.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "editor_engine/gif_rules.hpp"
#include "editor_engine/gif_writer.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::editor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file that cannot be opened gives an empty vector rather than an error, because a stream
// iterator over a failed stream is at its end straight away. The size checks in the callers then
// stop the test.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// DGifCloseFile insists on somewhere to put an error code, so it cannot serve as a plain deleter.
// The code is dropped here, as a deleter has nobody to report it to.
struct GifClose {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using Decoded = std::unique_ptr<GifFileType, GifClose>;

// A null result means the file did not open, so callers assert on it before use. Failures are
// recorded with EXPECT because the fatal ASSERT macros need a function that returns void. After a
// failed slurp the handle is still returned and still closed by its owner.
Decoded decode(const fs::path& p) {
  int err = 0;
  Decoded gif(DGifOpenFileName(p.c_str(), &err));
  EXPECT_TRUE(gif) << GifErrorString(err);
  if (gif) {
    EXPECT_EQ(DGifSlurp(gif.get()), GIF_OK) << GifErrorString(gif->Error);
  }
  return gif;
}

// Pictures of `w` x `h` RGBA pixels.
std::vector<std::uint8_t> flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px;
  // The count is multiplied as size_t, so two 32-bit sides cannot wrap.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) px.insert(px.end(), {r, g, b, 255});
  return px;
}
std::vector<std::uint8_t> text_on_white(std::uint32_t w, std::uint32_t h) {
  auto px = flat(w, h, 255, 255, 255);
  // Pixels 0, 5, 10 and so on become dark grey, which leaves exactly two colours. With widths of
  // 200 and 160, both multiples of 5, the dark pixels line up as vertical stripes.
  for (std::size_t i = 0; i < std::size_t{w} * h; i += 5) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 20;
  return px;
}
std::vector<std::uint8_t> noisy(std::uint32_t w, std::uint32_t h, unsigned seed) {
  // The seed fixes the sequence, so the same picture comes back on each run and on each platform.
  // The casts keep the low eight bits of each draw.
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> px;
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    px.insert(px.end(), {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 255});
  return px;
}

TEST(GifWriter, WritesALoopingAnimationOfOpaquePictures) {
  TempDir dir;
  const fs::path path = dir.path() / "made" / "on" / "demand" / "clip.gif";  // parents are created
  // Both sides stay under 256, so each fits the low byte of its 16-bit header field and the high
  // byte is 0 in the expected bytes below.
  constexpr std::uint32_t w = 200, h = 150;
  // The order matters further down: indexes 0 and 1 must come back exactly, while index 2 holds
  // far more than 256 colours and has to lose some.
  const std::vector<std::vector<std::uint8_t>> pictures{flat(w, h, 0x2B, 0x2D, 0x31), text_on_white(w, h), noisy(w, h, 1)};
  {
    auto writer = GifWriter::create(path.string(), w, h);
    ASSERT_TRUE(writer) << writer.error();
    for (const auto& p : pictures) ASSERT_TRUE(writer->write_frame(p, 8));
    EXPECT_EQ(writer->frames_written(), 3u);
    EXPECT_EQ(writer->frames_quantised(), 1u);  // only the noisy one
    ASSERT_TRUE(writer->finish());
  }

  const auto bytes = file_bytes(path);
  ASSERT_GT(bytes.size(), 40u);
  // GIF stores 16-bit numbers low byte first. The packed byte 0x04 is disposal 1 shifted left by
  // two bits, with the transparency bit clear. The delay of 8 passed to write_frame appears
  // unchanged, in hundredths of a second.
  const std::vector<std::uint8_t> head{'G', 'I', 'F', '8', '9', 'a', w, 0, h, 0,
                                       0x80, 0, 0,                           // global table of 2, background 0, aspect 0
                                       0, 0, 0, 0, 0, 0,                     // both entries black
                                       0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                       3, 1, 0, 0, 0,                        // loop count 0: for ever
                                       0x21, 0xF9, 4, 0x04, 8, 0, 0, 0};     // disposal 1, delay 8, no transparency
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
  // 0x3B is the GIF trailer, which closes a finished file.
  EXPECT_EQ(bytes.back(), 0x3B);

  auto gif = decode(path);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->SWidth, static_cast<int>(w));
  EXPECT_EQ(gif->SHeight, static_cast<int>(h));
  // Fatal, because the loop uses the image number to index `pictures` as well.
  ASSERT_EQ(gif->ImageCount, 3);
  for (int i = 0; i < gif->ImageCount; ++i) {
    SCOPED_TRACE(i);
    const SavedImage& img = gif->SavedImages[i];
    EXPECT_EQ(img.ImageDesc.Left, 0);
    EXPECT_EQ(img.ImageDesc.Top, 0);
    EXPECT_EQ(img.ImageDesc.Width, static_cast<int>(w));
    EXPECT_EQ(img.ImageDesc.Height, static_cast<int>(h));
    EXPECT_FALSE(img.ImageDesc.Interlace);
    ASSERT_NE(img.ImageDesc.ColorMap, nullptr);  // a local table per picture
    GraphicsControlBlock gcb{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
    EXPECT_EQ(gcb.DelayTime, 8);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    EXPECT_FALSE(gcb.UserInputFlag);

    // Decoded colours: exact for the few-colour pictures, near for the quantised one.
    const ColorMapObject* map = img.ImageDesc.ColorMap;
    long long error = 0;
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
      const int index = img.RasterBits[p];
      // The index is checked before it is used, since a raster byte beyond the table would read
      // past the end of Colors.
      ASSERT_LT(index, map->ColorCount);
      const GifColorType c = map->Colors[index];
      const auto* src = &pictures[i][p * 4];
      // Sums the distance of the three channels over the whole picture, so a total of 0 proves
      // each pixel exact.
      error += std::abs(c.Red - src[0]) + std::abs(c.Green - src[1]) + std::abs(c.Blue - src[2]);
    }
    if (i < 2) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(map->ColorCount, 2);  // one or two colours: the smallest table GIF allows
    } else {
      EXPECT_EQ(map->ColorCount, 256);
      // This is the mean error per channel: 200 * 150 * 3 is 90,000 channel values, so the total
      // has to stay below 3,600,000.
      EXPECT_LT(static_cast<double>(error) / (w * h * 3), 40.0);  // random noise: only roughly kept
    }
  }
}

TEST(GifWriter, ReplacesAnExistingFile) {
  TempDir dir;
  const fs::path path = dir.path() / "old.gif";
  // The temporary stream is flushed and closed at the end of this statement, so all 200,000 bytes
  // are on disk before the writer opens the path.
  std::ofstream(path, std::ios::binary) << std::string(200'000, 'x');
  auto writer = GifWriter::create(path.string(), 160, 120);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->write_frame(flat(160, 120, 1, 2, 3), 8));
  ASSERT_TRUE(writer->finish());
  // Writing over the start of the old file without truncating it would leave the size at 200,000.
  EXPECT_LT(fs::file_size(path), 2000u);
  auto gif = decode(path);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->ImageCount, 1);
}

TEST(GifWriter, Errors) {
  TempDir dir;
  const fs::path file = dir.path() / "plain.txt";
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::string path;
    std::uint32_t w, h;
    std::string error;
  };
  // System failures carry errno in hexadecimal: 20 (0x14) for a file used as a folder, 21 (0x15)
  // for a folder used as a file. The size cases mark the limits of GIF's 16-bit sides: 65536 is
  // one too many, and 0 is refused too.
  const std::vector<Case> cases{
      {"folder is a file", (file / "sub" / "clip.gif").string(), 160, 120, "Not a directory (0x00000014)"},
      {"file under a file", (file / "clip.gif").string(), 160, 120, "Not a directory (0x00000014)"},
      {"path is a folder", dir.path().string(), 160, 120, "Is a directory (0x00000015)"},
      {"too wide", (dir.path() / "w.gif").string(), 65536, 120, "A GIF cannot hold a picture of 65536 x 120"},
      {"no height", (dir.path() / "h.gif").string(), 160, 0, "A GIF cannot hold a picture of 160 x 0"},
  };
  for (const auto& c : cases) {
    auto writer = GifWriter::create(c.path, c.w, c.h);
    ASSERT_FALSE(writer) << c.name;
    EXPECT_EQ(writer.error(), c.error) << c.name;
  }
  // A refused size leaves no empty file behind.
  EXPECT_FALSE(fs::exists(dir.path() / "w.gif"));

  // A picture buffer shorter than the picture writes nothing; the next good one is accepted.
  const fs::path path = dir.path() / "short.gif";
  auto writer = GifWriter::create(path.string(), 160, 120);
  ASSERT_TRUE(writer) << writer.error();
  auto pixels = flat(160, 120, 9, 9, 9);
  // One byte short: 76,799 instead of 160 * 120 * 4 = 76,800.
  pixels.pop_back();
  auto r = writer->write_frame(pixels, 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "frame.buffer is too small for its width/height");
  ASSERT_TRUE(writer->write_frame(flat(160, 120, 9, 9, 9), 8));
  ASSERT_TRUE(writer->finish());
  auto gif = decode(path);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->ImageCount, 1);
}

TEST(GifWriter, FullDiskIsTheSystemsError) {
  // /dev/full opens normally but fails each write with ENOSPC, which is errno 28, or 0x1C.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto writer = GifWriter::create("/dev/full", 320, 240);
  ASSERT_TRUE(writer) << writer.error();  // still within the buffer
  // Noise does not compress: the picture overflows the 8192-byte buffer at once.
  auto r = writer->write_frame(noisy(320, 240, 2), 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device (0x0000001C)");
  // The first failure sticks. This flat picture compresses to very little, yet it is refused with
  // the same text, and so is finish().
  auto again = writer->write_frame(flat(320, 240, 0, 0, 0), 8);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), r.error());
  auto done = writer->finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), r.error());
}

TEST(GifWriter, AbandonedWriterKeepsWhatWasWritten) {
  TempDir dir;
  const fs::path path = dir.path() / "cut.gif";
  {
    auto writer = GifWriter::create(path.string(), 160, 120);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write_frame(text_on_white(160, 120), 8));
    // Both objects die at the end of the block, `moved` first. The file must still hold the frame
    // written through each of them, with finish() never called.
    GifWriter moved = std::move(*writer);  // ownership moves with the writer
    ASSERT_TRUE(moved.write_frame(flat(160, 120, 200, 0, 0), 8));
  }
  const auto bytes = file_bytes(path);
  ASSERT_GT(bytes.size(), 60u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(bytes.back(), 0x00);  // the last image's data ends; no trailer follows
  // Both pictures are there: two image separators after two graphic control blocks.
  int controls = 0;
  // The bytes 0x21 0xF9 open a graphic control block, and stopping at i + 1 keeps the pair inside
  // the buffer.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9) ++controls;
  EXPECT_EQ(controls, 2);
}

}  // namespace
}  // namespace tavrino::editor
