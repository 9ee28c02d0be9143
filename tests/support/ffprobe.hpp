#pragma once
// Looks at media files through the ffprobe and ffmpeg commands, so tests check what a player
// would see rather than what the writer believes it wrote.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrino::test {

// Standard output of a command (looked up on PATH) that exited with status 0; standard error is
// dropped.
std::optional<std::string> run_output(const std::vector<std::string>& argv);

// Makes a fixture: `ffmpeg -nostdin -v error -y {args} {out}`; true when it exited with 0.
bool ffmpeg_make(const std::vector<std::string>& args, const std::filesystem::path& out);

// `ffprobe -of json -show_streams -show_format -count_frames`.
std::optional<nlohmann::json> probe_media(const std::filesystem::path& file);

// The first stream of `type` ("video", "audio") in a probe result, or null.
nlohmann::json find_stream(const nlohmann::json& probe, const std::string& type);

// Video frame `index` (from 0) as raw bytes in `pix_fmt` (e.g. "nv12", "gray").
std::optional<std::string> decode_video_frame(const std::filesystem::path& file, int index,
                                              const std::string& pix_fmt = "nv12");

// The whole audio track as interleaved signed 16-bit samples at 48 kHz with `channels` channels.
std::optional<std::vector<std::int16_t>> decode_audio(const std::filesystem::path& file, int channels = 2);

}  // namespace tavrino::test
