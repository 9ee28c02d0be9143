#pragma once
// NeuQuant colour quantisation (Anthony Dekker, 1994): a one-dimensional self-organising map of
// 256 neurons learns the colours of a sample of the picture's pixels, taken in a prime stride so
// that the sample covers the whole picture; the neurons become the palette.
//
// The integer form of the published algorithm, with its constants (100 learning cycles, radius
// starting at 32 and shrinking by 1/30 a cycle, learning rate falling by 1/(30 + (f - 1) / 3),
// frequency and bias terms that keep rarely chosen neurons alive). Red, green and blue take
// part; alpha is ignored (the pictures here are opaque). Two guards for very small pictures,
// as later releases of the algorithm have them: fewer than 503 pixels are all sampled (factor
// 1), and a cycle is at least one sample long.
//
// Pure computation: any thread; the object owns its tables (a few kilobytes) and nothing else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrino::editor {

class NeuQuant {
 public:
  static constexpr int k_colours = 256;

  // Learns from `pixel_count` RGBA pixels (at least pixel_count x 4 bytes; at least one pixel).
  // `sampling_factor` 1 (every pixel) to 30 (one in thirty), clamped to that range.
  NeuQuant(std::span<const std::uint8_t> rgba, std::size_t pixel_count, int sampling_factor);

  // 256 RGB triples; entry i is the colour of index i.
  const std::array<std::uint8_t, k_colours * 3>& palette() const { return palette_; }

  // The palette entry nearest to the colour, by the sum of the absolute channel differences
  // (the first one found on a tie).
  std::uint8_t index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

  // index_of for each of `pixel_count` RGBA pixels (at most as many as both spans hold), with the
  // answers remembered per colour: pictures of a screen repeat their colours.
  void map(std::span<const std::uint8_t> rgba, std::size_t pixel_count, std::span<std::uint8_t> indices) const;

 private:
  struct Neuron {
    int c[3];   // red, green, blue: plain 0..255
    int index;  // the palette index, kept when the table is sorted by green
  };

  void learn(std::span<const std::uint8_t> rgba, std::size_t pixel_count, int sampling_factor);
  int contest(int r, int g, int b);
  void alter_single(int alpha, int i, int r, int g, int b);
  void alter_neighbours(int rad, int i, int r, int g, int b);
  void build_index();

  // While learning, one array per channel (biased by 4 bits), so that the loops over all
  // neurons run several neurons per instruction.
  alignas(32) std::array<int, k_colours> red_{}, green_{}, blue_{};
  alignas(32) std::array<int, k_colours> freq_{};
  alignas(32) std::array<int, k_colours> bias_{};
  std::array<int, 32> radpower_{};  // initial radius: k_colours / 8
  std::array<Neuron, k_colours> net_{};  // after learning, sorted by green
  std::array<int, 256> green_index_{};  // first neuron (in green order) to look at for a green
  std::array<std::uint8_t, k_colours * 3> palette_{};
};

}  // namespace tavrino::editor
