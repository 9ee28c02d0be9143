#pragma once
// Rules of the GIF export that need neither a decoder nor an encoder: the picture size, which
// decoded frames of the time range (job_time_range) become pictures and how long each is shown,
// the progress figure, and the colour reduction of one picture. Pure functions and small value types: any thread.
//
// Times are signed 64-bit counts of 100-ns units, as the video source gives them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "editor_engine/editor_rules.hpp"

namespace tavrino::editor {

// A picture is taken once at least this much source time has passed since the last one taken
// (one twelfth of a second).
inline constexpr std::int64_t k_gif_frame_step = 833'333;
// The shortest delay written: players stretch 0 and 1 hundredths to a tenth of a second.
inline constexpr std::uint16_t k_gif_min_delay_cs = 2;
// Colour reduction: NeuQuant's sampling factor, used only for pictures of more than 256 colours.
inline constexpr int k_gif_sampling_factor = 12;

struct GifSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const GifSize&) const = default;
};

// Width: the video's width clamped to 160..720. Height: width x H / W rounded to nearest (halves
// away from zero), raised to at least 120; saturates at 2^32 - 1 (the writer refuses what a GIF
// cannot hold). A zero width counts as 1.
GifSize gif_size(std::uint32_t video_width, std::uint32_t video_height);

// Decides, frame by frame in decoding order, which decoded frames become pictures.
//   classify(t): stop when t is later than the end time; skip when t is earlier than the next
//   wanted time (at first the start time); otherwise take.
//   taken(t): the frame at t was written; the next wanted time becomes t + one step. A frame the
//   job drops after classify (too few bytes) is simply not reported, so it moves nothing.
class GifFramePicker {
 public:
  enum class Verdict { take, skip, stop };

  explicit GifFramePicker(const JobTimeRange& range) : range_(range), next_wanted_(range.start) {}

  Verdict classify(std::int64_t timestamp) const;
  void taken(std::int64_t timestamp);
  std::int64_t next_wanted() const { return next_wanted_; }

  // (t - start) / span x 95, clamped to 0..95 and truncated.
  int progress(std::int64_t timestamp) const;

 private:
  JobTimeRange range_;
  std::int64_t next_wanted_;
};

// How long each picture is shown, in hundredths of a second, so that the GIF plays at the
// source's speed: a picture stands for the source time from its own frame to the next picture's
// (the first one from the range's start), the last one up to the end of what it covers. Rounded on
// the running total from the start, so rounding never accumulates; each delay at least
// k_gif_min_delay_cs and at most 65535 (what may be lost to those limits is made up later).
class GifDelays {
 public:
  explicit GifDelays(std::int64_t start) : start_(start) {}
  // The delay of the picture shown until source time `until`.
  std::uint16_t until(std::int64_t until);

 private:
  std::int64_t start_;
  std::int64_t shown_cs_ = 0;
};

// BGRA rows to RGBA in place: red and blue swapped, alpha set to 255. Only whole pixels of the
// given bytes are touched.
void bgra_to_opaque_rgba(std::span<std::uint8_t> pixels);

// One picture in indexed colour, as a GIF image holds it.
struct IndexedPicture {
  std::vector<std::uint8_t> palette;  // RGB triples, at most 256 of them
  std::vector<std::uint8_t> indices;  // one palette index per pixel
  bool quantised = false;             // the palette came from NeuQuant
  std::size_t colour_count() const { return palette.size() / 3; }
};

// Reduces `pixel_count` RGBA pixels (at least pixel_count x 4 bytes) to indexed colour: the
// distinct RGBA colours form the palette, in order of first appearance, while there are at most
// 256; as soon as a 257th is met, the whole picture is quantised with NeuQuant (256 colours,
// sampling factor 12) and every pixel takes its nearest palette entry. `out`'s buffers are
// reused from call to call.
void reduce_colours(std::span<const std::uint8_t> rgba, std::size_t pixel_count, IndexedPicture& out);

}  // namespace tavrino::editor
