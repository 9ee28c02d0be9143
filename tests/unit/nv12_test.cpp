/*
 * Runs each BGRA to NV12 conversion over the same frames and compares the bytes with a formula
 * written out separately. converters() and strided_converters() collect the public entries and the
 * paths this CPU supports, and the tests loop over those lists, so a path added to
 * nv12_paths_available is covered without a new test. GuardedBytes makes source overruns fault,
 * while Planes finds stray writes on the destination side through marker bytes. A refused
 * conversion has to return false and leave its output as it was.
 */
#include "color/nv12.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "color/nv12_paths.hpp"

namespace tavrino::color {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One conversion under a common signature: source, its length in bytes, width, height, output. The
// name goes into the failure trace, so that a failing path can be told from the others.
struct Converter {
  std::string name;
  std::function<bool(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t, Bytes&)> run;
};

// The public entries plus every path this CPU can run, so a machine with AVX2 still checks SSE2.
std::vector<Converter> converters() {
  using Packed = bool (*)(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t, Bytes&);
  // The same names also have a strided overload, and std::function cannot choose from an overload
  // set, so the cast picks the vector form.
  std::vector<Converter> all{{"bgra_to_nv12", static_cast<Packed>(bgra_to_nv12)},
                             {"bgra_to_nv12_scalar", static_cast<Packed>(bgra_to_nv12_scalar)}};
  // p is captured by value because the stored lambda is called long after this loop variable is
  // gone.
  for (detail::Nv12Path p : detail::nv12_paths_available())
    all.push_back({detail::nv12_path_name(p), [p](const std::uint8_t* s, std::size_t n, std::uint32_t w,
                                                   std::uint32_t h, Bytes& o) {
                     return detail::bgra_to_nv12_via(p, s, n, w, h, o);
                   }});
  return all;
}

// `size` bytes ending right where an inaccessible page begins: a read past the end faults in
// every build, not only under ASan. With readable == false no byte of it may be read at all.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size, bool readable = true) : size_(size) {
    // The size is rounded up to whole pages and one more page is added as the guard. With
    // 4096-byte pages, 15 bytes take one data page and a mapping of 8192, and data() starts at
    // offset 4081. A size of 0 takes no data page, so data() then points at the guard itself.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    data_pages_ = (size + page - 1) / page * page;
    map_len_ = data_pages_ + page;
    // The whole mapping starts without access and only the data pages are opened afterwards, which
    // leaves the last page as the guard. With readable false nothing is opened, so touching even
    // the first byte faults.
    void* m = mmap(nullptr, map_len_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(m);
    if (readable && data_pages_ > 0 && mprotect(base_, data_pages_, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect failed");
  }
  explicit GuardedBytes(const Bytes& content) : GuardedBytes(content.size()) {
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!content.empty()) std::memcpy(data(), content.data(), content.size());
  }
  // The object owns its mapping; a copy would unmap the same pages a second time.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(base_, map_len_); }

  // Placing the bytes against the end of the data pages makes the very next byte inaccessible. The
  // price is that the start is generally not aligned, so the conversions also have to cope with
  // unaligned sources.
  std::uint8_t* data() { return base_ + data_pages_ - size_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::size_t data_pages_ = 0;
  std::size_t map_len_ = 0;
  std::uint8_t* base_ = nullptr;
};

// Members stand in memory order, blue first, so {0, 0, 255, 255} is opaque red.
struct Bgra {
  std::uint8_t b, g, r, a;
};

Bytes frame_of(const std::vector<Bgra>& pixels) {
  Bytes out;
  for (const Bgra& p : pixels) out.insert(out.end(), {p.b, p.g, p.r, p.a});
  return out;
}

// The formula written out directly, as an oracle independent of the code under test.
Bytes reference_nv12(const Bytes& src, std::uint32_t width, std::uint32_t height) {
  // Clearing the lowest bit drops an odd last column and row: 5 x 3 becomes 4 x 2. Source rows are
  // still stepped by the full width, output rows by the reduced w.
  const std::uint32_t w = width & ~1u, h = height & ~1u;
  Bytes out(std::size_t{w} * h * 3 / 2);
  // Channel c is the byte offset within a pixel: 0 blue, 1 green, 2 red. Returning int keeps the
  // weighted sums below signed and wide enough.
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) -> int { return src[(std::size_t{y} * width + x) * 4 + c]; };
  // Luma for white: (66 + 129 + 25) * 255 + 128 = 56228, shifted right by 8 gives 219, plus 16
  // gives 235. Black gives 0 + 16 = 16. The 128 rounds to nearest before the shift.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out[std::size_t{y} * w + x] =
          static_cast<std::uint8_t>(((66 * at(x, y, 2) + 129 * at(x, y, 1) + 25 * at(x, y, 0) + 128) >> 8) + 16);
  for (std::uint32_t y = 0; y < h; y += 2)
    for (std::uint32_t x = 0; x < w; x += 2) {
      // Each channel is averaged over the 2 x 2 block before the colour conversion, with 2 added
      // to round. Values 255, 0, 0, 255 give 512 >> 2 = 128. Reading x + 1 and y + 1 stays inside
      // the picture because w and h are even.
      int avg[3];
      for (int c = 0; c < 3; ++c)
        avg[c] = (at(x, y, c) + at(x + 1, y, c) + at(x, y + 1, c) + at(x + 1, y + 1, c) + 2) >> 2;
      const int b = avg[0], g = avg[1], r = avg[2];
      // Chroma follows the w * h luma bytes. One chroma row serves two picture rows and is w bytes
      // long, since each two columns share one U, V pair; x is even here, so it is already the
      // offset of U.
      std::uint8_t* uv = &out[std::size_t{w} * h + std::size_t{y / 2} * w + x];
      // The shift of a negative sum rounds down, not towards zero. For pure blue, V is (-18 * 255
      // + 128) >> 8 = -4462 >> 8 = -18, plus 128 gives 110; a division would give 111.
      uv[0] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      uv[1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  return out;
}

// Copies the source in front of a guard page, so each caller gets the overrun check for free. A
// refusal is recorded as a failure but does not stop the test, and out is then returned as the
// conversion left it.
Bytes convert_with(const Converter& c, const Bytes& src, std::uint32_t width, std::uint32_t height) {
  GuardedBytes guarded(src);
  Bytes out;
  EXPECT_TRUE(c.run(guarded.data(), guarded.size(), width, height, out));
  return out;
}

TEST(Nv12, UniformColoursGiveStudioRangeValues) {
  struct Case {
    const char* name;
    Bgra pixel;
    std::uint8_t y, u, v;
  };
  // Pixels are given as b, g, r, a. Luma runs from 16 for black to 235 for white, and greys have
  // both chroma values at 128. Four equal pixels yield four Y bytes followed by a single U, V
  // pair.
  const Case cases[] = {
      {"black", {0, 0, 0, 255}, 16, 128, 128},  {"white", {255, 255, 255, 255}, 235, 128, 128},
      {"red", {0, 0, 255, 255}, 82, 90, 240},   {"green", {0, 255, 0, 255}, 144, 54, 34},
      {"blue", {255, 0, 0, 255}, 41, 240, 110},
  };
  for (const Converter& c : converters())
    for (const Case& k : cases) {
      SCOPED_TRACE(c.name + " " + k.name);
      EXPECT_EQ(convert_with(c, frame_of({k.pixel, k.pixel, k.pixel, k.pixel}), 2, 2),
                (Bytes{k.y, k.y, k.y, k.y, k.u, k.v}));
    }
}

TEST(Nv12, ChromaComesFromTheAveragedBlockAndLumaStaysPerPixel) {
  const Bgra white{255, 255, 255, 255}, black{0, 0, 0, 255};
  for (const Converter& c : converters()) {
    SCOPED_TRACE(c.name);
    // The block averages to (255 + 0 + 0 + 255 + 2) >> 2 = 128 in each channel, a grey, so U and V
    // are both 128. The four luma bytes keep the white and black pattern.
    EXPECT_EQ(convert_with(c, frame_of({white, black, black, white}), 2, 2), (Bytes{235, 16, 16, 235, 128, 128}));
  }
}

TEST(Nv12, OddLastColumnAndRowAreDroppedWhileRowsKeepTheirFullStride) {
  // 5 x 3: the kept 4 x 2 pixels differ from each other; the dropped ones are white, so reading
  // them (or stepping rows by 16 bytes instead of 20) would change the result.
  std::vector<Bgra> pixels;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool dropped = x == 4 || y == 2;
      // The last kept pixel, x 3 in row 1, has v = 160, so 200 - v stays within a byte. Dropped
      // pixels can exceed 255 here, but they are white and do not use v.
      const auto v = static_cast<std::uint8_t>(20 * (y * 5 + x));
      pixels.push_back(dropped ? Bgra{255, 255, 255, 255} : Bgra{v, static_cast<std::uint8_t>(200 - v), 90, 255});
    }
  const Bytes src = frame_of(pixels);
  // Takes indices 0 to 3 and 5 to 8, stepping over the dropped pixel at index 4. The reference
  // thus sees an already even 4 x 2 picture and does no dropping of its own.
  std::vector<Bgra> kept(pixels.begin(), pixels.begin() + 4);
  kept.insert(kept.end(), pixels.begin() + 5, pixels.begin() + 9);
  const Bytes expected = reference_nv12(frame_of(kept), 4, 2);
  // Eight luma bytes plus four chroma bytes for 4 x 2.
  ASSERT_EQ(expected.size(), 12u);
  for (const Converter& c : converters()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_with(c, src, 5, 3), expected);
  }
}

// Each size rounds down to zero columns or zero rows. That counts as success with an empty result,
// not as a refusal, and the stale bytes in out have to go. For 0 x 4 and 4 x 0 the source pointer
// lies on the guard page, so any read faults.
TEST(Nv12, DegenerateSizesGiveEmptyOutput) {
  for (const Converter& c : converters())
    for (auto [w, h] : {std::pair{1u, 1u}, {1u, 7u}, {7u, 1u}, {0u, 4u}, {4u, 0u}}) {
      SCOPED_TRACE(c.name + " " + std::to_string(w) + "x" + std::to_string(h));
      Bytes out{9, 9};
      GuardedBytes src(std::size_t{w} * h * 4);
      EXPECT_TRUE(c.run(src.data(), src.size(), w, h, out));
      EXPECT_TRUE(out.empty());
    }
}

TEST(Nv12, AlphaHasNoEffect) {
  std::mt19937 rng(7);
  Bytes src(64 * 6 * 4);
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  for (const Converter& c : converters()) {
    SCOPED_TRACE(c.name);
    // Only byte 3 of each pixel differs between the three copies, so a path that mixes alpha into
    // a colour channel shows up as a difference from the opaque result. At 64 columns the wide
    // SIMD blocks take part as well.
    Bytes opaque = src, clear = src, noisy = src;
    for (std::size_t i = 3; i < src.size(); i += 4) {
      opaque[i] = 255;
      clear[i] = 0;
      noisy[i] = static_cast<std::uint8_t>(rng());
    }
    const Bytes expected = convert_with(c, opaque, 64, 6);
    EXPECT_EQ(convert_with(c, clear, 64, 6), expected);
    EXPECT_EQ(convert_with(c, noisy, 64, 6), expected);
  }
}

TEST(Nv12, ShortSourceIsRefusedWithoutReadingIt) {
  struct Case {
    std::uint32_t w, h;
    std::size_t len;
  };
  // Lengths fall short of width * height * 4, mostly by one byte: 15 of 16, 59 of 60. The 5 x 3
  // row shows that the dropped column and row still count towards the required length, although
  // only 4 x 2 pixels are converted.
  const Case cases[] = {{2, 2, 15}, {5, 3, 59}, {64, 4, 0}, {1920, 1080, 1920 * 1080 * 4 - 1}};
  for (const Converter& c : converters())
    for (const Case& k : cases) {
      SCOPED_TRACE(c.name + " " + std::to_string(k.w) + "x" + std::to_string(k.h));
      // All pages stay closed, so the refusal has to come from the length alone, before the first
      // pixel is loaded.
      GuardedBytes unreadable(k.len, /*readable=*/false);
      Bytes out{1, 2, 3};
      EXPECT_FALSE(c.run(unreadable.data(), k.len, k.w, k.h, out));
      EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
  // A size whose byte count does not fit in 64 bits can never be satisfied.
  Bytes out{1};
  const std::uint8_t byte = 0;
  // The true byte count is about 2^66. Wrapped to 64 bits it would be 2^64 - 2^35 + 4, which is
  // below SIZE_MAX, so a length check on the wrapped product would pass and the conversion would
  // read far beyond this single byte.
  EXPECT_FALSE(bgra_to_nv12(&byte, std::size_t{SIZE_MAX}, 0xFFFFFFFFu, 0xFFFFFFFFu, out));
  EXPECT_EQ(out, Bytes{1});
}

TEST(Nv12, OutputBufferIsReusedOnceSized) {
  const Bytes src(96 * 4 * 4, 77);
  for (const Converter& c : converters()) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ASSERT_TRUE(c.run(src.data(), src.size(), 96, 4, out));
    ASSERT_EQ(out.size(), 96u * 4 * 3 / 2);
    // An unchanged address after the second run shows that a buffer of the right size is written
    // in place. A caller converting frame after frame then pays for the allocation once.
    const std::uint8_t* first = out.data();
    ASSERT_TRUE(c.run(src.data(), src.size(), 96, 4, out));
    EXPECT_EQ(out.data(), first);
    // A larger stale buffer is shrunk to the frame's size, not left with trailing bytes.
    Bytes big(10000, 5);
    ASSERT_TRUE(c.run(src.data(), src.size(), 96, 4, big));
    EXPECT_EQ(big, out);
  }
}

// The scalar form is first compared with the written-out formula, then each path with the scalar
// form. The generator has a fixed seed, so the sizes and bytes repeat from run to run and a
// failure can be reproduced.
TEST(Nv12, EveryPathMatchesThePlainFormByteForByte) {
  std::mt19937 rng(12345);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{1, 1}, {2, 2}, {3, 3}, {2, 1}, {1, 2}, {1920, 1080}};
  // Around the 16- and 32-column SIMD blocks, and where both run before the per-block tail.
  for (std::uint32_t w : {14u, 15u, 16u, 17u, 18u, 30u, 31u, 32u, 33u, 34u, 47u, 48u, 49u, 63u, 64u, 65u, 66u, 81u})
    for (std::uint32_t h : {1u, 2u, 3u, 4u}) sizes.emplace_back(w, h);
  for (int i = 0; i < 40; ++i) sizes.emplace_back(1 + rng() % 300, 1 + rng() % 9);

