#pragma once
// Looks at media files through the ffprobe and ffmpeg commands, so tests check what a player
// would see rather than what the writer believes it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrino::test {

// A command's result, or why there is none: the command line, how it ended and what it wrote on
// standard error. EXPECT_TRUE / ASSERT_TRUE on it print that reason.
template <class T>
struct CommandResult : std::expected<T, std::string> {
  using std::expected<T, std::string>::expected;
  operator ::testing::AssertionResult() const {
    if (this->has_value()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << this->error();
  }
};

// Standard output of a command (looked up on PATH) that exited with status 0.
CommandResult<std::string> run_output(const std::vector<std::string>& argv);

// Makes a fixture: `ffmpeg -nostdin -v error -y {args} {out}`.
CommandResult<std::string> ffmpeg_make(const std::vector<std::string>& args, const std::filesystem::path& out);

// `ffprobe -of json -show_streams -show_format -count_frames`.
CommandResult<nlohmann::json> probe_media(const std::filesystem::path& file);

// The first stream of `type` ("video", "audio") in a probe result, or null.
nlohmann::json find_stream(const nlohmann::json& probe, const std::string& type);

// Video frame `index` (from 0) as raw bytes in `pix_fmt` (e.g. "nv12", "gray").
CommandResult<std::string> decode_video_frame(const std::filesystem::path& file, int index,
                                              const std::string& pix_fmt = "nv12");

// The whole audio track as interleaved signed 16-bit samples at 48 kHz with `channels` channels.
CommandResult<std::vector<std::int16_t>> decode_audio(const std::filesystem::path& file, int channels = 2);

}  // namespace tavrino::test
