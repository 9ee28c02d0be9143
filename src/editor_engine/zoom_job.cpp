// The automatic zoom render: every frame, click rings painted in when asked, cropped around the
// smoothed focus while a click window zooms and scaled back to the full size, into a new MP4.
// Where the sidecar says clicks are unknown, the cursor's rests zoom as clicks do, without rings.
#include "editor_engine/job_steps.hpp"
#include "editor_engine/probe.hpp"
#include "editor_engine/resize.hpp"
#include "editor_engine/zoom_rules.hpp"

namespace tavrino::editor {

JobOutcome run_auto_zoom(const JobContext& job) {
  auto text = read_text_file(sidecar_path_for(job.request.source));
  if (!text) return job_failed("Read events failed: " + text.error());
  auto events = parse_sidecar_events(*text);
  if (!events) return job_failed("Parse events failed: " + events.error());
  auto info = probe_video(job.request.source);
  if (!info) return job_failed(info.error());
  const std::uint32_t w = info->width, h = info->height;
  MappedEvents mapped = map_events_to_video(*events, w, h);
  std::vector<ClickEvent> focus = zoom_focus_points(mapped);
  std::vector<ClickWindow> windows = build_click_windows(focus);
  auto source = open_video_source(job.request.source);
  if (!source) return job_failed(source.error());

  const std::vector<ClickEvent> clicks = std::move(mapped.clicks);
  ZoomPlanner planner(w, h, job.request.zoom_scale, std::move(focus), std::move(mapped.cursor_samples),
                      std::move(windows));
  BgraResizer resizer;
  std::vector<std::uint8_t> zoomed(std::size_t{w} * h * 4);
  const double total_ms = render_total_ms(info->duration);
  const bool rings = job.request.draw_clicks;

  Mp4Pass pass;
  pass.frame_progress = [total_ms](const Sample& s) { return frame_progress(static_cast<double>(s.time) / 10'000, total_ms); };
  // The camera moves once per frame, whether or not the frame is zoomed; a frame with neither
  // zoom nor ring is encoded as decoded.
  FramePlan plan;
  bool ring = false;
  pass.as_decoded = [&](const Sample& s) {
    const double t_ms = static_cast<double>(s.time) / 10'000;
    plan = planner.next_frame(t_ms);
    ring = rings && ring_click_index(clicks, t_ms).has_value();
    return !plan.zoomed && !ring;
  };
  pass.frame = [&](std::vector<std::uint8_t>& bgra,
                   const Sample& s) -> std::expected<std::span<const std::uint8_t>, std::string> {
    // Painted before the crop, so the rings are magnified with the picture.
    if (ring) paint_click_rings(bgra, w, h, clicks, static_cast<double>(s.time) / 10'000);
    if (!plan.zoomed) return std::span<const std::uint8_t>(bgra);
    if (auto r = resizer.crop_resize(BgraImage{bgra, w, h}, plan.crop, BgraTarget{zoomed, w, h}); !r)
      return std::unexpected(r.error().text());
    return std::span<const std::uint8_t>(zoomed);
  };
  return run_mp4_pass(job, *info, **source, pass);
}

}  // namespace tavrino::editor
