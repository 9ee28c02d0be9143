/*
 * Side-effect-free arithmetic and path building for the jobs; whether a name is free is left to
 * the caller's attempt to create it.
 */
#include "editor_engine/job_rules.hpp"

#include <algorithm>
#include <string>

namespace tavrino::editor {

FrameSize even_frame_size(std::uint32_t width, std::uint32_t height) {
  // Clearing the lowest bit turns 1919 into 1918; the floor of 2 stops a side of 1 becoming 0.
  return {std::max<std::uint32_t>(width & ~1U, 2), std::max<std::uint32_t>(height & ~1U, 2)};
}

bool range_starts_past_end(const JobTimeRange& range, double duration_seconds) {
  // On a 4 s clip, a 5 s to 20 s range compares 5 with 4.
  return range.start >= std::min(range.end, seconds_to_units(duration_seconds));
}

OutputFrameTime output_frame_time(std::int64_t sample_time, std::int64_t sample_duration, std::int64_t offset,
                                  std::int64_t fallback) {
  return {sample_time - offset, sample_duration > 0 ? sample_duration : fallback};
}

std::filesystem::path numbered_output_path(const std::filesystem::path& first, unsigned n) {
  if (n <= 1) return first;
  // Only the last extension splits off: "a.b.mp4" gives "a.b_2.mp4".
  std::filesystem::path name = first.stem();
  name += "_" + std::to_string(n);
  name += first.extension();
  return first.parent_path() / name;
}

}  // namespace tavrino::editor
