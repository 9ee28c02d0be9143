#include "editor_engine/neuquant.hpp"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace tavrino::editor {
namespace {

constexpr int netsize = NeuQuant::k_colours;
constexpr int maxnetpos = netsize - 1;

// Four primes near 500: no picture is expected to be a multiple of all four.
constexpr std::size_t prime1 = 499, prime2 = 491, prime3 = 487, prime4 = 503;
constexpr std::size_t min_picture_pixels = prime4;

constexpr int netbiasshift = 4;  // colour values are learnt with 4 extra bits
constexpr int ncycles = 100;

// Frequency and bias: fixed point with 16 fraction bits.
constexpr int intbiasshift = 16;
constexpr int intbias = 1 << intbiasshift;
constexpr int gammashift = 10;
constexpr int betashift = 10;
constexpr int beta = intbias >> betashift;
constexpr int betagamma = intbias << (gammashift - betashift);

// Neighbourhood radius: starts at netsize / 8, biased by 6 bits, falls by 1/30 a cycle.
constexpr int initrad = netsize >> 3;
constexpr int radiusbiasshift = 6;
constexpr int radiusbias = 1 << radiusbiasshift;
constexpr int initradius = initrad * radiusbias;
constexpr int radiusdec = 30;

// Learning rate: starts at 1.0 with 10 fraction bits.
constexpr int alphabiasshift = 10;
constexpr int initalpha = 1 << alphabiasshift;

constexpr int radbiasshift = 8;
constexpr int radbias = 1 << radbiasshift;
constexpr int alpharadbshift = alphabiasshift + radbiasshift;
constexpr int alpharadbias = 1 << alpharadbshift;

int absdiff(int a, int b) { return a > b ? a - b : b - a; }

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, std::size_t pixel_count, int sampling_factor) {
  pixel_count = std::min(pixel_count, rgba.size() / 4);
  for (int i = 0; i < netsize; ++i) {
    const int v = (i << (netbiasshift + 8)) / netsize;
    red_[i] = green_[i] = blue_[i] = v;
    freq_[i] = intbias / netsize;
    bias_[i] = 0;
  }
  if (pixel_count > 0) learn(rgba, pixel_count, std::clamp(sampling_factor, 1, 30));
  // Unbiased to 0..255.
  auto plain = [](int v) { return std::clamp((v + (1 << (netbiasshift - 1))) >> netbiasshift, 0, 255); };
  for (int i = 0; i < netsize; ++i) {
    net_[i] = Neuron{{plain(red_[i]), plain(green_[i]), plain(blue_[i])}, i};
    for (int c = 0; c < 3; ++c) palette_[i * 3 + c] = static_cast<std::uint8_t>(net_[i].c[c]);
  }
  build_index();
}

// Finds the closest neuron (and makes it more likely to win later) and returns the best one
// once each neuron's bias is counted: a neuron that wins often gets a negative bias, so that
// rarely used neurons also get to learn.
//
// Both searches keep the first neuron on a tie. The position rides in the low 8 bits of the
// distance, so that a plain minimum (which vectorises) finds the first of the closest:
// distances are at most 3 x 4080 and a biased one is within 2^19 + 3 x 4080 of zero.
int NeuQuant::contest(int r, int g, int b) {
  int bestd = INT_MAX, bestbiasd = INT_MAX;
  for (int i = 0; i < netsize; ++i) {
    const int dist = absdiff(red_[i], r) + absdiff(green_[i], g) + absdiff(blue_[i], b);
    const int biasdist = dist - (bias_[i] >> (intbiasshift - netbiasshift));
    bestd = std::min(bestd, dist * netsize + i);
    bestbiasd = std::min(bestbiasd, biasdist * netsize + i);
    const int betafreq = freq_[i] >> betashift;
    freq_[i] -= betafreq;
    bias_[i] += betafreq << gammashift;
  }
  const int bestpos = bestd & maxnetpos;
  freq_[bestpos] += beta;
  bias_[bestpos] -= betagamma;
  return bestbiasd & maxnetpos;
}

// Moves neuron i towards the colour by alpha / initalpha. Neurons and colours stay within
// 0..255 << 4 and alpha within 0..initalpha, so the products fit an int.
void NeuQuant::alter_single(int alpha, int i, int r, int g, int b) {
  red_[i] -= alpha * (red_[i] - r) / initalpha;
  green_[i] -= alpha * (green_[i] - g) / initalpha;
  blue_[i] -= alpha * (blue_[i] - b) / initalpha;
}

