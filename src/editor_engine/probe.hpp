#pragma once
// What the editor learns about a recording before it opens: frame size, rate, duration, sound,
// and whether an input-event sidecar lies beside it; and the click preview built from that
// sidecar. Both run on a worker thread (they read the whole file in the worst case); the
// results are plain values the caller moves back to the main thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "editor_engine/editor_rules.hpp"

namespace tavrino::editor {

// Errors are those of open_video_source. The duration is the container's; when it declares
// none, every video frame is read (decoded, not converted) and the duration counted from them.
std::expected<VideoInfo, std::string> probe_video(const std::filesystem::path& path);

// The sidecar's clicks (and, when it says clicks are unknown, the cursor's rests) mapped into a
// W × H frame with their zoom windows; nothing when the sidecar cannot be read or parsed, or no
// focus point lies inside the frame.
std::optional<PreviewEvents> load_preview_events(const std::filesystem::path& video, std::uint32_t width,
                                                 std::uint32_t height);

// The whole of a small text file (the sidecar), or the system's error text.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tavrino::editor
