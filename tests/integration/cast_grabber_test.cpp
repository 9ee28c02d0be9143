// The screen-cast grabber against real PipeWire streams: a private daemon and session manager,
// video sources of our own (every pixel order, padded rows, cursor metadata, size changes) read
// through the session's default connection, as a cast's remote would be.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "capture/cast_rules.hpp"
#include "capture/screencast.hpp"
#include "support/mutter_cast.hpp"
#include "support/pipewire_producer.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
using capture::AreaTarget;
using capture::CastStream;
using capture::FrameGrabber;
using capture::FrameView;
using Bytes = std::array<std::uint8_t, 4>;
using Pattern = std::function<Bytes(std::int32_t, std::int32_t)>;  // frame order: blue, green, red, fourth

// Every pixel different; `g` tells pictures apart.
Pattern pattern(int g) {
  return [g](std::int32_t x, std::int32_t y) {
    return Bytes{std::uint8_t(x * 5 + g), std::uint8_t(y * 3 + 1), std::uint8_t((x ^ y) + g * 7), std::uint8_t(0x5A + g)};
  };
}

struct Order {
  const char* name;
  std::uint32_t spa_format;
  std::array<int, 4> where;  // memory position of blue, green, red, fourth
};
const Order k_orders[] = {
    {"BGRx", capture::k_spa_bgrx, {0, 1, 2, 3}}, {"BGRA", capture::k_spa_bgra, {0, 1, 2, 3}},
    {"RGBx", capture::k_spa_rgbx, {2, 1, 0, 3}}, {"RGBA", capture::k_spa_rgba, {2, 1, 0, 3}},
    {"xRGB", capture::k_spa_xrgb, {3, 2, 1, 0}}, {"ARGB", capture::k_spa_argb, {3, 2, 1, 0}},
    {"xBGR", capture::k_spa_xbgr, {1, 2, 3, 0}}, {"ABGR", capture::k_spa_abgr, {1, 2, 3, 0}},
};

// The pattern as a source of that order sends it.
VideoProducer::PixelFn in_memory(const Order& order, Pattern p) {
  return [order, p](std::int32_t x, std::int32_t y) {
    const Bytes frame = p(x, y);
    Bytes mem{};
    for (int k = 0; k < 4; ++k) mem[order.where[k]] = frame[k];
    return mem;
  };
}

Bytes at(const FrameView& v, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = v.data + std::size_t(y) * v.stride + std::size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The first frame pixel that differs from `expected`, as text; empty when none does.
std::string mismatch(const FrameView& v, const std::function<Bytes(std::int32_t, std::int32_t)>& expected) {
  for (std::int32_t y = 0; y < std::int32_t(v.height); ++y)
    for (std::int32_t x = 0; x < std::int32_t(v.width); ++x)
      if (const Bytes got = at(v, x, y), want = expected(x, y); got != want) {
        std::ostringstream s;
        s << "pixel " << x << "," << y << std::hex << ": got " << int(got[0]) << " " << int(got[1]) << " "
          << int(got[2]) << " " << int(got[3]) << ", want " << int(want[0]) << " " << int(want[1]) << " "
          << int(want[2]) << " " << int(want[3]);
        return s.str();
      }
  return {};
}

class CastGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pw_.ready()) << pw_.failure(); }

  // A stream of the cast: the producer's node at (x, y) of the desktop.
  static CastStream stream_of(VideoProducer& p, std::int32_t x, std::int32_t y) {
    auto node = p.node_id();
    EXPECT_TRUE(node) << node.error();
    return CastStream{node.value_or(0), x, y, p.width(), p.height(), capture::CastSourceType::monitor};
  }

  static std::unique_ptr<FrameGrabber> open(std::vector<CastStream> streams, const capture::CaptureTarget& target,
                                            bool draw_mouse = false,
                                            std::shared_ptr<capture::CastCursor> cursor = nullptr,
                                            bool cursor_metadata = true) {
    capture::ScreenCast cast;  // no remote: the session's default daemon
    cast.streams = std::move(streams);
    cast.cursor_metadata = cursor_metadata;
    auto g = capture::open_cast_grabber(cast, target, draw_mouse, std::move(cursor));
    EXPECT_TRUE(g) << (g ? "" : g.error());
    if (g) {
      EXPECT_STREQ((*g)->engine(), "pipewire");
    }
    return g ? std::move(*g) : nullptr;
  }

  // Grabs as the recorder does until the frame is as expected (or 10 s pass); the last view.
  static std::optional<FrameView> grab_until(FrameGrabber& g,
                                             const std::function<Bytes(std::int32_t, std::int32_t)>& expected,
                                             std::string* why = nullptr) {
    std::optional<FrameView> last;
    std::string diff = "no frame";
    wait_until(
        [&] {
          auto v = g.grab_view();
          if (!v) {
            diff = v.error();
            return true;
          }
          last = *v;
          diff = mismatch(*v, expected);
          return diff.empty();
        },
        10s);
    if (why) *why = diff;
    return diff.empty() ? last : std::nullopt;
  }

  PipeWireSession pw_;
};

