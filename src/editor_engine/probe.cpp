/*
 * Both entry points start from the path of the video and find the sidecar through
 * sidecar_path_for. Probing opens the video as a source, copies its properties and reads frames
 * only when no positive duration is declared; the preview reads the sidecar's text and passes it
 * on to be parsed.
 */
#include "editor_engine/probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "editor_engine/video_source.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tavrino::editor {

std::expected<VideoInfo, std::string> probe_video(const std::filesystem::path& path) {
  auto source = open_video_source(path);
  if (!source) return std::unexpected(source.error());
  VideoSource& src = **source;
  VideoInfo info;
  info.fps = src.fps();
  info.width = src.width();
  info.height = src.height();
  info.has_audio = src.has_audio();
  // Times are in 100-ns units, so 25,000,000 becomes 2.5 seconds; a declared 0 counts as no
  // length.
  if (auto d = src.container_duration(); d && *d > 0) {
    info.duration = static_cast<double>(*d) / static_cast<double>(k_units_per_second);
  } else {
    // No declared length: count the frames. A failed read ends the count, as the end would.
    std::uint64_t count = 0;
    std::int64_t last_time = 0;
    for (;;) {
      auto sample = src.read_video();
      if (!sample || !*sample) break;
      ++count;
      // This is where the last frame starts, not where it ends.
      last_time = (*sample)->time;
    }
    info.duration = counted_duration(count, last_time, info.fps);
  }
  // With an error code the check does not throw: a sidecar that cannot be examined counts as
  // absent and the probe still succeeds.
  std::error_code ec;
  info.has_events = std::filesystem::is_regular_file(sidecar_path_for(path), ec);
  return info;
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(util::errno_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    // A read may return fewer bytes than asked, so only 0 means the end.
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal came before any data was read; trying again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(util::errno_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<PreviewEvents> load_preview_events(const std::filesystem::path& video, std::uint32_t width,
                                                 std::uint32_t height) {
  // Only a regular file: a pipe or a device under that name would block or never end.
  const std::filesystem::path sidecar = sidecar_path_for(video);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sidecar, ec)) return std::nullopt;
  auto text = read_text_file(sidecar);
  if (!text) return std::nullopt;
  return build_preview_events(*text, width, height);
}

}  // namespace tavrino::editor
