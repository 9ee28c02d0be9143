#include "recorder/encoder_rules.hpp"

#include <algorithm>

namespace tavrino::recorder {

EncoderThreads encoder_threads(std::uint32_t cores, std::uint64_t pixels_per_second) {
  constexpr std::uint64_t k1080p60 = 1920ULL * 1080 * 60;
  // x264's own three threads on two cores hold 1440p30 at superfast and 1080p30 at veryfast
  // with no frame missed; more frame threads than the pace needs only hold more frames (at
  // 1440p about 33 MB each). One more than two cores get leaves a margin; above 1080p60 (4K)
  // a frame is several times the work, so two more.
  const int bound = pixels_per_second <= k1080p60 ? 4 : 6;
  const std::uint64_t own = std::max<std::uint64_t>(1, std::uint64_t(std::max<std::uint32_t>(cores, 1)) * 3 / 2);
  return {static_cast<int>(std::min<std::uint64_t>(own, std::uint64_t(bound))), 1};
}

}  // namespace tavrino::recorder
