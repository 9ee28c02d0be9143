// Names of our temporary folders and which leftovers may be removed at start-up.
#include "util/private_temp_rules.hpp"

#include <gtest/gtest.h>

namespace tavrino::util {
namespace {

using Kind = LeftoverOwner::Kind;
using namespace std::chrono_literals;

TEST(PrivateTempNames, TemplatesCarryTheOwner) {
  EXPECT_EQ(private_temp_template(4242, "dl"), "tavrino-4242-dl-XXXXXX");
  EXPECT_EQ(staging_template("vi", 4242), ".vi.new-4242-XXXXXX");
  // What mkdtemp makes of them is known as ours, with its owner.
  EXPECT_EQ(temp_leftover_owner("tavrino-4242-dl-a1B2c3"), (LeftoverOwner{Kind::process, 4242}));
  EXPECT_EQ(staging_leftover_owner(".vi.new-4242-a1B2c3"), (LeftoverOwner{Kind::process, 4242}));
}

TEST(PrivateTempNames, OwnersOfNamesInTheTemporaryFolder) {
  struct Case {
    const char* name;
    LeftoverOwner owner;
  };
  const Case cases[] = {
      {"tavrino-17-update-Zq9xYw", {Kind::process, 17}},
      {"tavrino-17-", {Kind::process, 17}},
      {"tavrino_dl_1767225600123456789", {Kind::unrecorded, 0}},  // older builds: a time stamp
      {"tavrino_unzip_1767225600123456789", {Kind::unrecorded, 0}},
      {"tavrino_new_4242", {Kind::process, 4242}},  // the older updater's names
      {"tavrino_pkg_4242.zip", {Kind::process, 4242}},
      {"tavrino_upd_4242.sh", {Kind::process, 4242}},
      // Not ours, or not of a shape we make: left alone.
      {"tavrino-x-dl-abcdef", {}},
      {"tavrino-17", {}},
      {"tavrino-0-dl-abcdef", {}},
      {"tavrino-99999999999999-dl-abcdef", {}},  // no such process id
      {"tavrino_dl_", {}},
      {"tavrino_dl_12ab", {}},
      {"tavrino_new_4242.bak", {}},
      {"tavrino_upd_.sh", {}},
      {"tavrino.log", {}},
      {"other-17-dl", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temp_leftover_owner(c.name), c.owner);
  }
}

TEST(PrivateTempNames, OwnersOfNamesBesideTheParts) {
  struct Case {
    const char* name;
    LeftoverOwner owner;
  };
  const Case cases[] = {
      {".vi.new-17-AbC123", {Kind::process, 17}},
      {".engine.new-17-AbC123.old", {Kind::process, 17}},  // set aside during a swap
      {".vi.new-1767225600123456789", {Kind::unrecorded, 0}},
      {".engine.new-1767225600123456789.old", {Kind::unrecorded, 0}},
      // The parts themselves and anything else.
      {"vi", {}},
      {"engine", {}},
      {".new-17-AbC123", {}},
      {".vi.new-", {}},
      {".vi.new-17-", {}},
      {".vi.new-abc", {}},
      {".vi.old", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(staging_leftover_owner(c.name), c.owner);
  }
}

TEST(PrivateTempNames, StaleOnlyWhenTheOwnerIsGoneOrLongQuiet) {
  struct Case {
    const char* name;
    LeftoverOwner owner;
    bool running;
    std::chrono::seconds quiet;
    bool stale;
  };
  const Case cases[] = {
      {"owner gone", {Kind::process, 17}, false, 0s, true},
      {"owner runs (a second instance)", {Kind::process, 17}, true, 100000s, false},
      {"unrecorded, just changed", {Kind::unrecorded, 0}, false, 0s, false},
      {"unrecorded, quiet not long enough", {Kind::unrecorded, 0}, false, k_unrecorded_quiet_limit - 1s, false},
      {"unrecorded, quiet for the limit", {Kind::unrecorded, 0}, false, k_unrecorded_quiet_limit, true},
      {"not ours", {}, false, 100000s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_stale_leftover(c.owner, c.running, c.quiet), c.stale);
  }
}

}  // namespace
}  // namespace tavrino::util
