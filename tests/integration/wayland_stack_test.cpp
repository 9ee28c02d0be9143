// The Wayland desktop the Wayland tests run on: real mutter, PipeWire and xdg-desktop-portal
// with the test ScreenCast backend. An application's portal calls get a PipeWire remote whose
// node carries the native window's exact pixels; the backend's answers, restore tokens and the
// end of a cast reach the application as they do on GNOME.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>

#include "support/portal_test_client.hpp"
#include "support/wayland_session.hpp"
#include "support/wayland_window.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;

// Pictures cut from one raw RGB dump, one string per frame, all of the same size. Nothing here
// checks bounds: a caller of at() must keep i, x and y inside what read_frames returned.
struct Frames {
  int width = 0, height = 0, stride = 0;
  std::vector<std::string> data;
  Rgb8 at(std::size_t i, int x, int y) const {
    // Three bytes per pixel, rows a stride apart: at width 1280 pixel (5, 5) starts at byte 5 *
    // 3840 + 15 = 19215.
    const auto* p = reinterpret_cast<const std::uint8_t*>(data[i].data()) + y * stride + x * 3;
    return Rgb8{p[0], p[1], p[2]};
  }
};

// `count` frames of a node, read as an application would: through the portal's remote.
std::expected<Frames, std::string> read_frames(const util::UniqueFd& remote, std::uint32_t node, int width, int height,
                                               int count) {
  TempDir dir;
  const auto out = dir.path() / "frames.rgb";
  ::fcntl(remote.get(), F_SETFD, 0);  // handed down to gst-launch
  // The child finds the remote by its number, which stays the same across exec, so close-on-exec
  // has to be off while it is started. It goes back on right afterwards, so that later children do
  // not inherit the remote.
  ChildProcess gst({"gst-launch-1.0", "-q", "pipewiresrc", "fd=" + std::to_string(remote.get()),
                    "path=" + std::to_string(node), "num-buffers=" + std::to_string(count), "!", "videoconvert", "!",
                    "video/x-raw,format=RGB", "!", "filesink", "location=" + out.string()},
                   {}, dir.path() / "gst.log");
  ::fcntl(remote.get(), F_SETFD, FD_CLOEXEC);
  const auto status = gst.wait_exit(90s);
  // The log is read before the status is judged because both error messages below carry it.
  const std::string log = read_text_file(dir.path() / "gst.log").value_or("");
  if (!status || *status != 0) return std::unexpected("gst-launch-1.0 did not read the stream\n" + log);
  // GStreamer pads each RGB row to a multiple of four bytes. Width 1280 gives 3840 with no
  // padding; width 1281 would give 3843 bytes of pixels and a stride of 3844.
  Frames f{width, height, (width * 3 + 3) / 4 * 4, {}};
  const std::string all = read_text_file(out).value_or("");
  const std::size_t size = static_cast<std::size_t>(f.stride) * height;
  // Only an exact length is accepted, for 1280x720 that is 2764800 bytes a frame. The slicing
  // below and Frames::at rely on it: a short file would leave frames cut off or missing, and
  // another picture size would shift every row.
  if (all.size() != size * count)
    return std::unexpected("read " + std::to_string(all.size()) + " bytes, not " + std::to_string(count) +
                           " frames of " + std::to_string(width) + "x" + std::to_string(height) + "\n" + log);
  for (int i = 0; i < count; ++i) f.data.push_back(all.substr(i * size, size));
  return f;
}

// Turns a colour into the notation the windows are given, so a failed comparison prints readable
// values: {32, 192, 64} becomes "20c040". The eight bytes hold six digits and the terminator.
std::string hex(Rgb8 c) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x%02x%02x", c.r, c.g, c.b);
  return s;
}

