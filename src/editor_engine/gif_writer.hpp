#pragma once
// Animated GIF file writer (giflib does the LZW coding and the block structure).
//
// The file: "GIF89a"; a logical screen of the picture size with a global colour table of two
// black entries (flags 0x80), background 0, aspect 0; a NETSCAPE2.0 application extension with
// loop count 0 (repeat for ever); then per picture a graphic control extension (disposal 1,
// leave in place; no transparent colour; the given delay) and an image at (0, 0) of the full
// size with its own local colour table; finally the trailer 0x3B. Bytes leave through one
// 8192-byte buffer.
//
// Threads: one writer belongs to one thread at a time (the export job's). Ownership: the writer
// owns the file descriptor, the giflib handle and its reusable picture buffers; it can be moved.
// Errors: texts as values. File system errors are the system's text (strerror and errno);
// encoder errors are giflib's text. After a failed write every later call repeats that error (a
// picture refused for its size writes nothing and is not such a failure). A writer
// destroyed without finish() hands the buffered bytes to the file (what was written so far stays
// on disk) but adds no trailer.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tavrino::editor {

class GifWriter {
 public:
  // Creates the file's folder with any missing parents, creates or truncates the file and
  // writes the header, the screen descriptor and the looping extension. Sizes a GIF cannot hold
  // (0 or above 65535) are refused.
  static std::expected<GifWriter, std::string> create(const std::string& path, std::uint32_t width,
                                                      std::uint32_t height);

  GifWriter(GifWriter&&) noexcept;
  GifWriter& operator=(GifWriter&&) noexcept;
  ~GifWriter();

  // One picture of width x height RGBA pixels, reduced to at most 256 colours (exact palette
  // or NeuQuant, see reduce_colours) and shown for `delay_cs` hundredths of a second. A buffer
  // shorter than the picture: "frame.buffer is too small for its width/height".
  std::expected<void, std::string> write_frame(std::span<const std::uint8_t> rgba, std::uint16_t delay_cs);

  // Writes the trailer, empties the buffer and closes the file. An error here means the file's
  // last bytes may be missing.
  std::expected<void, std::string> finish();

  // Pictures written so far, and how many of them needed NeuQuant.
  std::uint32_t frames_written() const;
  std::uint32_t frames_quantised() const;

 private:
  struct State;
  explicit GifWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavrino::editor
