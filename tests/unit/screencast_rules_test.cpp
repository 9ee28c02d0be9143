// The portal conversation's rules: what is asked for, where answers arrive, how they read.
#include <gtest/gtest.h>

#include "capture/screencast_rules.hpp"
#include "util/glib_holders.hpp"

namespace tavrino::capture {
namespace {

// Checks, on fixed inputs, the decisions behind a screen cast: whether to go through the portal,
// which sources and cursor mode to request, the object path a reply arrives on, and how replies
// and errors turn into enum values or streams. Each function takes plain values or a GVariant and
// is judged by its return value alone, so the tests share no state and can run in any order. Where
// an answer lacks something or is malformed, the expected result is a default, an empty list or
// the refused kind.
TEST(ScreencastRules, WaylandSessionsRecordThroughThePortal) {
  EXPECT_TRUE(wayland_session("wayland-0", nullptr));
  EXPECT_TRUE(wayland_session("wayland-0", "x11"));  // the socket is there: the screen is the compositor's
  EXPECT_TRUE(wayland_session(nullptr, "wayland"));
  // An empty socket name counts as none, just like null, so the session type decides.
  EXPECT_FALSE(wayland_session("", "x11"));
  EXPECT_FALSE(wayland_session(nullptr, nullptr));
  EXPECT_FALSE(wayland_session(nullptr, "tty"));
}

TEST(ScreencastRules, SourceSelectionFollowsWhatThePortalOffers) {
  constexpr std::uint32_t all_cursors = k_cursor_hidden | k_cursor_embedded | k_cursor_metadata;
  struct Case {
    CastSources sources;
    bool draw_cursor;
    // Filled in the order version, bit mask of offered sources, bit mask of offered cursor modes.
    PortalAbilities abilities;
    // Holds the source type, whether several may be chosen, the cursor mode if one is sent, and
    // whether the grant is kept; nullopt means no request is made.
    std::optional<SourceSelection> expected;
  };
  const Case cases[] = {
      // Metadata whenever offered, even without drawing: its positions feed the cursor samples.
      {CastSources::monitor, true, {4, 3, all_cursors}, SourceSelection{k_source_monitor, false, k_cursor_metadata, true}},
      {CastSources::monitor, false, {4, 3, all_cursors}, SourceSelection{k_source_monitor, false, k_cursor_metadata, true}},
      {CastSources::window, true, {4, 3, k_cursor_hidden | k_cursor_embedded},
       SourceSelection{k_source_window, false, k_cursor_embedded, true}},
      {CastSources::window, false, {4, 3, k_cursor_hidden | k_cursor_embedded},
       SourceSelection{k_source_window, false, k_cursor_hidden, true}},
      // Every monitor at once; an old portal (version 3) keeps no grant.
      {CastSources::all_monitors, true, {3, 1, k_cursor_embedded},
       SourceSelection{k_source_monitor, true, k_cursor_embedded, false}},
      // Only the mode there is; none offered: no cursor_mode option at all.
      {CastSources::monitor, false, {4, 1, k_cursor_embedded}, SourceSelection{k_source_monitor, false, k_cursor_embedded, true}},
      {CastSources::monitor, true, {4, 1, 0}, SourceSelection{k_source_monitor, false, std::nullopt, true}},
      // A portal that cannot share windows is not asked for one.
      {CastSources::window, true, {4, k_source_monitor, all_cursors}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sources));
    EXPECT_EQ(select_sources(c.sources, c.draw_cursor, c.abilities), c.expected);
  }
}

// A bus name cannot stand in an object path as it is, so ":1.42" loses its colon and the dot
// becomes an underscore: "1_42". Tokens end up in the same path, which is why "tav-rino!" is
// stripped to letters before the number is added.
TEST(ScreencastRules, RequestPathsAndAnswers) {
  EXPECT_EQ(request_path(":1.42", "tavrino_3"), "/org/freedesktop/portal/desktop/request/1_42/tavrino_3");
  EXPECT_EQ(make_token("tav-rino!", 7), "tavrino_7");
  EXPECT_EQ(response_kind(0), ResponseKind::granted);
  EXPECT_EQ(response_kind(1), ResponseKind::cancelled);
  EXPECT_EQ(response_kind(2), ResponseKind::refused);
  // Codes other than 0 and 1 read as refused, so an unexpected number still ends the request.
  EXPECT_EQ(response_kind(77), ResponseKind::refused);
  EXPECT_EQ(failure_of_dbus_error("org.freedesktop.DBus.Error.ServiceUnknown"), CastFailure::no_portal);
  EXPECT_EQ(failure_of_dbus_error("org.freedesktop.DBus.Error.UnknownMethod"), CastFailure::no_backend);
  EXPECT_EQ(failure_of_dbus_error("org.freedesktop.portal.Error.NotAllowed"), CastFailure::refused);
  EXPECT_EQ(failure_of_dbus_error(""), CastFailure::refused);
}

TEST(ScreencastRules, StartResultsReadAsStreams) {
  // g_variant_new_parsed returns a floating reference; sinking it gives the holder a reference of
  // its own to release.
  util::GVariantPtr results(g_variant_ref_sink(g_variant_new_parsed(
      "{'streams': <[(uint32 41, {'position': <(0, 0)>, 'size': <(1280, 720)>, 'source_type': <uint32 1>}),"
      "              (uint32 0, {'size': <(10, 10)>}),"
      "              (uint32 43, {'size': <(800, 600)>, 'source_type': <uint32 2>}),"
      "              (uint32 44, @a{sv} {})]>,"
      " 'restore_token': <'abc'>, 'session_handle': <objectpath '/s/1'>}")));
  // Missing entries get defaults: stream 43 has no position and reads as 0, 0, while 44 has no
  // properties and becomes a monitor of size 0 x 0.
  const std::vector<CastStream> expected{{41, 0, 0, 1280, 720, CastSourceType::monitor},
                                         {43, 0, 0, 800, 600, CastSourceType::window},
                                         {44, 0, 0, 0, 0, CastSourceType::monitor}};
  EXPECT_EQ(parse_streams(results.get()), expected);  // the node-less stream is dropped
  EXPECT_EQ(result_string(results.get(), "restore_token"), "abc");
  EXPECT_EQ(result_string(results.get(), "session_handle"), "/s/1");
  EXPECT_EQ(result_string(results.get(), "missing"), std::nullopt);

  // The type is spelled out because an empty dictionary gives the parser nothing to infer it from.
  util::GVariantPtr no_streams(g_variant_ref_sink(g_variant_new_parsed("@a{sv} {}")));
  EXPECT_TRUE(parse_streams(no_streams.get()).empty());
  EXPECT_TRUE(parse_streams(nullptr).empty());
  util::GVariantPtr wrong(g_variant_ref_sink(g_variant_new_parsed("{'streams': <'none'>}")));
  EXPECT_TRUE(parse_streams(wrong.get()).empty());
}

}  // namespace
}  // namespace tavrino::capture