// A session granted by the portal: CreateSession, SelectSources, Start.
std::expected<std::pair<std::string, PortalStart>, std::string> cast(PortalTestClient& client,
                                                                     const PortalSelect& select) {
  // A failed call and a refusal at SelectSources both come back as an error. A refusal at Start
  // does not: it is returned in PortalStart::response, so callers that need a grant must check
  // that as well.
  auto session = client.create_session();
  if (!session) return std::unexpected(session.error());
  auto selected = client.select_sources(*session, select);
  if (!selected) return std::unexpected(selected.error());
  if (*selected != 0) return std::unexpected("SelectSources answered " + std::to_string(*selected));
  auto started = client.start(*session);
  if (!started) return std::unexpected(started.error());
  return std::make_pair(*session, *started);
}

TEST(WaylandStack, PortalStreamCarriesTheNativeWindowExactly) {
  WaylandSession desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  // XWayland is there for X11 programs, with its cookie.
  ASSERT_NE(desktop.display(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(desktop.env().at("XAUTHORITY")));
  EXPECT_EQ(desktop.env().at("WAYLAND_DISPLAY"), desktop.wayland_display());

  WaylandWindow window(desktop, {.colors = {"20c040", "c02040"}, .square = "ff00ff"});
  ASSERT_TRUE(window.ready()) << window.failure();
  EXPECT_EQ(window.width(), 1280);
  EXPECT_EQ(window.height(), 720);

  PortalTestClient client(desktop.bus_address());
  ASSERT_TRUE(client.connected());
  // Source type 1 is a monitor and cursor mode 1 leaves the pointer out, so no cursor pixels can
  // disturb the exact colour checks below.
  auto granted = cast(client, {.types = 1, .cursor_mode = 1});
  ASSERT_TRUE(granted) << granted.error() << "\n" << desktop.backend_log();
  const auto& [session, started] = *granted;
  ASSERT_EQ(started.response, 0u);
  ASSERT_EQ(started.streams.size(), 1u);
  const PortalStream& stream = started.streams[0];
  EXPECT_EQ(stream.source_type, 1u);
  EXPECT_EQ(stream.x, 0);
  EXPECT_EQ(stream.y, 0);
  ASSERT_EQ(stream.width, 1280);
  ASSERT_EQ(stream.height, 720);
  EXPECT_TRUE(started.restore_token.empty());  // nothing asked to persist
  // The fallback of 99 makes a failed query fail the comparison instead of passing for a count.
  EXPECT_EQ(desktop.backend_requests().value_or(99), 1u);

  auto remote = client.open_pipewire_remote(session);
  ASSERT_TRUE(remote) << remote.error();
  auto frames = read_frames(*remote, stream.node, stream.width, stream.height, 8);
  ASSERT_TRUE(frames) << frames.error();
  const Rgb8 background = rgb_from_hex("20c040"), square = rgb_from_hex("ff00ff");
  // Holds at most one column per frame, the leftmost square pixel on the scanned row. Equal
  // positions collapse, so the size is the number of different places the square was seen at.
  std::set<int> square_x;
  for (std::size_t i = 0; i < frames->data.size(); ++i) {
    // The points have to stay clear of the moving square, since the comparison is exact and allows
    // no tolerance.
    for (auto [x, y] : {std::pair{5, 5}, {640, 360}, {1270, 20}, {300, 600}, {1200, 640}})
      ASSERT_EQ(hex(frames->at(i, x, y)), hex(background)) << "frame " << i << " at " << x << "," << y;
    const int band_y = 720 - WaylandWindow::k_band / 2;
    for (int x = 0; x < 1280; ++x) {
      if (frames->at(i, x, band_y) == square) {
        square_x.insert(x);
        break;
      }
    }
  }
  // Two different positions show that the stream delivers new pictures and does not repeat a
  // single one.
  EXPECT_GE(square_x.size(), 2u) << "the square did not move between frames";

  // A new colour on screen is what the next frames show (each remote serves one client).
  ASSERT_TRUE(window.next_color());
  auto second = client.open_pipewire_remote(session);
  ASSERT_TRUE(second) << second.error();
  auto later = read_frames(*second, stream.node, stream.width, stream.height, 2);
  ASSERT_TRUE(later) << later.error();
  // The last of the two frames is checked, so a first one that still shows the old colour does no
  // harm.
  EXPECT_EQ(hex(later->at(1, 640, 360)), "c02040");

  // "Stop sharing": mutter's session ends and the application hears Session.Closed.
  EXPECT_EQ(desktop.close_cast_sessions().value_or(99), 1u);
  EXPECT_TRUE(client.wait_closed(session, 30s)) << desktop.backend_log();
  // The fallback's nines keep a failed query from looking like zero live casts.
  EXPECT_EQ(desktop.backend_counts().value_or(BackendCounts{9, 9, 9}).live, 0u);
}

struct DialogCase {
  const char* mode;
  bool at_select;  // the answer comes to SelectSources, else to Start
  // The portal's response code: 0 for granted, 1 for cancelled by the user, 2 for ended in some
  // other way.
  std::uint32_t response;
};

// All cases share one desktop and one client, so the final "normal" case also shows that a grant
// still works after four refusals.
TEST(WaylandStack, DialogAnswersReachTheApplication) {
  WaylandSession desktop({.xwayland = false});
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  EXPECT_EQ(desktop.display(), nullptr);
  EXPECT_EQ(desktop.env().at("DISPLAY"), "");
  PortalTestClient client(desktop.bus_address());
  ASSERT_TRUE(client.connected());
  for (const DialogCase& c : {DialogCase{"cancel", false, 1},
                              {"fail", false, 2},
                              {"cancel-select", true, 1},
                              {"fail-select", true, 2},
                              {"normal", false, 0}}) {
    SCOPED_TRACE(c.mode);
    // The mode has to be set before SelectSources, because two of the cases are answered there
    // already.
    ASSERT_TRUE(desktop.set_backend_mode(c.mode));
    auto session = client.create_session();
    ASSERT_TRUE(session) << session.error();
    auto selected = client.select_sources(*session, {});
    ASSERT_TRUE(selected) << selected.error();
    // Starts as the answer to SelectSources and is replaced by Start's when that is called. For
    // "cancel" it goes from 0 to 1; for "cancel-select" it is 1 at once and Start is never called.
    std::uint32_t response = *selected;
    if (!c.at_select) {
      ASSERT_EQ(*selected, 0u);
      auto started = client.start(*session, "x11:1234");
      ASSERT_TRUE(started) << started.error();
      response = started->response;
      EXPECT_EQ(started->streams.empty(), response != 0);
    }
    EXPECT_EQ(response, c.response);
    // A refused session is closed by the portal; a granted one by the application.
    if (response != 0)
      EXPECT_TRUE(client.wait_closed(*session, 30s));
    else
      EXPECT_TRUE(client.close_session(*session));
  }
  // The window handle given to Start must arrive at the backend unchanged.
  EXPECT_NE(desktop.backend_log().find("parent_window='x11:1234'"), std::string::npos) << desktop.backend_log();
  EXPECT_FALSE(desktop.set_backend_mode("sometimes"));
}

TEST(WaylandStack, RestoreTokenStartsWithoutAskingAgain) {
  WaylandSession desktop({.monitors = 2});
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  // Persist mode 2 asks the portal to keep the permission until it is revoked, so the token
  // outlives the first connection.
  const PortalSelect every_monitor{.types = 1, .multiple = true, .persist_mode = 2};
  // A failed ASSERT in here leaves only the lambda, not the test, but it still guards the indexing
  // that follows it.
  auto check_streams = [](const PortalStart& started) {
    ASSERT_EQ(started.streams.size(), 2u);
    EXPECT_EQ(started.streams[0].x, 0);
    // The monitors stand side by side, so the second begins where the first, 1280 wide, ends.
    EXPECT_EQ(started.streams[1].x, 1280);
    for (const auto& s : started.streams) {
      EXPECT_EQ(s.y, 0);
      EXPECT_EQ(s.width, 1280);
      EXPECT_EQ(s.height, 720);
      EXPECT_EQ(s.source_type, 1u);
    }
  };
  std::string token;
  {
    PortalTestClient first(desktop.bus_address());
    auto granted = cast(first, every_monitor);
    ASSERT_TRUE(granted) << granted.error();
    ASSERT_EQ(granted->second.response, 0u);
    check_streams(granted->second);
    token = granted->second.restore_token;
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(first.close_session(granted->first));
  }
  // A later connection (the program started again), and a person who would cancel a dialog.
  ASSERT_TRUE(desktop.set_backend_mode("cancel"));
  PortalTestClient again(desktop.bus_address());
  PortalSelect restore = every_monitor;
  restore.restore_token = token;
  auto restored = cast(again, restore);
  ASSERT_TRUE(restored) << restored.error() << "\n" << desktop.backend_log();
  // With the backend set to cancel, a dialog would have answered 1; a 0 therefore means that
  // nobody was asked.
  EXPECT_EQ(restored->second.response, 0u);
  check_streams(restored->second);
  EXPECT_EQ(restored->second.restore_token, token);
  auto counts = desktop.backend_counts();
  ASSERT_TRUE(counts) << counts.error();
  // The one dialog belongs to the first grant; the restored cast must not add another.
  EXPECT_EQ(counts->dialogs, 1u);
  EXPECT_EQ(counts->restored, 1u);
  ASSERT_TRUE(again.close_session(restored->first));

  // A token the portal never gave out asks again.
  restore.restore_token = "2b8a8c4e-1111-4222-8333-444455556666";
  auto unknown = cast(again, restore);
  ASSERT_TRUE(unknown) << unknown.error();
  // The 1 is the "cancel" mode still in force, and it shows that the backend was asked. It arrives
  // as a value, not an error, since the refusal came at Start.
  EXPECT_EQ(unknown->second.response, 1u);
  // Three casts have run, yet two requests are expected: the first grant and this one.
  EXPECT_EQ(desktop.backend_requests().value_or(99), 2u);
}

TEST(WaylandStack, WindowSelectionRecordsTheFocusedWindow) {
  WaylandSession desktop({.xwayland = false});
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  WaylandWindow behind(desktop, {.colors = {"2040c0"}, .width = 400, .height = 300, .title = "behind"});
  ASSERT_TRUE(behind.ready()) << behind.failure();
  // The window mapped last has the focus.
  WaylandWindow front(desktop, {.colors = {"c04020"}, .width = 300, .height = 200, .title = "front"});
  ASSERT_TRUE(front.ready()) << front.failure();
  PortalTestClient client(desktop.bus_address());
  auto granted = cast(client, {.types = 2});
  ASSERT_TRUE(granted) << granted.error() << "\n" << desktop.backend_log();
  ASSERT_EQ(granted->second.streams.size(), 1u);
  const PortalStream& stream = granted->second.streams[0];
  EXPECT_EQ(stream.source_type, 2u);
  auto remote = client.open_pipewire_remote(granted->first);
  ASSERT_TRUE(remote) << remote.error();
  // Mutter's window frames are monitor-sized with the window at the top left; the rest is
  // transparent, and the window's own size comes as crop metadata.
  auto frames = read_frames(*remote, stream.node, stream.width, stream.height, 2);
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(hex(frames->at(1, 10, 10)), "c04020");
  EXPECT_EQ(hex(frames->at(1, 290, 100)), "c04020");
  // This point lies outside the 300x200 front window but within the size of the 400x300 one, whose
  // colour must not show through in a window cast.
  EXPECT_NE(hex(frames->at(1, 350, 250)), "2040c0");
}

TEST(WaylandStack, PointerIsDrawnOnlyWhenTheCursorIsEmbedded) {
  WaylandSession desktop({.xwayland = false});
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  WaylandWindow window(desktop, {.colors = {"20c040"}});
  ASSERT_TRUE(window.ready()) << window.failure();
  ASSERT_TRUE(desktop.move_pointer(300, 200));
  // Waiting for the window to report the pointer makes sure the move has taken effect before the
  // click and the casts.
  ASSERT_TRUE(wait_until([&] { return window.pointer() == std::pair{300, 200}; }, 30s)) << window.log();
  ASSERT_TRUE(desktop.click());
  ASSERT_TRUE(wait_until([&] { return !window.clicks().empty(); }, 30s)) << window.log();
  EXPECT_EQ(window.clicks()[0].x, 300);
  EXPECT_EQ(window.clicks()[0].y, 200);
  EXPECT_EQ(window.clicks()[0].button, 1u);

  PortalTestClient client(desktop.bus_address());
  for (const std::uint32_t cursor_mode : {1u, 2u}) {
    SCOPED_TRACE(cursor_mode == 1 ? "hidden" : "embedded");
    auto granted = cast(client, {.cursor_mode = cursor_mode});
    ASSERT_TRUE(granted) << granted.error();
    // A refused cast has no streams, and at(0) then throws, which fails the test instead of
    // reading past the end.
    const PortalStream& stream = granted->second.streams.at(0);
    auto remote = client.open_pipewire_remote(granted->first);
    ASSERT_TRUE(remote) << remote.error();
    auto frames = read_frames(*remote, stream.node, stream.width, stream.height, 2);
    ASSERT_TRUE(frames) << frames.error();
    // The cursor image hangs down and to the right of the pointer's position.
    int covered = 0;
    // Counts the pixels in the 32x32 box from the pointer's position that differ from the window's
    // plain colour. Hidden must give exactly 0; embedded must give more than 20 of the 1024.
    for (int y = 200; y < 232; ++y)
      for (int x = 300; x < 332; ++x) covered += !(frames->at(1, x, y) == rgb_from_hex("20c040"));
    if (cursor_mode == 1)
      EXPECT_EQ(covered, 0);
    else
      EXPECT_GT(covered, 20);
    ASSERT_TRUE(client.close_session(granted->first));
  }
}

enum class CastEnd { stop_sharing, monitor_turned };

TEST(WaylandStack, EndOfTheCastReachesTheApplication) {
  WaylandSession desktop({.xwayland = false});
  ASSERT_TRUE(desktop.ready()) << desktop.failure();
  PortalTestClient client(desktop.bus_address());
  // The rotation comes last because it stays in force: the cast after the loop expects the monitor
  // still turned.
  for (CastEnd end : {CastEnd::stop_sharing, CastEnd::monitor_turned}) {
    SCOPED_TRACE(end == CastEnd::stop_sharing ? "stop sharing" : "monitor turned");
    auto granted = cast(client, {});
    ASSERT_TRUE(granted) << granted.error();
    ASSERT_EQ(granted->second.response, 0u);
    if (end == CastEnd::stop_sharing)
      EXPECT_EQ(desktop.close_cast_sessions().value_or(99), 1u);
    else
      ASSERT_TRUE(desktop.rotate_monitor(true));
    // Whether the cast is stopped or its monitor changes, the application must be told in the same
    // way, by the session closing.
    EXPECT_TRUE(client.wait_closed(granted->first, 30s)) << desktop.backend_log();
    EXPECT_EQ(desktop.backend_counts().value_or(BackendCounts{9, 9, 9}).live, 0u);
  }
  // The turned monitor is cast at its new size.
  auto turned = cast(client, {});
  ASSERT_TRUE(turned) << turned.error();
  ASSERT_EQ(turned->second.streams.size(), 1u);
  // A quarter turn swaps the sides, 1280x720 becoming 720x1280.
  EXPECT_EQ(turned->second.streams[0].width, 720);
  EXPECT_EQ(turned->second.streams[0].height, 1280);
}

}  // namespace
}  // namespace tavrino::test
