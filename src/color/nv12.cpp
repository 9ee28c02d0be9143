/*
 * Converts 32-bit BGRA pictures to NV12: a full-size luma plane and a plane of interleaved U and V
 * with one pair for each 2x2 block. The vector entries check the source length and size the
 * output, then join the strided entries in convert_view, which hands each pair of rows to a row
 * function. The plain entries use the fastest row function for this CPU, picked once; the detail
 * entries take it by path. A SIMD row leaves its last columns to the next narrower one, down to
 * the scalar blocks. An odd last column or row is dropped.
 */
#include "color/nv12.hpp"

#include "color/nv12_paths.hpp"

#if defined(__x86_64__) && defined(__SSE2__)
// SSE2 is known at compile time here, so row_sse2 needs no runtime check; only AVX2 is asked of
// the CPU.
#define TAVRINO_NV12_X86 1
#include <immintrin.h>
#endif

namespace tavrino::color {
namespace {

using detail::Nv12Path;

// The weights add up to 220, so the result stays in 16 to 235: white gives (220 * 255 + 128) >> 8
// = 219, plus 16. No clamp is needed.
inline std::uint8_t luma(int b, int g, int r) {
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// One row pair, blocks whose left column lies in [x0, x1) (both even). `>>` on a negative int
// is an arithmetic shift, which is the floor the chroma formula needs.
void convert_blocks(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top, std::uint8_t* y_bottom,
                    std::uint8_t* uv, std::uint32_t x0, std::uint32_t x1) {
  for (std::uint32_t x = x0; x < x1; x += 2) {
    // Alpha, the fourth byte of each pixel, is never read.
    const std::uint8_t* a = top + std::size_t{x} * 4;
    const std::uint8_t* c = bottom + std::size_t{x} * 4;
    y_top[x] = luma(a[0], a[1], a[2]);
    y_top[x + 1] = luma(a[4], a[5], a[6]);
    y_bottom[x] = luma(c[0], c[1], c[2]);
    y_bottom[x + 1] = luma(c[4], c[5], c[6]);
    // The mean of the four pixels, rounded: 10, 11, 11, 11 add up to 43, and (43 + 2) >> 2 = 11.
    // The SIMD rows round at the same point, which keeps their bytes equal to these.
    const int b = (a[0] + a[4] + c[0] + c[4] + 2) >> 2;
    const int g = (a[1] + a[5] + c[1] + c[5] + 2) >> 2;
    const int r = (a[2] + a[6] + c[2] + c[6] + 2) >> 2;
    // Each set of weights adds up to zero, so any grey gives 128. Pure blue gives U = 112 + 128 =
    // 240. Yellow gives -28432 >> 8 = -112, so U = 16; a division would truncate to -111 instead.
    uv[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    uv[x + 1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
}

// Converts one whole row pair of output width w.
using RowFn = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                       std::uint8_t* y_bottom, std::uint8_t* uv, std::uint32_t w);

void row_scalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top, std::uint8_t* y_bottom,
                std::uint8_t* uv, std::uint32_t w) {
  convert_blocks(top, bottom, y_top, y_bottom, uv, 0, w);
}

#ifdef TAVRINO_NV12_X86
// Both SIMD rows work on 32-bit pixels seen as two 16-bit words: (B, G<<8) and (R, A<<8).
// Masking gives words (B, R), shifting by 8 gives (G, A); pmaddwd with (25, 66) and (129, 0)
// then yields 66R + 129G + 25B per pixel without caring about alpha. The rounding constants
// fold the +16 / +128 offsets in: ((s + 128) >> 8) + k == (s + 128 + (k << 8)) >> 8, and the
// biased chroma sum is never negative, so a logical shift equals the floor.
constexpr int kLumaBias = 128 + (16 << 8);
// The lowest weighted sum is -112 * 255 = -28560; with this bias of 32896 it becomes 4336, still
// positive.
constexpr int kChromaBias = 128 + (128 << 8);
// A dword holding two 16-bit words, `lo` in the low half.
constexpr int words(int lo, int hi) { return static_cast<int>((static_cast<unsigned>(hi) << 16) | (lo & 0xFFFF)); }

// Sums of horizontally adjacent pixels land in dwords 0 and 2 (of each lane); gather those of
// two registers.
inline __m128i pair_sums(__m128i s0, __m128i s1) {
  // Adds the right pixel of each pair to the left one, word by word: dwords p0 p1 p2 p3 become
  // p0+p1, p1, p2+p3, p3. The shuffle then keeps dwords 0 and 2. Each word holds a sum of two
  // rows, at most 510, so the result of at most 1020 fits.
  s0 = _mm_add_epi16(s0, _mm_srli_epi64(s0, 32));
  s1 = _mm_add_epi16(s1, _mm_srli_epi64(s1, 32));
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(s0), _mm_castsi128_ps(s1), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Works within each lane, so the blocks of s0 and s1 come out interleaved by lane: 0 1 4 5, then 2
// 3 6 7. The permute at the store in row_avx2 also undoes this.
__attribute__((target("avx2"))) inline __m256i pair_sums(__m256i s0, __m256i s1) {
  s0 = _mm256_add_epi16(s0, _mm256_srli_epi64(s0, 32));
  s1 = _mm256_add_epi16(s1, _mm256_srli_epi64(s1, 32));
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(s0), _mm256_castsi256_ps(s1), _MM_SHUFFLE(2, 0, 2, 0)));
}

void row_sse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top, std::uint8_t* y_bottom,
              std::uint8_t* uv, std::uint32_t w) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i y_br = _mm_set1_epi32(words(25, 66));
  const __m128i y_ga = _mm_set1_epi32(words(129, 0));
  const __m128i u_br = _mm_set1_epi32(words(112, -38));
  // The mask in words() matters for a negative low half: without it, the sign bits of -74 would
  // fill the high half and alpha would be multiplied by -1.
  const __m128i u_ga = _mm_set1_epi32(words(-74, 0));
  const __m128i v_br = _mm_set1_epi32(words(-18, 112));
  const __m128i v_ga = _mm_set1_epi32(words(-94, 0));
  const __m128i y_bias = _mm_set1_epi32(kLumaBias);
  const __m128i c_bias = _mm_set1_epi32(kChromaBias);
  const __m128i two = _mm_set1_epi16(2);