// Moves the neurons within rad of i towards the colour, less the further away they are
// (radpower_[d] for a neuron d away; at most initalpha x radbias, so the products fit an int).
void NeuQuant::alter_neighbours(int rad, int i, int r, int g, int b) {
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, netsize);
  auto move = [&](std::array<int, netsize>& v, int target) {
    for (int j = i + 1; j < hi; ++j) v[j] -= radpower_[j - i] * (v[j] - target) / alpharadbias;
    for (int k = lo + 1; k < i; ++k) v[k] -= radpower_[i - k] * (v[k] - target) / alpharadbias;
  };
  move(red_, r);
  move(green_, g);
  move(blue_, b);
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, std::size_t pixel_count, int sampling_factor) {
  if (pixel_count < min_picture_pixels) sampling_factor = 1;
  const int alphadec = 30 + (sampling_factor - 1) / 3;
  const std::size_t samplepixels = pixel_count / static_cast<std::size_t>(sampling_factor);
  const std::size_t delta = std::max<std::size_t>(samplepixels / ncycles, 1);
  int alpha = initalpha;
  int radius = initradius;
  int rad = radius >> radiusbiasshift;
  if (rad <= 1) rad = 0;
  auto set_radpower = [&] {
    for (int j = 0; j < rad; ++j) radpower_[j] = alpha * (((rad * rad - j * j) * radbias) / (rad * rad));
  };
  set_radpower();

  std::size_t step = prime4;
  if (pixel_count % prime1 != 0) step = prime1;
  else if (pixel_count % prime2 != 0) step = prime2;
  else if (pixel_count % prime3 != 0) step = prime3;

  std::size_t pos = 0;
  for (std::size_t i = 0; i < samplepixels;) {
    const std::uint8_t* p = rgba.data() + pos * 4;
    const int r = p[0] << netbiasshift, g = p[1] << netbiasshift, b = p[2] << netbiasshift;
    const int j = contest(r, g, b);
    alter_single(alpha, j, r, g, b);
    if (rad > 0) alter_neighbours(rad, j, r, g, b);
    pos = (pos + step) % pixel_count;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alphadec;
      radius -= radius / radiusdec;
      rad = radius >> radiusbiasshift;
      if (rad <= 1) rad = 0;
      set_radpower();
    }
  }
}

// Sorts the neurons by green and notes, for every green value, where the search starts.
void NeuQuant::build_index() {
  int previouscol = 0;
  int startpos = 0;
  for (int i = 0; i < netsize; ++i) {
    int smallpos = i;
    int smallval = net_[i].c[1];
    for (int j = i + 1; j < netsize; ++j) {
      if (net_[j].c[1] < smallval) {
        smallpos = j;
        smallval = net_[j].c[1];
      }
    }
    if (i != smallpos) std::swap(net_[i], net_[smallpos]);
    if (smallval != previouscol) {
      green_index_[previouscol] = (startpos + i) >> 1;
      for (int j = previouscol + 1; j < smallval; ++j) green_index_[j] = i;
      previouscol = smallval;
      startpos = i;
    }
  }
  green_index_[previouscol] = (startpos + maxnetpos) >> 1;
  for (int j = previouscol + 1; j < 256; ++j) green_index_[j] = maxnetpos;
}