// Opening waits for the first picture (sent here while it waits), so the very first grab holds
// it: a recording never starts black.
TEST_F(CastGrabberTest, EveryPixelOrderArrivesExactly) {
  for (const Order& order : k_orders) {
    SCOPED_TRACE(order.name);
    VideoProducer source(order.spa_format, 96, 64);
    const CastStream stream = stream_of(source, 0, 0);
    auto opening = std::async(std::launch::async, [&] { return open({stream}, AreaTarget{0, 0, 96, 64}); });
    ASSERT_TRUE(source.wait_streaming());
    ASSERT_TRUE(source.send(in_memory(order, pattern(1))));
    auto g = opening.get();
    ASSERT_TRUE(g);
    const auto v = g->grab_view();
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->width, 96u);
    EXPECT_EQ(v->height, 64u);
    EXPECT_TRUE(v->changed);
    EXPECT_EQ(mismatch(*v, pattern(1)), "");
  }
}

// A region of one monitor, and an area across two monitors side by side.
TEST_F(CastGrabberTest, CropsARegionAndComposesTwoStreams) {
  const Order& bgrx = k_orders[0];
  VideoProducer left(bgrx.spa_format, 128, 96), right(capture::k_spa_rgbx, 64, 80);
  const CastStream left_stream = stream_of(left, 0, 0), right_stream = stream_of(right, 128, 0);

  auto region = open({left_stream}, AreaTarget{40, 20, 64, 48});
  auto across = open({left_stream, right_stream}, AreaTarget{100, 10, 64, 80});
  ASSERT_TRUE(region && across);
  ASSERT_TRUE(left.wait_streaming() && right.wait_streaming());
  ASSERT_TRUE(left.send(in_memory(bgrx, pattern(1))));
  ASSERT_TRUE(right.send(in_memory(k_orders[2], pattern(2))));

  std::string why;
  EXPECT_TRUE(grab_until(*region, [](std::int32_t x, std::int32_t y) { return pattern(1)(x + 40, y + 20); }, &why))
      << why;
  // Desktop x below 128 is the left stream's, the rest the right one's; below the right
  // stream's 80 rows nothing covers the frame: black.
  EXPECT_TRUE(grab_until(
      *across,
      [](std::int32_t x, std::int32_t y) {
        const std::int32_t dx = 100 + x, dy = 10 + y;
        if (dx < 128) return dy < 96 ? pattern(1)(dx, dy) : Bytes{0, 0, 0, 0};
        return dy < 80 ? pattern(2)(dx - 128, dy) : Bytes{0, 0, 0, 0};
      },
      &why))
      << why;
}

