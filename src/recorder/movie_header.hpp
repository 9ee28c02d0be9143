#pragma once
// The movie header ('mvhd') of an MP4 file, written in place. A fragmented file's header is
// written before its first sample and declares no length; players that stream the file read the
// length from there, so once the file is complete its length is put in.
//
// Pure file work, any thread; the file must not be open for writing elsewhere.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tavrino::recorder {

// Where the header's time scale and duration lie within the file's first bytes.
struct MovieHeaderField {
  std::size_t timescale_at = 0;  // 32-bit big-endian
  std::size_t duration_at = 0;
  bool wide = false;             // version 1: a 64-bit duration
};

// Finds 'moov' among the top-level boxes of `head` (the file's first bytes) and its 'mvhd';
// nothing when either is missing or cut off.
std::expected<MovieHeaderField, std::string> find_movie_header(std::span<const std::uint8_t> head);

// Sets the movie duration to `seconds` (in the header's own time scale, rounded) when it reads 0;
// a header that declares a length already is left alone.
std::expected<void, std::string> declare_movie_duration(const std::filesystem::path& file, double seconds);

}  // namespace tavrino::recorder