  // The fills with 0 and 255 push the weighted sums to their ends. White luma reaches 56228 before
  // the shift, which does not fit in a signed 16-bit lane, a mistake that random bytes would
  // seldom bring out.
  enum class Fill { random, extremes, all_max };
  auto make = [&](std::size_t n, Fill fill) {
    Bytes b(n);
    for (auto& v : b) {
      if (fill == Fill::random) v = static_cast<std::uint8_t>(rng());
      else v = fill == Fill::extremes && (rng() & 1) ? 0 : 255;
    }
    return b;
  };

  const std::vector<Converter> all = converters();
  for (auto [w, h] : sizes)
    for (Fill fill : {Fill::random, Fill::extremes, Fill::all_max}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " fill " + std::to_string(static_cast<int>(fill)));
      const Bytes src = make(std::size_t{w} * h * 4, fill);
      Bytes expected;
      ASSERT_TRUE(bgra_to_nv12_scalar(src.data(), src.size(), w, h, expected));
      EXPECT_EQ(expected, reference_nv12(src, w, h));
      for (const Converter& c : all) {
        SCOPED_TRACE(c.name);
        const Bytes got = convert_with(c, src, w, h);
        // This must stop the test on a mismatch: std::mismatch below walks expected for as long as
        // got lasts.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "first difference at byte "
                                     << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
      }
    }
}

