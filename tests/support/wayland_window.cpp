/*
 * Runs the painting program as a child process and learns what it shows by reading its log. The
 * constructor returns once the first colour is logged or the start has failed. After that each
 * query rereads the whole log, so its answer is as fresh as the file. next_color signals the child
 * and waits for one more colour line, which keeps changes_ and current_ in step with what is on
 * screen.
 */
#include "support/wayland_window.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <sstream>

namespace tavrino::test {

using namespace std::chrono_literals;

namespace {

int count_lines_starting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) ++n;
  return n;
}

}  // namespace

// For "20c040" the number is 0x20c040: shifting by 16 gives 0x20, shifting by 8 gives 0x20c0,
// which the cast cuts to 0xc0, and the last cast keeps 0x40. std::stoul throws when the text does
// not start with a hex number.
Rgb8 rgb_from_hex(const std::string& hex) {
  const unsigned long v = std::stoul(hex, nullptr, 16);
  return Rgb8{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

WaylandWindow::WaylandWindow(const WaylandSession& session, Options options) : options_(std::move(options)) {
  std::vector<std::string> argv{TAVRINO_WAYLAND_PAINT, "--title", options_.title, "--square", options_.square};
  if (options_.still) argv.push_back("--still");
  for (const auto& c : options_.colors) {
    argv.push_back("--color");
    argv.push_back(c);
  }
  if (options_.width > 0) {
    argv.push_back("--size");
    argv.push_back(std::to_string(options_.width) + "x" + std::to_string(options_.height));
  }
  auto env = session.env();
  env["GDK_BACKEND"] = "wayland";
  env["NO_AT_BRIDGE"] = "1";
  process_ = std::make_unique<ChildProcess>(argv, env, dir_.path() / "paint.log");
  // The wait also ends when the child exits, so a true result alone does not mean success.
  const bool up = wait_until(
      [&] {
        const std::string text = log();
        return !process_->running() || count_lines_starting(text, "color ") > 0;
      },
      60s);
  // The pattern matches only at the very start of the log, so the size must be the first thing the
  // child prints.
  if (up && std::sscanf(log().c_str(), "ready %dx%d", &width_, &height_) == 2 && process_->running()) {
    // The first colour line is already counted, so next_color waits for a second one.
    changes_ = 1;
    return;
  }
  failure_ = "the Wayland test window did not show its first frame\n--- wayland_paint log ---\n" + log();
  ADD_FAILURE() << failure_;
}

WaylandWindow::~WaylandWindow() = default;

std::string WaylandWindow::log() const { return read_text_file(dir_.path() / "paint.log").value_or(""); }

std::vector<WaylandWindow::Click> WaylandWindow::clicks() const {
  std::vector<Click> out;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) {
    Click c;
    if (std::sscanf(line.c_str(), "click %d %d %u", &c.x, &c.y, &c.button) == 3) out.push_back(c);
  }
  return out;
}

std::optional<std::pair<int, int>> WaylandWindow::pointer() const {
  std::optional<std::pair<int, int>> last;
  std::istringstream in(log());
  int x = 0, y = 0;
  for (std::string line; std::getline(in, line);)
    if (std::sscanf(line.c_str(), "pointer %d %d", &x, &y) == 2) last = std::pair{x, y};
  return last;
}

std::expected<void, std::string> WaylandWindow::next_color(std::chrono::milliseconds timeout) {
  if (!ready()) return std::unexpected(failure_);
  if (options_.colors.size() < 2) return std::unexpected(std::string("only one colour to show"));
  ::kill(process_->pid(), SIGUSR1);
  const int want = changes_ + 1;
  if (!wait_until([&] { return count_lines_starting(log(), "color ") >= want; }, timeout))
    return std::unexpected("the window did not show its next colour\n" + log());
  changes_ = want;
  current_ = (current_ + 1) % options_.colors.size();
  return {};
}

}  // namespace tavrino::test