// `changed` is false exactly when neither the picture nor the painted cursor moved; the cursor
// is painted from its metadata, the pixels under it put back, and its desktop place published.
TEST_F(CastGrabberTest, CursorMetadataPaintedPublishedAndChangedOnlyOnNews) {
  const Order& order = k_orders[3];  // RGBA
  VideoProducer source(order.spa_format, 128, 96);
  auto cursor = std::make_shared<capture::CastCursor>();
  const CastStream stream = stream_of(source, 300, 200);
  auto g = open({stream}, AreaTarget{300, 200, 128, 96}, true, cursor);
  auto plain = open({stream}, AreaTarget{300, 200, 128, 96}, false, cursor);  // draw_mouse off
  ASSERT_TRUE(g && plain);
  ASSERT_TRUE(source.wait_streaming());

  // 6 x 4 premultiplied RGBA: opaque red on the left half, half-transparent green on the right.
  CursorMeta::Bitmap bitmap{6, 4, 2, 1, {}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (std::uint8_t b : x < 3 ? Bytes{0xFF, 0, 0, 0xFF} : Bytes{0, 0x80, 0, 0x80}) bitmap.rgba.push_back(b);
  auto with_cursor = [](std::int32_t cx, std::int32_t cy, Pattern under = pattern(1)) {
    return [cx, cy, under](std::int32_t x, std::int32_t y) {
      Bytes p = under(x, y);
      const std::int32_t bx = x - (cx - 2), by = y - (cy - 1);
      if (bx < 0 || bx >= 6 || by < 0 || by >= 4) return p;
      if (bx < 3) return Bytes{0, 0, 0xFF, p[3]};
      auto keep = [](std::uint8_t c) { return std::uint8_t((c * 127u + 127u) / 255u); };
      return Bytes{keep(p[0]), std::uint8_t(std::min(255u, 0x80u + keep(p[1]))), keep(p[2]), p[3]};
    };
  };

  ASSERT_TRUE(source.send(in_memory(order, pattern(1)), CursorMeta{true, 20, 30, bitmap}));
  std::string why;
  ASSERT_TRUE(grab_until(*g, with_cursor(20, 30), &why)) << why;
  EXPECT_EQ(cursor->get(), (std::pair<std::int32_t, std::int32_t>{320, 230}));
  ASSERT_TRUE(grab_until(*plain, pattern(1), &why)) << why;
  // Nothing new: the same frame, unchanged.
  auto again = g->grab_view();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(mismatch(*again, with_cursor(20, 30)), "");
  EXPECT_FALSE(plain->grab_view()->changed);

  // A move without a picture (and without a new bitmap): the old place is clean, the cursor at
  // the new one, near the frame's corner where its box is cut.
  ASSERT_TRUE(source.send_cursor(CursorMeta{true, 1, 94, std::nullopt}));
  ASSERT_TRUE(grab_until(*g, with_cursor(1, 94), &why)) << why;
  EXPECT_EQ(cursor->get(), (std::pair<std::int32_t, std::int32_t>{301, 294}));
  EXPECT_FALSE(g->grab_view()->changed);
  EXPECT_EQ(mismatch(*plain->grab_view(), pattern(1)), "");

  // A new picture under a still cursor, then the cursor gone.
  ASSERT_TRUE(source.send(in_memory(order, pattern(2)), CursorMeta{true, 1, 94, std::nullopt}));
  ASSERT_TRUE(grab_until(*g, with_cursor(1, 94, pattern(2)), &why)) << why;
  ASSERT_TRUE(source.send_cursor(CursorMeta{false, 0, 0, std::nullopt}));
  ASSERT_TRUE(grab_until(*g, pattern(2), &why)) << why;
  EXPECT_EQ(cursor->get(), std::nullopt);
  EXPECT_FALSE(g->grab_view()->changed);
}

// A stream that shrinks leaves the rest of the frame as it was; one that grows is cut.
TEST_F(CastGrabberTest, SizeChangeMidStream) {
  const Order& order = k_orders[4];  // xRGB
  VideoProducer source(order.spa_format, 128, 96);
  auto g = open({stream_of(source, 0, 0)}, AreaTarget{0, 0, 128, 96});
  ASSERT_TRUE(g);
  ASSERT_TRUE(source.wait_streaming());
  ASSERT_TRUE(source.send(in_memory(order, pattern(1))));
  std::string why;
  ASSERT_TRUE(grab_until(*g, pattern(1), &why)) << why;

  ASSERT_TRUE(source.resize(64, 48));
  ASSERT_TRUE(source.send(in_memory(order, pattern(2))));
  ASSERT_TRUE(grab_until(
      *g, [](std::int32_t x, std::int32_t y) { return x < 64 && y < 48 ? pattern(2)(x, y) : pattern(1)(x, y); }, &why))
      << why;

  ASSERT_TRUE(source.resize(160, 120));
  ASSERT_TRUE(source.send(in_memory(order, pattern(3))));
  const auto v = grab_until(*g, pattern(3), &why);
  ASSERT_TRUE(v) << why;
  EXPECT_EQ(v->width, 128u);
  EXPECT_EQ(v->height, 96u);
}

TEST_F(CastGrabberTest, SourceGoneEndsTheCast) {
  VideoProducer source(capture::k_spa_bgrx, 64, 64);
  auto g = open({stream_of(source, 0, 0)}, AreaTarget{0, 0, 64, 64});
  ASSERT_TRUE(g);
  ASSERT_TRUE(source.wait_streaming());
  ASSERT_TRUE(source.send(in_memory(k_orders[0], pattern(1))));
  std::string why;
  ASSERT_TRUE(grab_until(*g, pattern(1), &why)) << why;

  source.stop();
  std::string error;
  EXPECT_TRUE(wait_until(
      [&] {
        auto v = g->grab_view();
        if (!v) error = v.error();
        return !v;
      },
      10s));
  EXPECT_EQ(error, capture::k_cast_closed);
  auto later = g->grab_view();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), capture::k_cast_closed);
}