// ---------------------------------------------------------------------------------------------
// The strided form: a captured image where it lies, into an encoder's planes.

struct StridedConverter {
  // Counterpart of Converter for the form that writes luma and chroma to separate planes, each
  // with its own stride in bytes.
  std::string name;
  std::function<bool(const BgraView&, std::uint8_t*, std::size_t, std::uint8_t*, std::size_t)> run;
};

std::vector<StridedConverter> strided_converters() {
  using Strided = bool (*)(const BgraView&, std::uint8_t*, std::size_t, std::uint8_t*, std::size_t);
  // The cast selects the strided overload here, as the vector one is selected in converters().
  std::vector<StridedConverter> all{{"bgra_to_nv12", static_cast<Strided>(bgra_to_nv12)},
                                    {"bgra_to_nv12_scalar", static_cast<Strided>(bgra_to_nv12_scalar)}};
  for (detail::Nv12Path p : detail::nv12_paths_available())
    all.push_back({detail::nv12_path_name(p),
                   [p](const BgraView& s, std::uint8_t* y, std::size_t ys, std::uint8_t* uv, std::size_t uvs) {
                     return detail::bgra_to_nv12_via(p, s, y, ys, uv, uvs);
                   }});
  return all;
}

// Planes with `pad` spare bytes after each row, all set to a marker the conversion must leave.
struct Planes {
  static constexpr std::uint8_t kMarker = 0xCD;
  // The strides have to stay declared before y and uv: members are initialised in declaration
  // order, and the buffer sizes are computed from them. Planes(6, 4, 8, 8) has strides of 14, so y
  // holds 14 * 4 + 8 = 64 bytes and uv 14 * 2 + 8 = 36. The last 8 bytes catch writes beyond the
  // final row.
  std::size_t w, h, y_stride, uv_stride;
  Bytes y, uv;
  Planes(std::size_t w, std::size_t h, std::size_t y_pad, std::size_t uv_pad)
      : w(w), h(h), y_stride(w + y_pad), uv_stride(w + uv_pad), y(y_stride * h + 8, kMarker),
        uv(uv_stride * (h / 2) + 8, kMarker) {}
  // The picture bytes of every row, laid out as the vector form packs them.
  Bytes packed() const {
    // Dropping the padding and putting the chroma rows after the luma rows makes the result
    // directly comparable with the vector form's output.
    Bytes out;
    for (std::size_t r = 0; r < h; ++r) out.insert(out.end(), y.begin() + r * y_stride, y.begin() + r * y_stride + w);
    for (std::size_t r = 0; r < h / 2; ++r)
      out.insert(out.end(), uv.begin() + r * uv_stride, uv.begin() + r * uv_stride + w);
    return out;
  }
  bool padding_untouched() const {
    // i / stride is the row and i % stride the column. With stride 14 and w 6, byte 20 is row 1,
    // column 6, and so must still hold the marker. The tail after the last row has a row number of
    // at least rows and is checked too. The stride must not be zero, so w has to be positive when
    // there is no padding.
    auto clean = [](const Bytes& b, std::size_t stride, std::size_t rows, std::size_t w) {
      for (std::size_t i = 0; i < b.size(); ++i) {
        bool in_row = i / stride < rows && i % stride < w;
        if (!in_row && b[i] != kMarker) return false;
      }
      return true;
    };
    return clean(y, y_stride, h, w) && clean(uv, uv_stride, h / 2, w);
  }
};

