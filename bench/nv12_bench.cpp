// BGRA -> NV12 for one 1920 x 1080 frame: our fast path, our plain form and libswscale, side by
// side in one run; and the strided form straight from a captured image into padded planes
// beside what it replaces (copying the image into a packed frame buffer, then converting).
// Usage: nv12_bench [frames_per_repetition] [repetitions]
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "color/nv12.hpp"
#include "color/nv12_paths.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Both sizes must stay even, because NV12 keeps one U,V pair per 2 x 2 pixel block: 960 x 540
// pairs here. The results heading in main spells out 1920x1080 as text, so it has to change along
// with these.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Something like a desktop: smooth gradients with a little noise, fixed seed.
Bytes make_frame() {
  Bytes f(std::size_t{kWidth} * kHeight * 4);
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> noise(-12, 12);
  // The noise can push a gradient past either end: at x = 0 blue can come out as -12, and at x =
  // 1919 as 254 + 12 = 266. Without the clamp the cast would wrap these to 244 and 10.
  auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &f[(std::size_t{static_cast<unsigned>(y)} * kWidth + x) * 4];
      // Blue rises from left to right, green from top to bottom and red along the diagonal, so
      // both luma and chroma vary over the whole frame.
      p[0] = clamp(x * 255 / kWidth + noise(rng));
      p[1] = clamp(y * 255 / kHeight + noise(rng));
      p[2] = clamp((x + y) * 255 / (kWidth + kHeight) + noise(rng));
      p[3] = 255;
    }
  return f;
}

struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// The closures capture main's buffers by reference, so a Contender must not outlive them.
struct Contender {
  std::string name;
  std::function<void()> convert_once;
  std::vector<double> ms_per_frame;  // one entry per repetition