TEST_F(CastGrabberTest, OpeningANodeThatIsNotThereFails) {
  capture::ScreenCast cast;
  cast.streams = {CastStream{4000000, 0, 0, 64, 64, capture::CastSourceType::monitor}};
  auto g = capture::open_cast_grabber(cast, AreaTarget{0, 0, 64, 64}, false, nullptr);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().rfind("PipeWire stream failed: ", 0), 0u) << g.error();
}

// Mutter's own drawing is the reference: its cursor metadata (premultiplied RGBA), painted by the
// grabber into a metadata stream, gives the same frame as a stream with the cursor drawn in.
TEST_F(CastGrabberTest, MutterCursorMetadataLooksAsMutterDrawsIt) {
  MutterCast mutter(pw_, 320, 240);
  ASSERT_EQ(mutter.failure(), "");
  const AreaTarget monitor{0, 0, 320, 240};
  auto embedded_node = mutter.record_monitor(1);
  ASSERT_TRUE(embedded_node) << embedded_node.error();
  auto embedded = open({CastStream{*embedded_node, 0, 0, 320, 240, capture::CastSourceType::monitor}}, monitor,
                       false, nullptr, false);
  ASSERT_TRUE(embedded);
  std::vector<Bytes> before, drawn;
  auto copy = [](const FrameView& v, std::vector<Bytes>& out) {
    out.clear();
    for (std::int32_t y = 0; y < std::int32_t(v.height); ++y)
      for (std::int32_t x = 0; x < std::int32_t(v.width); ++x) out.push_back(at(v, x, y));
  };
  auto first = embedded->grab_view();
  ASSERT_TRUE(first);
  copy(*first, before);
  ASSERT_TRUE(mutter.move_pointer(101, 77));
  // Mutter has drawn the cursor once the pixels near the pointer change.
  ASSERT_TRUE(wait_until(
      [&] {
        auto v = embedded->grab_view();
        if (!v) return false;
        copy(*v, drawn);
        for (std::int32_t y = 70; y < 110; ++y)
          for (std::int32_t x = 95; x < 130; ++x)
            if (drawn[std::size_t(y) * 320 + x] != before[std::size_t(y) * 320 + x]) return true;
        return false;
      },
      10s));

  auto metadata_node = mutter.record_monitor(2);
  ASSERT_TRUE(metadata_node) << metadata_node.error();
  auto cursor = std::make_shared<capture::CastCursor>();
  auto painted = open({CastStream{*metadata_node, 0, 0, 320, 240, capture::CastSourceType::monitor}}, monitor, true,
                      cursor, true);
  ASSERT_TRUE(painted);
  std::string diff = "no frame";
  EXPECT_TRUE(wait_until(
      [&] {
        auto v = painted->grab_view();
        if (!v) return false;
        diff.clear();
        for (std::int32_t y = 0; y < 240 && diff.empty(); ++y)
          for (std::int32_t x = 0; x < 320 && diff.empty(); ++x) {
            const Bytes got = at(*v, x, y), want = drawn[std::size_t(y) * 320 + x];
            for (int k = 0; k < 3; ++k)
              if (std::abs(int(got[k]) - int(want[k])) > 2)
                diff = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) +
                       ": " + std::to_string(got[k]) + " against mutter's " + std::to_string(want[k]);
          }
        return diff.empty() && cursor->get() == std::pair<std::int32_t, std::int32_t>{101, 77};
      },
      10s))
      << diff;
}

}  // namespace
}  // namespace tavrino::test
