#pragma once
// The MP4 jobs' own rules: the size they encode at, when a time range holds nothing to export,
// the times a kept frame is written at, and the names tried for an output so that no earlier
// file is ever replaced. Pure functions, callable from any thread.
#include <cstdint>
#include <filesystem>

#include "editor_engine/editor_rules.hpp"

namespace tavrino::editor {

// 4:2:0 pictures, and the players that expect them, want even sides: an odd side loses its
// last row or column (the source is at least 2 × 2).
FrameSize even_frame_size(std::uint32_t width, std::uint32_t height);

// True when the range keeps nothing of a clip lasting `duration_seconds`: its start at or after
// its end or the clip's end.
bool range_starts_past_end(const JobTimeRange& range, double duration_seconds);

// Ticks per second of the MP4 jobs' video track: fine enough that every frame keeps its own
// time (a variable-rate source has frames far closer than one frame of its average rate), and
// a whole number of ticks per frame at 24, 25, 30, 50, 60 and 29.97 frames a second.
inline constexpr std::uint32_t k_job_time_scale = 90'000;

// Where a kept frame goes (100-ns units): its own time less `offset`, lasting its own duration,
// or `fallback` when the file gives none.
struct OutputFrameTime {
  std::int64_t time = 0, duration = 0;
  bool operator==(const OutputFrameTime&) const = default;
};
OutputFrameTime output_frame_time(std::int64_t sample_time, std::int64_t sample_duration, std::int64_t offset,
                                  std::int64_t fallback);

// The n-th name tried for an output (n from 1): `first` itself, then {stem}_{n}{extension}
// beside it ("x_trim_42.mp4", "x_trim_42_2.mp4", ...).
std::filesystem::path numbered_output_path(const std::filesystem::path& first, unsigned n);

}  // namespace tavrino::editor