TEST(Nv12Strided, MatchesThePackedFormAndWritesOnlyThePictureBytes) {
  std::mt19937 rng(99);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{2, 2}, {5, 3}, {1920, 1080}, {3840, 6}};
  for (std::uint32_t w : {15u, 16u, 17u, 31u, 32u, 33u, 49u, 64u, 66u}) sizes.emplace_back(w, 4);
  const std::vector<StridedConverter> all = strided_converters();
  for (auto [w, h] : sizes)
    for (std::size_t src_pad : {std::size_t{0}, std::size_t{4}, std::size_t{60}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " source padding " + std::to_string(src_pad));
      // Padding bytes are filled with random values like the pixels, so a conversion that steps
      // rows by w * 4 instead of the stride reads wrong colours.
      const std::size_t stride = std::size_t{w} * 4 + src_pad;
      // The image ends with the last pixel of its last row: a read past it faults.
      Bytes strided((h - 1) * stride + std::size_t{w} * 4);
      for (auto& b : strided) b = static_cast<std::uint8_t>(rng());
      // The same picture without row padding goes through the scalar vector form, and that result
      // is the expectation for the strided conversions.
      Bytes packed;
      for (std::uint32_t r = 0; r < h; ++r)
        packed.insert(packed.end(), strided.begin() + r * stride, strided.begin() + r * stride + std::size_t{w} * 4);
      Bytes expected;
      ASSERT_TRUE(bgra_to_nv12_scalar(packed.data(), packed.size(), w, h, expected));
      GuardedBytes src(strided);
      for (const StridedConverter& c : all) {
        SCOPED_TRACE(c.name);
        // The planes have the even size while the view below keeps the original w and h. Padded
        // runs use 16 for luma and 30 for chroma, so that mixed-up strides cannot cancel out.
        Planes planes(w & ~1u, h & ~1u, src_pad ? 16 : 0, src_pad ? 30 : 0);
        ASSERT_TRUE(c.run(BgraView{src.data(), stride, w, h}, planes.y.data(), planes.y_stride, planes.uv.data(),
                          planes.uv_stride));
        EXPECT_TRUE(planes.packed() == expected);
        EXPECT_TRUE(planes.padding_untouched());
      }
    }
}

