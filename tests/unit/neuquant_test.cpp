// NeuQuant: the palette it learns stays close to the picture, and index_of finds the nearest
// entry in its whole palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "editor_engine/neuquant.hpp"

namespace tavrino::editor {
namespace {

struct Picture {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  void set(std::size_t x, std::size_t y, int r, int g, int b) {
    auto* p = &rgba[(y * width + x) * 4];
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    p[3] = 255;
  }
  std::size_t pixels() const { return width * height; }
};

Picture blank(std::size_t w, std::size_t h) { return {w, h, std::vector<std::uint8_t>(w * h * 4, 255)}; }

// A desktop at GIF size: a diagonal gradient wallpaper, two flat windows, a title bar and noisy
// anti-aliased "text".
Picture desktop() {
  Picture p = blank(720, 405);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x) {
      int r = static_cast<int>(x * 255 / 719), g = static_cast<int>(y * 255 / 404), b = 160;
      if (x > 60 && x < 400 && y > 40 && y < 300) {
        r = g = b = 246;  // a white window
        if (y < 64) r = 45, g = 84, b = 160;  // its title bar
        else if ((x / 3 + y / 5) % 7 == 0) r = g = b = 40 + noise(rng) * 5;  // its text
      } else if (x > 430 && x < 700 && y > 120 && y < 380) {
        r = 30 + noise(rng), g = 30 + noise(rng), b = 34 + noise(rng);  // a dark terminal
      }
      p.set(x, y, r, g, b);
    }
  return p;
}

int distance(const NeuQuant& nq, std::size_t entry, int r, int g, int b) {
  const auto& pal = nq.palette();
  return std::abs(pal[entry * 3] - r) + std::abs(pal[entry * 3 + 1] - g) + std::abs(pal[entry * 3 + 2] - b);
}

// Mean absolute channel error of the picture mapped through the palette.
double mean_error(const NeuQuant& nq, const Picture& p) {
  double sum = 0;
  for (std::size_t i = 0; i < p.pixels(); ++i) {
    const auto* px = &p.rgba[i * 4];
    sum += distance(nq, nq.index_of(px[0], px[1], px[2]), px[0], px[1], px[2]);
  }
  return sum / static_cast<double>(p.pixels() * 3);
}

TEST(NeuQuant, IndexOfIsTheNearestEntry) {
  const Picture p = desktop();
  for (int factor : {12, 30}) {
    SCOPED_TRACE(factor);
    const NeuQuant nq(p.rgba, p.pixels(), factor);
    for (int r = 0; r < 256; r += 15)
      for (int g = 0; g < 256; g += 5)
        for (int b = 0; b < 256; b += 15) {
          int best = 1000;
          for (std::size_t e = 0; e < NeuQuant::k_colours; ++e) best = std::min(best, distance(nq, e, r, g, b));
          const auto got = nq.index_of(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
          ASSERT_EQ(distance(nq, got, r, g, b), best) << r << "," << g << "," << b;
        }
  }
}

TEST(NeuQuant, MapGivesIndexOfForEveryPixel) {
  // map answers from a cache and short lists per region of colours; it must agree with index_of
  // everywhere, ties included (a noise picture reaches every region and many equal distances).
  Picture noise = blank(300, 200);
  std::mt19937 rng(9);
  for (std::size_t y = 0; y < noise.height; ++y)
    for (std::size_t x = 0; x < noise.width; ++x)
      noise.set(x, y, static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256));
  struct Case {
    const char* name;
    Picture picture;
  };
  const std::vector<Case> cases{{"desktop", desktop()}, {"noise", noise}};
  for (const auto& c : cases) {
    const NeuQuant nq(c.picture.rgba, c.picture.pixels(), 12);
    std::vector<std::uint8_t> mapped(c.picture.pixels());
    nq.map(c.picture.rgba, c.picture.pixels(), mapped);
    for (std::size_t i = 0; i < c.picture.pixels(); ++i) {
      const auto* px = &c.picture.rgba[i * 4];
      ASSERT_EQ(mapped[i], nq.index_of(px[0], px[1], px[2])) << c.name << " pixel " << i;
    }
  }
}

TEST(NeuQuant, PaletteFollowsThePicture) {
  struct Case {
    const char* name;
    Picture picture;
    int factor;
    double max_mean_error;  // per channel, 0..255
  };
  // Twelve flat colours spread over the cube, each with a little noise: hundreds of distinct
  // colours, but twelve clusters that each need their own entries.
  Picture clusters = blank(480, 270);
  {
    const int centres[12][3] = {{250, 250, 250}, {10, 10, 10},   {200, 30, 30},  {30, 200, 30},
                                {30, 30, 200},   {240, 200, 20}, {20, 200, 220}, {200, 40, 200},
                                {128, 128, 128}, {90, 60, 20},   {250, 150, 180}, {60, 90, 140}};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (std::size_t y = 0; y < clusters.height; ++y)
      for (std::size_t x = 0; x < clusters.width; ++x) {
        const auto& c = centres[(x / 40 + y / 90 * 3) % 12];
        clusters.set(x, y, c[0] + noise(rng), c[1] + noise(rng), c[2] + noise(rng));
      }
  }
  Picture rainbow = blank(160, 120);  // the smallest GIF picture, every pixel a new colour
  for (std::size_t y = 0; y < rainbow.height; ++y)
    for (std::size_t x = 0; x < rainbow.width; ++x)
      rainbow.set(x, y, static_cast<int>(x * 255 / 159), static_cast<int>(y * 255 / 119), static_cast<int>((x + y) % 256));
  Picture tiny = blank(20, 15);  // below the sampling minimum: every pixel is learnt
  for (std::size_t y = 0; y < tiny.height; ++y)
    for (std::size_t x = 0; x < tiny.width; ++x) tiny.set(x, y, static_cast<int>(x * 13), static_cast<int>(y * 17), 99);

  const std::vector<Case> cases{
      {"desktop", desktop(), 12, 2.0},
      {"rainbow, every pixel", rainbow, 1, 6.0},
      {"clusters", clusters, 12, 1.5},
      {"rainbow", rainbow, 12, 7.0},
      {"tiny", tiny, 12, 9.0},
  };
  for (const auto& c : cases) {
    const NeuQuant nq(c.picture.rgba, c.picture.pixels(), c.factor);
    const double err = mean_error(nq, c.picture);
    EXPECT_LT(err, c.max_mean_error) << c.name;
    std::printf("[          ] %s: mean error %.3f\n", c.name, err);
  }
}

TEST(NeuQuant, SamePictureSamePalette) {
  const Picture p = desktop();
  const NeuQuant a(p.rgba, p.pixels(), 12), b(p.rgba, p.pixels(), 12);
  EXPECT_EQ(a.palette(), b.palette());
  // Out-of-range sampling factors are clamped, not trusted.
  Picture small = blank(80, 60);  // a cheap picture for factor 1
  for (std::size_t y = 0; y < small.height; ++y)
    for (std::size_t x = 0; x < small.width; ++x) small.set(x, y, static_cast<int>(x * 3), static_cast<int>(y * 4), 50);
  const NeuQuant two(small.rgba, small.pixels(), 2);
  const NeuQuant low(small.rgba, small.pixels(), 0), one(small.rgba, small.pixels(), 1);
  EXPECT_EQ(low.palette(), one.palette());
  EXPECT_NE(one.palette(), two.palette());  // the factor does change what is learnt
  const NeuQuant high(p.rgba, p.pixels(), 1000), thirty(p.rgba, p.pixels(), 30);
  EXPECT_EQ(high.palette(), thirty.palette());
}

}  // namespace
}  // namespace tavrino::editor
