#pragma once
// Where the cursor comes to rest: the automatic zoom's focus points on desktops that keep clicks
// from us (Wayland). A person pointing at something moves the cursor there and holds it still
// for a moment; a cursor that only slows down, or that was never moved, is no such moment.
//
// The samples are the sidecar's: stored only when the position changed, so the cursor stands at
// a sample's position until the next sample's time. Pure; callable from any thread.
#include <span>
#include <vector>

#include "recorder/event_log.hpp"

namespace tavrino::editor {

using recorder::CursorSample;

// Small hand and touchpad corrections while holding still stay inside this radius; crossing a
// button or a word is more than this.
inline constexpr double k_dwell_radius_px = 24;
// Long enough that a pass over something (or turning round) is no rest, short enough for a
// quick "this one here" (the zoom itself then holds for 1.65 s).
inline constexpr double k_dwell_min_rest_ms = 600;
// The move that comes before: a deliberate trip to somewhere, several radii long...
inline constexpr double k_dwell_min_travel_px = 120;
// ...travelled within the second before the rest (a cursor left alone, then nudged, is not
// pointing anew).
inline constexpr double k_dwell_move_window_ms = 1000;

// One moment per rest, in time order. A rest starts at sample i when every later sample up to
// the rest's end lies within k_dwell_radius_px of sample i's position, the rest lasts at least
// k_dwell_min_rest_ms (until the first sample outside the radius, or `end_ms` after the last
// sample), and the cursor travelled at least k_dwell_min_travel_px (the path length of the
// steps to the samples from t_i - k_dwell_move_window_ms, exclusive, to t_i, inclusive). The
// moment has sample i's time and the position the cursor held over the rest, averaged over the
// time it stood at each sample. The next rest is looked for after this one ends. `samples` come
// in time order, as stored; an end before the last sample counts as that sample's time.
std::vector<CursorSample> find_cursor_rests(std::span<const CursorSample> samples, double end_ms);

}  // namespace tavrino::editor