  auto luma4 = [&](__m128i br, __m128i ga) {
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(br, y_br), _mm_madd_epi16(ga, y_ga));
    // Each dword now holds a finished luma value of at most 235.
    return _mm_srli_epi32(_mm_add_epi32(s, y_bias), 8);
  };
  // Four blocks' summed (B, R) and (G, A) words to dwords U | V << 16.
  auto chroma4 = [&](__m128i sbr, __m128i sga) {
    // Turns sums of four pixels into rounded means before the weights are applied, as
    // convert_blocks does.
    const __m128i br = _mm_srli_epi16(_mm_add_epi16(sbr, two), 2);
    const __m128i ga = _mm_srli_epi16(_mm_add_epi16(sga, two), 2);
    const __m128i u = _mm_add_epi32(_mm_madd_epi16(br, u_br), _mm_madd_epi16(ga, u_ga));
    const __m128i v = _mm_add_epi32(_mm_madd_epi16(br, v_br), _mm_madd_epi16(ga, v_ga));
    // U goes in the low word and V in the high one, so that packing words to bytes leaves U, V, U,
    // V in memory order.
    return _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(u, c_bias), 8),
                        _mm_slli_epi32(_mm_srli_epi32(_mm_add_epi32(v, c_bias), 8), 16));
  };

  std::uint32_t x = 0;
  // Sixteen columns are 64 source bytes per row, four registers, and fill one register of luma per
  // row and one of chroma.
  for (; x + 16 <= w; x += 16) {
    __m128i br_t[4], ga_t[4], br_b[4], ga_b[4], luma_t[4], luma_b[4];
    for (int k = 0; k < 4; ++k) {
      // Unaligned loads and stores throughout: neither the strides nor the caller's pointers have
      // to be multiples of 16.
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + std::size_t{x} * 4 + 16 * k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + std::size_t{x} * 4 + 16 * k));
      br_t[k] = _mm_and_si128(t, low_bytes);
      ga_t[k] = _mm_srli_epi16(t, 8);
      br_b[k] = _mm_and_si128(b, low_bytes);
      ga_b[k] = _mm_srli_epi16(b, 8);
      luma_t[k] = luma4(br_t[k], ga_t[k]);
      luma_b[k] = luma4(br_b[k], ga_b[k]);
    }
    // Narrows 16 dwords to words and then to bytes, in column order. The packs saturate, but no
    // value exceeds 235, so none is changed.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_top + x),
                     _mm_packus_epi16(_mm_packs_epi32(luma_t[0], luma_t[1]), _mm_packs_epi32(luma_t[2], luma_t[3])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bottom + x),
                     _mm_packus_epi16(_mm_packs_epi32(luma_b[0], luma_b[1]), _mm_packs_epi32(luma_b[2], luma_b[3])));
    __m128i sbr[4], sga[4];
    for (int k = 0; k < 4; ++k) {
      // The rows are added first and the columns in pair_sums; the (B, R) and (G, A) layout is
      // kept, so the same multiplies work on the sums.
      sbr[k] = _mm_add_epi16(br_t[k], br_b[k]);
      sga[k] = _mm_add_epi16(ga_t[k], ga_b[k]);
    }
    // Registers 0 and 1 cover columns 0 to 7 and give four blocks; 2 and 3 give the other four.
    // Together they make 16 bytes of chroma.
    const __m128i uv0 = chroma4(pair_sums(sbr[0], sbr[1]), pair_sums(sga[0], sga[1]));
    const __m128i uv1 = chroma4(pair_sums(sbr[2], sbr[3]), pair_sums(sga[2], sga[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), _mm_packus_epi16(uv0, uv1));
  }
  // The columns left over: for a width of 1366 the loop stops at 1360 and three blocks remain.
  convert_blocks(top, bottom, y_top, y_bottom, uv, x, w);
}