TEST(Nv12Strided, RefusesStridesTooSmallWithoutWriting) {
  struct Case {
    const char* name;
    std::size_t src_stride, y_stride, uv_stride;
    bool null_source;
  };
  // 6 x 4 picture: rows of 24 source bytes, 6 plane bytes.
  const Case cases[] = {{"source_stride", 20, 6, 6, false},
                        {"y_stride", 24, 5, 6, false},
                        {"uv_stride", 24, 6, 4, false},
                        {"null_source", 24, 6, 6, true}};
  const Bytes src(24 * 4, 0x33);
  for (const StridedConverter& c : strided_converters())
    for (const Case& k : cases) {
      SCOPED_TRACE(c.name + " " + k.name);
      // The real planes have strides of 14, more than the strides passed to the conversion. A path
      // that wrote anyway would land inside these buffers and be found by the marker checks below.
      Planes planes(6, 4, 8, 8);
      EXPECT_FALSE(c.run(BgraView{k.null_source ? nullptr : src.data(), k.src_stride, 6, 4}, planes.y.data(),
                         k.y_stride, planes.uv.data(), k.uv_stride));
      EXPECT_TRUE(std::all_of(planes.y.begin(), planes.y.end(), [](auto b) { return b == Planes::kMarker; }));
      EXPECT_TRUE(std::all_of(planes.uv.begin(), planes.uv.end(), [](auto b) { return b == Planes::kMarker; }));
    }
  // A picture with nothing in it needs no memory at all.
  for (const StridedConverter& c : strided_converters()) EXPECT_TRUE(c.run(BgraView{nullptr, 0, 1, 9}, nullptr, 0, nullptr, 0));
}

}  // namespace
}  // namespace tavrino::color