// Searches outwards from the neurons of about this green in both directions; a direction ends
// once the green difference alone is no better than the best distance found.
std::uint8_t NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  int bestd = 1000;  // above the largest possible distance, 3 x 255
  int best = 0;
  int i = green_index_[g];
  int j = i - 1;
  auto consider = [&](const Neuron& n, int dist) {
    dist += absdiff(n.c[0], r);
    if (dist < bestd) {
      dist += absdiff(n.c[2], b);
      if (dist < bestd) {
        bestd = dist;
        best = n.index;
      }
    }
  };
  while (i < netsize || j >= 0) {
    if (i < netsize) {
      const Neuron& n = net_[i];
      const int dist = n.c[1] - g;
      if (dist >= bestd) {
        i = netsize;
      } else {
        ++i;
        consider(n, dist < 0 ? -dist : dist);
      }
    }
    if (j >= 0) {
      const Neuron& n = net_[j];
      const int dist = g - n.c[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        consider(n, dist < 0 ? -dist : dist);
      }
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace tavrino::editor

namespace tavrino::editor {

// index_of visits the neurons in green order outwards from green_index_[g], alternately upwards
// (p = start, start + 1, ...) and downwards (start - 1, ...), and keeps the first strictly
// closer one; a direction stops only where nothing closer can follow. So its answer is the
// closest neuron, on a tie the one it visits first: the least distance x 512 + visiting rank.
// The mapping finds the same from a short list per cell of 16 x 16 x 16 colours: the neurons
// whose distance to the cell can be no more than the best distance to its farthest corner.
void NeuQuant::map(std::span<const std::uint8_t> rgba, std::size_t pixel_count, std::span<std::uint8_t> indices) const {
  pixel_count = std::min({pixel_count, rgba.size() / 4, indices.size()});
  constexpr int cell_bits = 4, cell_side = 1 << cell_bits, cells = 1 << (3 * (8 - cell_bits));
  std::vector<std::int32_t> cell_first(cells, -1);
  std::vector<std::uint16_t> cell_count(cells);
  std::vector<std::uint8_t> candidates;
  auto cell_list = [&](int r, int g, int b) {
    const int cell = (r >> cell_bits) << (2 * (8 - cell_bits)) | (g >> cell_bits) << (8 - cell_bits) | (b >> cell_bits);
    if (cell_first[cell] < 0) {
      const int lo[3] = {r & ~(cell_side - 1), g & ~(cell_side - 1), b & ~(cell_side - 1)};
      std::array<int, netsize> near{};
      int bound = INT_MAX;
      for (int p = 0; p < netsize; ++p) {
        int nearest = 0, farthest = 0;
        for (int c = 0; c < 3; ++c) {
          const int v = net_[p].c[c], hi = lo[c] + cell_side - 1;
          nearest += v < lo[c] ? lo[c] - v : v > hi ? v - hi : 0;
          farthest += std::max(v - lo[c], hi - v);
        }
        near[p] = nearest;
        bound = std::min(bound, farthest);
      }
      cell_first[cell] = static_cast<std::int32_t>(candidates.size());
      for (int p = 0; p < netsize; ++p)
        if (near[p] <= bound) candidates.push_back(static_cast<std::uint8_t>(p));
      cell_count[cell] = static_cast<std::uint16_t>(candidates.size() - static_cast<std::size_t>(cell_first[cell]));
    }
    return std::span<const std::uint8_t>(candidates.data() + cell_first[cell], cell_count[cell]);
  };
  auto nearest = [&](int r, int g, int b) {
    const int start = green_index_[g];
    int best = INT_MAX;
    for (const std::uint8_t p : cell_list(r, g, b)) {
      const Neuron& n = net_[p];
      const int rank = p >= start ? 2 * (p - start) : 2 * (start - 1 - p) + 1;
      best = std::min(best, (absdiff(n.c[0], r) + absdiff(n.c[1], g) + absdiff(n.c[2], b)) * 512 + rank);
    }
    const int rank = best & 511;
    const int p = rank % 2 == 0 ? start + rank / 2 : start - 1 - rank / 2;
    return static_cast<std::uint8_t>(net_[p].index);
  };

  // Before the lists, a direct-mapped cache of the colours met: colour | 1 << 24 as the key (0
  // is an empty slot), the index beside it.
  constexpr int bits = 15;
  std::vector<std::uint32_t> keys(std::size_t{1} << bits);
  std::vector<std::uint8_t> values(keys.size());
  const std::uint8_t* p = rgba.data();
  std::uint32_t last = 0;
  std::uint8_t index = 0;
  for (std::size_t i = 0; i < pixel_count; ++i, p += 4) {
    const std::uint32_t key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 1u << 24;
    if (key != last) {
      const std::size_t slot = (key * 2654435761u) >> (32 - bits);
      if (keys[slot] == key) {
        index = values[slot];
      } else {
        index = nearest(p[0], p[1], p[2]);
        keys[slot] = key;
        values[slot] = index;
      }
      last = key;
    }
    indices[i] = index;
  }
}

}  // namespace tavrino::editor
