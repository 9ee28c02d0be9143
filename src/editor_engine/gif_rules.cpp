/*
 * Decides what a GIF export keeps: the picture size, which decoded frames become pictures, how
 * long each is shown, and which palette of at most 256 colours stands for its pixels. The job
 * classifies each frame, reports a converted one through taken, and asks for a picture's delay
 * once its end time is known; GifWriter calls the colour reduction. Picker and delays carry state
 * from call to call, so times go in frame order.
 */
#include "editor_engine/gif_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "editor_engine/neuquant.hpp"

namespace tavrino::editor {
namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Distinct colours of one picture: an open-addressed table four times larger than the palette
// can grow, so probes stay short.
class ColourTable {
 public:
  // The colour's palette index, adding it when new; -1 once a 257th colour would be needed.
  int index_of(std::uint32_t colour) {
    // The product wraps at 32 bits and its top 10 bits pick one of 1024 slots; at most 256 are
    // filled, so the probe loop meets a free one.
    std::size_t slot = (colour * 2654435761u) >> (32 - k_bits);
    while (used_[slot]) {
      if (keys_[slot] == colour) return values_[slot];
      slot = (slot + 1) & (k_slots - 1);
    }
    // Tested after the probe, so a full table still finds the colours it holds.
    if (count_ == 256) return -1;
    used_[slot] = true;
    keys_[slot] = colour;
    values_[slot] = static_cast<std::uint8_t>(count_);
    return count_++;
  }

 private:
  static constexpr int k_bits = 10;
  static constexpr std::size_t k_slots = std::size_t{1} << k_bits;
  std::array<std::uint32_t, k_slots> keys_{};
  std::array<std::uint8_t, k_slots> values_{};
  std::array<bool, k_slots> used_{};
  int count_ = 0;
};

}  // namespace

GifSize gif_size(std::uint32_t video_width, std::uint32_t video_height) {
  const std::uint32_t w = std::clamp<std::uint32_t>(video_width, 160, 720);
  // 1920 x 1080 gives 720 x 405; 100 x 50 gives 160 x 80, raised to 120.
  const double h = std::round(static_cast<double>(w) * video_height / std::max<std::uint32_t>(video_width, 1));
  const double limit = std::numeric_limits<std::uint32_t>::max();
  return {w, std::max<std::uint32_t>(h >= limit ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(h), 120)};
}

GifFramePicker::Verdict GifFramePicker::classify(std::int64_t timestamp) const {
  if (timestamp > range_.end) return Verdict::stop;
  if (timestamp < next_wanted_) return Verdict::skip;
  return Verdict::take;
}

// Counted from the frame taken, not from a fixed grid: with frames 333,333 units apart, 0 is
// taken, then 999,999, the first at or past 833,333.
void GifFramePicker::taken(std::int64_t timestamp) { next_wanted_ = saturating_add(timestamp, k_gif_frame_step); }

std::uint16_t GifDelays::until(std::int64_t until) {
  const double elapsed_cs = std::round((static_cast<double>(until) - static_cast<double>(start_)) / 100'000.0);
  const double wanted = elapsed_cs - static_cast<double>(shown_cs_);
  const auto delay = static_cast<std::uint16_t>(std::clamp(wanted, double{k_gif_min_delay_cs}, 65535.0));
  // Adding the clamped delay carries rounding and clamping forward: ends at 833,333, 1,666,666 and
  // 2,499,999 from start 0 give 8, 9 and 8.
  shown_cs_ += delay;
  return delay;
}

int GifFramePicker::progress(std::int64_t timestamp) const { return range_progress(timestamp, range_, 95); }

void bgra_to_opaque_rgba(std::span<std::uint8_t> pixels) {
  const std::size_t n = pixels.size() / 4;
  std::uint8_t* p = pixels.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    std::swap(p[0], p[2]);
    p[3] = 255;
  }
}

void reduce_colours(std::span<const std::uint8_t> rgba, std::size_t pixel_count, IndexedPicture& out) {
  pixel_count = std::min(pixel_count, rgba.size() / 4);
  out.indices.resize(pixel_count);
  out.palette.clear();
  out.quantised = false;

  // Runs of one colour are the rule on screen recordings, so the last colour is remembered.
  ColourTable table;
  const std::uint8_t* p = rgba.data();
  std::uint32_t last_colour = 0;
  int last_index = -1;
  bool exact = true;
  for (std::size_t i = 0; i < pixel_count; ++i, p += 4) {
    // Alpha is part of the key, so colours differing in alpha alone take separate entries.
    const std::uint32_t colour = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    if (last_index < 0 || colour != last_colour) {
      const std::size_t before = out.palette.size() / 3;
      last_index = table.index_of(colour);
      if (last_index < 0) {
        exact = false;
        break;
      }
      // An index equal to the old palette size means the table just added the colour, so both stay
      // in step.
      if (static_cast<std::size_t>(last_index) == before) out.palette.insert(out.palette.end(), {p[0], p[1], p[2]});
      last_colour = colour;
    }
    out.indices[i] = static_cast<std::uint8_t>(last_index);
  }
  if (exact) return;

  // The partial palette is replaced and all pixels are mapped again, since the loop stopped
  // midway.
  const NeuQuant nq(rgba, pixel_count, k_gif_sampling_factor);
  out.palette.assign(nq.palette().begin(), nq.palette().end());
  out.quantised = true;
  nq.map(rgba, pixel_count, out.indices);
}

}  // namespace tavrino::editor
