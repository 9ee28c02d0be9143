/*
 * Writes a looping GIF through giflib, which hands its bytes to a callback that gathers them in an
 * 8 KB buffer before they reach the file. Creating the writer puts out the header and the loop
 * extension, each frame adds a delay, its own palette and its rows, and finish adds the trailer,
 * empties the buffer and closes the file. A giflib or write failure is kept in the shared state,
 * and later calls return it.
 */
#include "editor_engine/gif_writer.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "editor_engine/gif_rules.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tavrino::editor {

// giflib holds a raw pointer to this object for the callback, so it lives on the heap and keeps
// its address when the GifWriter is moved.
struct GifWriter::State {
  util::UniqueFd fd;
  std::array<std::uint8_t, 8192> buffer{};
  std::size_t used = 0;
  int write_errno = 0;   // the first failed write; nothing reaches the file after it
  bool discard = false;  // bytes giflib still writes while being freed are dropped
  GifFileType* gif = nullptr;
  std::uint32_t width = 0, height = 0;
  IndexedPicture picture;
  std::vector<GifColorType> colours;
  std::uint32_t frames = 0, quantised = 0;
  std::string error;  // set once a call failed; later calls repeat it

  // Reached with an open handle when finish was not called or stopped early. Buffered bytes are
  // written first, then discard makes the sink swallow the trailer giflib emits on closing, so an
  // abandoned file does not end like a complete one.
  ~State() {
    if (gif) {
      flush();
      discard = true;
      int ignored = 0;
      EGifCloseFile(gif, &ignored);
    }
  }

  // Repeats after a short write: if 5000 of 8192 bytes are taken, the next call starts at offset
  // 5000. An interrupted call is retried; another error is remembered and the rest of the buffer
  // dropped.
  bool flush() {
    std::size_t done = 0;
    while (write_errno == 0 && done < used) {
      const ssize_t n = ::write(fd.get(), buffer.data() + done, used - done);
      if (n < 0) {
        if (errno != EINTR) write_errno = errno;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    used = 0;
    return write_errno == 0;
  }

  // giflib treats a count other than len as a failed write, so 0 reports an error. With 8000 bytes
  // buffered and 255 arriving, 192 fill the buffer, it is flushed, and 63 start the next one. A
  // disk error can therefore surface in a later call than the one that produced the bytes.
  static int sink(GifFileType* g, const GifByteType* data, int len) {
    auto* s = static_cast<State*>(g->UserData);
    if (s->discard) return len;
    if (s->write_errno != 0 || len < 0) return 0;
    std::size_t left = static_cast<std::size_t>(len);
    while (left > 0) {
      if (s->used == s->buffer.size() && !s->flush()) return 0;
      const std::size_t n = std::min(left, s->buffer.size() - s->used);
      std::memcpy(s->buffer.data() + s->used, data, n);
      s->used += n;
      data += n;
      left -= n;
    }
    return len;
  }

  // The text for a giflib call that returned GIF_ERROR: a failed write is the system's error.
  std::string fail(int gif_error) {
    if (write_errno != 0) {
      error = util::errno_text(write_errno);
    } else {
      const char* text = GifErrorString(gif_error);
      error = text ? text : "GIF encoder error " + std::to_string(gif_error);
    }
    return error;
  }
};

GifWriter::GifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
// Defaulted here, where State is a complete type, as unique_ptr needs to delete it.
GifWriter::~GifWriter() = default;

std::expected<GifWriter, std::string> GifWriter::create(const std::string& path, std::uint32_t width,
                                                        std::uint32_t height) {
  // GIF stores each side in 16 bits; checking first means a refused size touches nothing on disk.
  if (width == 0 || height == 0 || width > 65535 || height > 65535)
    return std::unexpected("A GIF cannot hold a picture of " + std::to_string(width) + " x " + std::to_string(height));

  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(util::errno_text(ec.value()));
  }
  auto state = std::make_unique<State>();
  state->fd = util::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!state->fd) return std::unexpected(util::errno_text(errno));
  state->width = width;
  state->height = height;

  int err = 0;
  state->gif = EGifOpen(state.get(), &State::sink, &err);
  if (!state->gif) return std::unexpected(state->fail(err));
  // Must come before the screen descriptor, which writes the signature: the loop and delay
  // extensions belong to GIF89a.
  EGifSetGifVersion(state->gif, true);