// The same steps on 256-bit registers, 32 columns at a time. The packs and shuffles work within
// each 128-bit lane, which leaves the 4-byte groups of each result in the order 0 2 4 6 1 3 5 7;
// one cross-lane permute per store puts them back.
__attribute__((target("avx2"))) void row_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                              std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* uv,
                                              std::uint32_t w) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  const __m256i y_br = _mm256_set1_epi32(words(25, 66));
  const __m256i y_ga = _mm256_set1_epi32(words(129, 0));
  const __m256i u_br = _mm256_set1_epi32(words(112, -38));
  const __m256i u_ga = _mm256_set1_epi32(words(-74, 0));
  const __m256i v_br = _mm256_set1_epi32(words(-18, 112));
  const __m256i v_ga = _mm256_set1_epi32(words(-94, 0));
  const __m256i y_bias = _mm256_set1_epi32(kLumaBias);
  const __m256i c_bias = _mm256_set1_epi32(kChromaBias);
  const __m256i two = _mm256_set1_epi16(2);
  // Slot i of the result takes the group at position order[i]: slot 1 reads position 4, where
  // group 1 lies, and slot 2 reads position 1, where group 2 lies.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

  // A lambda does not inherit the target of the function around it; without its own attribute the
  // AVX2 intrinsics would not compile in it.
  auto luma8 = [&](__m256i br, __m256i ga) __attribute__((target("avx2"))) {
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(br, y_br), _mm256_madd_epi16(ga, y_ga));
    return _mm256_srli_epi32(_mm256_add_epi32(s, y_bias), 8);
  };
  auto chroma8 = [&](__m256i sbr, __m256i sga) __attribute__((target("avx2"))) {
    const __m256i br = _mm256_srli_epi16(_mm256_add_epi16(sbr, two), 2);
    const __m256i ga = _mm256_srli_epi16(_mm256_add_epi16(sga, two), 2);
    const __m256i u = _mm256_add_epi32(_mm256_madd_epi16(br, u_br), _mm256_madd_epi16(ga, u_ga));
    const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(br, v_br), _mm256_madd_epi16(ga, v_ga));
    return _mm256_or_si256(_mm256_srli_epi32(_mm256_add_epi32(u, c_bias), 8),
                           _mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi32(v, c_bias), 8), 16));
  };

  std::uint32_t x = 0;
  // For a width of 1366 this loop stops at 1344; of the 22 columns left, row_sse2 takes 16 in one
  // step and 6 as blocks.
  for (; x + 32 <= w; x += 32) {
    __m256i br_t[4], ga_t[4], br_b[4], ga_b[4], luma_t[4], luma_b[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + std::size_t{x} * 4 + 32 * k));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + std::size_t{x} * 4 + 32 * k));
      br_t[k] = _mm256_and_si256(t, low_bytes);
      ga_t[k] = _mm256_srli_epi16(t, 8);
      br_b[k] = _mm256_and_si256(b, low_bytes);
      ga_b[k] = _mm256_srli_epi16(b, 8);
      luma_t[k] = luma8(br_t[k], ga_t[k]);
      luma_b[k] = luma8(br_b[k], ga_b[k]);
    }
    const __m256i yt = _mm256_packus_epi16(_mm256_packs_epi32(luma_t[0], luma_t[1]),
                                           _mm256_packs_epi32(luma_t[2], luma_t[3]));
    const __m256i yb = _mm256_packus_epi16(_mm256_packs_epi32(luma_b[0], luma_b[1]),
                                           _mm256_packs_epi32(luma_b[2], luma_b[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top + x), _mm256_permutevar8x32_epi32(yt, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom + x), _mm256_permutevar8x32_epi32(yb, order));
    __m256i sbr[4], sga[4];
    for (int k = 0; k < 4; ++k) {
      sbr[k] = _mm256_add_epi16(br_t[k], br_b[k]);
      sga[k] = _mm256_add_epi16(ga_t[k], ga_b[k]);
    }
    // uv0 and uv1 are still in lane order here; the permute at the store puts the whole register
    // right in one step.
    const __m256i uv0 = chroma8(pair_sums(sbr[0], sbr[1]), pair_sums(sga[0], sga[1]));
    const __m256i uv1 = chroma8(pair_sums(sbr[2], sbr[3]), pair_sums(sga[2], sga[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uv0, uv1), order));
  }
  // The SSE2 row finishes the remaining columns (16 at a time, then one block at a time).
  row_sse2(top + std::size_t{x} * 4, bottom + std::size_t{x} * 4, y_top + x, y_bottom + x, uv + x, w - x);
}