  // Sorts a copy, leaving the repetitions in the order they ran. With an even count it takes the
  // upper of the two middle values (index 2 of 4), not their mean. It needs at least one entry,
  // which main ensures by raising the repetition count to 1 or more.
  double median() const {
    std::vector<double> v = ms_per_frame;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

// Times the whole loop and divides, so the clock is read twice however many frames run. frames
// must be above zero.
double time_frames(const std::function<void()>& f, int frames) {
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

// Source and destination sizes are equal, so only the pixel format changes. The result is empty
// when libswscale refuses the combination.
SwsPtr make_sws(int flags) {
  return SwsPtr(sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_NV12, flags, nullptr,
                               nullptr, nullptr));
}

void sws_into(SwsContext* ctx, const Bytes& src, Bytes& out) {
  const std::uint8_t* src_planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int src_strides[4] = {kWidth * 4, 0, 0, 0};
  // Packed NV12: the interleaved UV plane starts right after the 1920 * 1080 = 2,073,600 luma
  // bytes. A UV row holds 960 pairs of two bytes, so both planes have a stride of 1920. out must
  // already hold 3,110,400 bytes.
  std::uint8_t* dst_planes[4] = {out.data(), out.data() + std::size_t{kWidth} * kHeight, nullptr, nullptr};
  const int dst_strides[4] = {kWidth, kWidth, 0, 0};
  sws_scale(ctx, src_planes, src_strides, 0, kHeight, dst_planes, dst_strides);
}

struct Diff {
  int max = 0;
  double mean = 0;
};

// Byte-wise comparison of two planes without row padding; n must not be zero, as the mean divides
// by it.
Diff plane_diff(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  Diff d;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int e = std::abs(int{a[i]} - int{b[i]});
    d.max = std::max(d.max, e);
    sum += static_cast<std::uint64_t>(e);
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(n);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which max then raises to 1.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  using namespace tavrino::color;

  const Bytes src = make_frame();
  const std::size_t y_size = std::size_t{kWidth} * kHeight;
  Bytes ours(y_size * 3 / 2), scalar(y_size * 3 / 2), sws_out(y_size * 3 / 2), other_packed(y_size * 3 / 2);

  // swscale: keep the fastest of the flags that leave the size alone.
  struct Flag {
    const char* name;
    int value;
  };
  const Flag flags[] = {
      {"SWS_POINT", SWS_POINT}, {"SWS_FAST_BILINEAR", SWS_FAST_BILINEAR}, {"SWS_BILINEAR", SWS_BILINEAR}};
  const Flag* best_flag = nullptr;
  double best_ms = 0;
  for (const Flag& f : flags) {
    SwsPtr ctx = make_sws(f.value);
    if (!ctx) continue;
    // Ten untimed conversions first, so that start-up costs stay out of the measurement.
    for (int i = 0; i < 10; ++i) sws_into(ctx.get(), src, sws_out);
    // A fifth of the main run is enough to rank the flags: 60 frames by default, never fewer than
    // 10.
    const double ms = time_frames([&] { sws_into(ctx.get(), src, sws_out); }, std::max(10, frames / 5));
    bgra_to_nv12_scalar(src.data(), src.size(), kWidth, kHeight, scalar);
    const Diff dy = plane_diff(scalar.data(), sws_out.data(), y_size);
    const Diff duv = plane_diff(scalar.data() + y_size, sws_out.data() + y_size, y_size / 2);
    std::printf("swscale probe %-18s %.3f ms/frame; vs ours Y max %d (mean %.3f), UV max %d (mean %.3f)\n", f.name, ms,
                dy.max, dy.mean, duv.max, duv.mean);
    // The comma keeps both assignments under the one if. Testing best_flag first lets the first
    // working flag win over the initial best_ms of 0.
    if (!best_flag || ms < best_ms) best_flag = &f, best_ms = ms;
  }
  if (!best_flag) {
    std::fprintf(stderr, "sws_getContext failed\n");
    return 1;
  }
  // Each probe's context was freed at the end of its loop pass, so the winner gets a new one.
  SwsPtr sws = make_sws(best_flag->value);

  // Relies on the list ending with the fastest path. The value serves as a label and to keep that
  // path out of the reference entries added later; the first contender itself calls bgra_to_nv12
  // without naming a path.
  const auto fast_path = tavrino::color::detail::nv12_paths_available().back();
  // Order matters: the ratios and the recorder step below read entries 0 to 4 by index, so new
  // contenders belong after those.
  std::vector<Contender> contenders{
      {std::string("ours fast (") + detail::nv12_path_name(fast_path) + ")",
       [&] { bgra_to_nv12(src.data(), src.size(), kWidth, kHeight, ours); }, {}},
      {"ours scalar", [&] { bgra_to_nv12_scalar(src.data(), src.size(), kWidth, kHeight, scalar); }, {}},
      {std::string("swscale ") + best_flag->name, [&] { sws_into(sws.get(), src, sws_out); }, {}},
  };
  // The recorder's two ways from a grabbed image to the encoder's planes. The image is a
  // separate allocation, as the grabber's shared segment is; the planes have padded rows, as a
  // codec's frame may.
  constexpr std::size_t kPlaneStride = kWidth + 64;
  const Bytes image = src;
  // Each padded row is 1984 bytes, 64 more than the pixels need; the UV plane has half as many
  // rows, 540.
  Bytes frame_copy(src.size()), y_plane(kPlaneStride * kHeight), uv_plane(kPlaneStride * kHeight / 2);
  const BgraView image_view{image.data(), std::size_t{kWidth} * 4, kWidth, kHeight};
  contenders.push_back({"copy + packed (old)",
                        [&] {
                          std::memcpy(frame_copy.data(), image.data(), image.size());
                          bgra_to_nv12(frame_copy.data(), frame_copy.size(), kWidth, kHeight, other_packed);
                        },
                        {}});
  contenders.push_back({"strided, no copy (new)",
                        [&] { bgra_to_nv12(image_view, y_plane.data(), kPlaneStride, uv_plane.data(), kPlaneStride); },
                        {}});
  // The other SIMD paths this CPU runs, for reference.
  Bytes other(y_size * 3 / 2);
  for (auto p : detail::nv12_paths_available())
    if (p != fast_path && p != detail::Nv12Path::scalar)
      contenders.push_back(
          {std::string("ours ") + detail::nv12_path_name(p),
           [&, p] { detail::bgra_to_nv12_via(p, src.data(), src.size(), kWidth, kHeight, other); }, {}});
  // Twenty untimed rounds each, so that first-touch page faults in the output buffers are not
  // charged to the first repetition.
  for (Contender& c : contenders)
    for (int i = 0; i < 20; ++i) c.convert_once();
  // Repetitions interleave the contenders so drift in clock speed hits all of them alike.
  for (int r = 0; r < reps; ++r)
    for (Contender& c : contenders) c.ms_per_frame.push_back(time_frames(c.convert_once, frames));

  // The version packs major, minor and micro into one integer: 8.1.100 would be 524644.
  const unsigned v = swscale_version();
  std::printf("\n1920x1080 BGRA -> NV12, %d frames x %d repetitions, median per frame (libswscale %u.%u.%u)\n",
              frames, reps, v >> 16, (v >> 8) & 0xFF, v & 0xFF);
  for (const Contender& c : contenders)
    std::printf("  %-28s %8.3f ms  (%7.1f frames/s)\n", c.name.c_str(), c.median(), 1000.0 / c.median());
  // In the swscale ratios a value above 1 means our path took less time.
  const double fast = contenders[0].median(), plain = contenders[1].median(), lib = contenders[2].median();
  std::printf("ratios: swscale / ours fast = %.2f, swscale / ours scalar = %.2f, ours scalar / ours fast = %.2f\n",
              lib / fast, lib / plain, plain / fast);

  const std::size_t first_other = 5;  // after the three above and the two recorder ways
  // Compares only the 1920 pixel bytes of each row, stepping 1984 in the padded planes and 1920 in
  // the packed reference, so padding bytes cannot cause a mismatch.
  bool strided_same = true;
  for (int row = 0; row < kHeight; ++row)
    strided_same &= std::memcmp(y_plane.data() + row * kPlaneStride, scalar.data() + std::size_t{kWidth} * row,
                                kWidth) == 0;
  for (int row = 0; row < kHeight / 2; ++row)
    strided_same &= std::memcmp(uv_plane.data() + row * kPlaneStride,
                                scalar.data() + y_size + std::size_t{kWidth} * row, kWidth) == 0;
  const double copied = contenders[3].median(), straight = contenders[4].median();
  std::printf("recorder step: copy + packed %.3f ms, strided %.3f ms per frame (saves %.3f ms, ratio %.2f)\n",
              copied, straight, copied - straight, copied / straight);
  // The scalar output is the reference. When no extra SIMD path was added, other was never written
  // and is left out of the comparison.
  const bool same = ours == scalar && other_packed == scalar && strided_same &&
                    (contenders.size() == first_other || other == scalar);
  // By now the timed runs have refilled sws_out using the winning flag, replacing what the last
  // probe left there.
  const Diff dy = plane_diff(ours.data(), sws_out.data(), y_size);
  const Diff duv = plane_diff(ours.data() + y_size, sws_out.data() + y_size, y_size / 2);
  std::printf("agreement: our paths %s; ours vs swscale Y max %d (mean %.3f), UV max %d (mean %.3f)\n",
              same ? "identical" : "DIFFER", dy.max, dy.mean, duv.max, duv.mean);
  // Only disagreement among our own paths fails the run; differences from libswscale are just
  // reported.
  return same ? 0 : 1;
}