  // The global table is only there because some readers want one: two black entries.
  std::array<GifColorType, 2> black{};
  ColorMapObject global{2, 1, false, black.data()};
  if (EGifPutScreenDesc(state->gif, static_cast<int>(width), static_cast<int>(height), 1, 0, &global) == GIF_ERROR)
    return std::unexpected(state->fail(state->gif->Error));

  static constexpr char k_app[] = "NETSCAPE2.0";
  static constexpr std::uint8_t k_loop_forever[] = {1, 0, 0};  // sub-block 1, loop count 0
  // The length 11 leaves out the string's terminating zero.
  if (EGifPutExtensionLeader(state->gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(state->gif, 11, k_app) == GIF_ERROR ||
      EGifPutExtensionBlock(state->gif, 3, k_loop_forever) == GIF_ERROR ||
      EGifPutExtensionTrailer(state->gif) == GIF_ERROR)
    return std::unexpected(state->fail(state->gif->Error));
  return GifWriter(std::move(state));
}

std::expected<void, std::string> GifWriter::write_frame(std::span<const std::uint8_t> rgba, std::uint16_t delay_cs) {
  State& s = *state_;
  if (!s.error.empty()) return std::unexpected(s.error);
  if (!s.gif) return std::unexpected(std::string("GIF writer already finished"));
  const std::size_t pixels = std::size_t{s.width} * s.height;
  if (rgba.size() / 4 < pixels) return std::unexpected(std::string("frame.buffer is too small for its width/height"));

  reduce_colours(rgba, pixels, s.picture);
  const std::size_t count = s.picture.colour_count();
  // Colour tables hold a power of two of entries: 5 colours need 3 bits, so 8 entries, the last 3
  // staying black.
  const int bits = GifBitSize(static_cast<int>(count));
  const int table_size = 1 << bits;
  s.colours.assign(static_cast<std::size_t>(table_size), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < count; ++i)
    s.colours[i] = GifColorType{s.picture.palette[i * 3], s.picture.palette[i * 3 + 1], s.picture.palette[i * 3 + 2]};
  ColorMapObject local{table_size, bits, false, s.colours.data()};

  // Disposal 1 (leave in place), no user input, no transparent colour.
  const std::uint8_t control[4] = {0x04, static_cast<std::uint8_t>(delay_cs & 0xFF), static_cast<std::uint8_t>(delay_cs >> 8), 0};
  // The control block applies to the image that follows it, so it has to go first.
  if (EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR ||
      EGifPutImageDesc(s.gif, 0, 0, static_cast<int>(s.width), static_cast<int>(s.height), false, &local) == GIF_ERROR)
    return std::unexpected(s.fail(s.gif->Error));
  for (std::uint32_t y = 0; y < s.height; ++y) {
    if (EGifPutLine(s.gif, s.picture.indices.data() + std::size_t{y} * s.width, static_cast<int>(s.width)) == GIF_ERROR)
      return std::unexpected(s.fail(s.gif->Error));
  }
  // Counted once giflib has accepted all rows, though some bytes may still be in the buffer.
  ++s.frames;
  if (s.picture.quantised) ++s.quantised;
  return {};
}

std::expected<void, std::string> GifWriter::finish() {
  State& s = *state_;
  if (!s.error.empty()) return std::unexpected(s.error);
  if (!s.gif) return std::unexpected(std::string("GIF writer already finished"));
  int err = 0;
  const int rc = EGifCloseFile(s.gif, &err);  // writes the trailer, frees the handle either way
  // Keeps the destructor from closing the freed handle again and makes later calls report a
  // finished writer.
  s.gif = nullptr;
  if (rc == GIF_ERROR || s.write_errno != 0) return std::unexpected(s.fail(err));
  // Must follow the giflib close, because the trailer has only reached the buffer by then.
  if (!s.flush()) return std::unexpected(s.fail(err));
  // Closing can report a write error the system had put off, so its result counts too.
  if (s.fd.close() != 0) {
    s.error = util::errno_text(errno);
    return std::unexpected(s.error);
  }
  return {};
}

std::uint32_t GifWriter::frames_written() const { return state_->frames; }
std::uint32_t GifWriter::frames_quantised() const { return state_->quantised; }

}  // namespace tavrino::editor