// Asked once and kept. The init call comes first so that the answer also holds if the first use
// runs before the constructors.
bool have_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

// Null means that this build or this CPU can't run the path; callers must test for it before they
// call the row.
RowFn row_for(Nv12Path path) {
  switch (path) {
#ifdef TAVRINO_NV12_X86
    case Nv12Path::sse2:
      return row_sse2;
    case Nv12Path::avx2:
      return have_avx2() ? row_avx2 : nullptr;
#endif
    case Nv12Path::scalar:
      return row_scalar;
    default:
      return nullptr;
  }
}

// The strided form every entry ends in. Rows of the source advance by `src.stride`, rows of the
// planes by their own strides; W and H are the even-rounded sides.
bool convert_view(RowFn row, const BgraView& src, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                  std::size_t uv_stride) {
  // Rounds down to even: 1365 becomes 1364.
  const std::size_t w = src.width & ~1u;
  const std::size_t h = src.height & ~1u;
  // Comes before the pointer checks, so a picture less than 2 pixels wide or high succeeds with
  // nothing written, even with null planes.
  if (w == 0 || h == 0) return true;
  // The source stride is held against the full width: 5 columns need 20 bytes although only 16 are
  // read. Buffer lengths are not known here, so the caller must provide all the rows.
  if (!src.data || !y || !uv || src.stride < std::size_t{src.width} * 4 || y_stride < w || uv_stride < w) return false;
  for (std::size_t j = 0; j < h; j += 2) {
    const std::uint8_t* top = src.data + j * src.stride;
    // With j = 4 this writes luma rows 4 and 5 and chroma row 2.
    row(top, top + src.stride, y + j * y_stride, y + (j + 1) * y_stride, uv + (j / 2) * uv_stride,
        static_cast<std::uint32_t>(w));
  }
  return true;
}

