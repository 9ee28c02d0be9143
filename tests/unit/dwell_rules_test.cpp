// Where the cursor comes to rest (the zoom's focus points where clicks are unknown): the travel
// before, the radius and length of the rest, one moment per rest at its start and its position.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "editor_engine/dwell_rules.hpp"

namespace tavrino::editor {
namespace {

constexpr double k_none = -std::numeric_limits<double>::infinity();

// A cursor path as the sidecar stores it: a sample where the position changed.
struct Path {
  std::vector<CursorSample> s;
  Path& at(double t, double x, double y) {
    s.push_back({t, x, y});
    return *this;
  }
  // From the last position to (x, y) in `steps` equal steps, one per 33 ms sampling tick.
  Path& move(double x, double y, int steps) {
    const CursorSample from = s.back();
    for (int i = 1; i <= steps; ++i)
      s.push_back({from.t_ms + 33.0 * i, from.x + (x - from.x) * i / steps, from.y + (y - from.y) * i / steps});
    return *this;
  }
};

// 300 px to the right in ten 30 px steps, arriving at t = 330 at (400, 100).
Path arrive() { return std::move(Path{}.at(0, 100, 100).move(400, 100, 10)); }

TEST(CursorRests, Table) {
  struct Case {
    const char* what;
    std::vector<CursorSample> samples;
    double end_ms;
    std::vector<CursorSample> rests;
  };
  const Case cases[] = {
      {"no samples", {}, 5000, {}},
      {"never moved", Path{}.at(0, 500, 500).s, 5000, {}},
      {"moved, then held to the end", arrive().s, 3000, {{330, 400, 100}}},
      {"held exactly the least rest", arrive().s, 930, {{330, 400, 100}}},
      {"held just short of it", arrive().s, 929.9, {}},
      // Without the recording's end the last sample ends the path: a rest there has no length.
      {"no end given", arrive().s, k_none, {}},
      {"an end before the last sample counts as that sample", arrive().s, 100, {}},
      {"held, left, held again: two rests", arrive().at(1500, 700, 400).s, 3000, {{330, 400, 100}, {1500, 700, 400}}},
      {"a hold 1 ms short, then left: only the next rest", arrive().at(929, 700, 400).s, 3000, {{929, 700, 400}}},
      // Four 30 px steps: 120 px is enough, 119 is not.
      {"travel of exactly the least", Path{}.at(0, 100, 100).move(220, 100, 4).s, 2000, {{132, 220, 100}}},
      {"travel just short", Path{}.at(0, 100, 100).move(219, 100, 4).s, 2000, {}},
      // The trip ended long before; a 30 px nudge a second later is no new pointing.
      {"a nudge after a rest", arrive().at(1400, 430, 100).s, 3000, {{330, 400, 100}}},
      // Two 60 px steps a second apart: the window reaches back a second, its start excluded.
      {"the window's start is not in it", Path{}.at(0, 100, 100).at(500, 160, 100).at(1500, 220, 100).s, 3000, {}},
      {"just inside the window", Path{}.at(0, 100, 100).at(500, 160, 100).at(1499, 220, 100).s, 3000,
       {{1499, 220, 100}}},
      // Moves inside the radius belong to the rest; its position is where the cursor stood,
      // weighed by how long: 100 ms, 100 ms, 400 ms, 2100 ms.
      {"small moves inside the radius",
       arrive().at(430, 410, 105).at(530, 395, 98).at(930, 405, 110).s, 3030,
       {{330, (400 * 100 + 410 * 100 + 395 * 400 + 405 * 2100) / 2700.0, (100 * 100 + 105 * 100 + 98 * 400 + 110 * 2100) / 2700.0}}},
      // Slowing down: the rest starts at the first sample all later ones stay near.
      {"slowing down", arrive().at(363, 420, 100).at(396, 430, 100).s, 3000,
       {{363, (420 * 33 + 430 * 2604) / 2637.0, 100}}},
      {"a step of exactly the radius stays in the rest", arrive().at(1000, 424, 100).s, 3000,
       {{330, (400 * 670 + 424 * 2000) / 2670.0, 100}}},
  };
  for (const Case& c : cases) {
    const std::vector<CursorSample> got = find_cursor_rests(c.samples, c.end_ms);
    ASSERT_EQ(got.size(), c.rests.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].t_ms, c.rests[i].t_ms) << c.what << " #" << i;
      EXPECT_NEAR(got[i].x, c.rests[i].x, 1e-9) << c.what << " #" << i;
      EXPECT_NEAR(got[i].y, c.rests[i].y, 1e-9) << c.what << " #" << i;
    }
  }
}

TEST(CursorRests, AnHourOfSmallMovesIsOneRest) {
  // A hand that keeps nudging the cursor by 10 px after one trip: one rest, at the trip's end,
  // at the middle of where it stood.
  Path p = arrive();
  for (int i = 1; i <= 100'000; ++i) p.at(330 + 33.0 * i, 400 + (i % 2) * 10.0, 100);
  const auto rests = find_cursor_rests(p.s, 330 + 33.0 * 100'001);
  ASSERT_EQ(rests.size(), 1u);
  EXPECT_DOUBLE_EQ(rests[0].t_ms, 330);
  EXPECT_NEAR(rests[0].x, 405, 1e-3);
  EXPECT_DOUBLE_EQ(rests[0].y, 100);
}

}  // namespace
}  // namespace tavrino::editor