bool convert(RowFn row, const std::uint8_t* src, std::size_t src_len, std::uint32_t width, std::uint32_t height,
             std::vector<std::uint8_t>& out) {
  // 32-bit sides times 4 bytes can exceed 64 bits only in theory; treat that as too short.
  std::size_t needed = 0;
  // The length must cover the odd edge too: 5x3 needs 60 bytes although only 4x2 pixels are
  // converted. On failure `out` is left as it was.
  if (__builtin_mul_overflow(std::size_t{width} * 4, std::size_t{height}, &needed) || src_len < needed) return false;
  const std::size_t w = width & ~1u;
  const std::size_t h = height & ~1u;
  // 1920x1080 gives 2073600 luma and 1036800 chroma bytes, 3110400 in all. Both sides are even, so
  // the division is exact; w * h * 3 can't overflow because width * height * 4 did not.
  const std::size_t size = w * h * 3 / 2;
  if (out.size() != size) out.resize(size);
  if (size == 0) return true;
  std::uint8_t* y = out.data();
  // The planes are packed: both strides are w, and chroma starts right after the h rows of luma.
  return convert_view(row, BgraView{src, std::size_t{width} * 4, width, height}, y, w, y + w * h, w);
}

RowFn best_row() {
#ifdef TAVRINO_NV12_X86
  static const RowFn best = have_avx2() ? row_avx2 : row_sse2;
#else
  static const RowFn best = row_scalar;
#endif
  return best;
}

}  // namespace

namespace detail {

const char* nv12_path_name(Nv12Path path) {
  switch (path) {
    case Nv12Path::scalar:
      return "scalar";
    case Nv12Path::sse2:
      return "sse2";
    case Nv12Path::avx2:
      return "avx2";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Asks row_for, so each path listed is one that bgra_to_nv12_via can run here. Scalar comes first
// and is always there.
std::vector<Nv12Path> nv12_paths_available() {
  std::vector<Nv12Path> paths{Nv12Path::scalar};
  for (Nv12Path p : {Nv12Path::sse2, Nv12Path::avx2})
    if (row_for(p) != nullptr) paths.push_back(p);
  return paths;
}

// False can mean an unavailable path or a refused input; nv12_paths_available() tells the two
// apart.
bool bgra_to_nv12_via(Nv12Path path, const std::uint8_t* src, std::size_t src_len, std::uint32_t width,
                      std::uint32_t height, std::vector<std::uint8_t>& out) {
  const RowFn row = row_for(path);
  return row != nullptr && convert(row, src, src_len, width, height, out);
}

bool bgra_to_nv12_via(Nv12Path path, const BgraView& src, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                      std::size_t uv_stride) {
  const RowFn row = row_for(path);
  return row != nullptr && convert_view(row, src, y, y_stride, uv, uv_stride);
}

}  // namespace detail

// Passing the same vector for each frame reuses its memory while the size stays the same.
bool bgra_to_nv12(const std::uint8_t* src, std::size_t src_len, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& out) {
  return convert(best_row(), src, src_len, width, height, out);
}

bool bgra_to_nv12_scalar(const std::uint8_t* src, std::size_t src_len, std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t>& out) {
  return convert(row_scalar, src, src_len, width, height, out);
}

bool bgra_to_nv12(const BgraView& src, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                  std::size_t uv_stride) {
  return convert_view(best_row(), src, y, y_stride, uv, uv_stride);
}

bool bgra_to_nv12_scalar(const BgraView& src, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                         std::size_t uv_stride) {
  return convert_view(row_scalar, src, y, y_stride, uv, uv_stride);
}

}  // namespace tavrino::color
