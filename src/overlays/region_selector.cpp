/*
 * Turns window input into changes of one SelectorState and paints from it, leaving the geometry to
 * the functions of region_rules. create() builds the object first, then wires the window's
 * callbacks to it, paints, raises and grabs. Both endings, confirm() and cancel(), pass through
 * close(), which sets finished_; from then on the input handlers return at once, so no second
 * result is reported.
 */
#include "overlays/region_selector.hpp"

#include "util/trace.hpp"

namespace tavrino::overlays {

namespace {
// The main Enter key and the keypad's have different keysyms, so key() has to test both.
constexpr unsigned long k_keysym_return = 0xff0d;
constexpr unsigned long k_keysym_kp_enter = 0xff8d;
constexpr unsigned long k_keysym_escape = 0xff1b;
}  // namespace

std::unique_ptr<RegionSelector> RegionSelector::create(const HudToolkit& toolkit, const capture::ScreenRect& desktop,
                                                       const config::RegionRect& saved, Results results,
                                                       const std::vector<capture::MonitorInfo>& monitors) {
  if (!toolkit.create || desktop.width <= 0 || desktop.height <= 0) return nullptr;
  auto window = toolkit.create({.title = k_region_selector_title, .exclude_from_capture = true, .click_through = false},
                               desktop);
  if (!window) return nullptr;
  auto selector = std::make_unique<RegionSelector>(std::move(window), toolkit.text, open_selector(desktop, saved, monitors),
                                                   std::move(results));
  // The callbacks keep this raw address; it stays valid when the unique_ptr is handed to the
  // caller, because only the pointer moves.
  RegionSelector* self = selector.get();
  // The window lives inside the selector, so its input never outlives `self`.
  self->window_->set_input({
      .press = [self](int button, int x, int y, bool dbl) { self->press(button, x, y, dbl); },
      .release = [self](int button, int, int) { self->release(button); },
      .motion = [self](int x, int y) { self->motion(x, y); },
      .key = [self](unsigned long keysym) { self->key(keysym); },
  });
  self->paint();
  self->window_->raise();
  self->window_->grab_keyboard_and_pointer();
  return selector;
}

RegionSelector::RegionSelector(std::unique_ptr<HudWindow> window, TextPainter text, SelectorState state, Results results)
    : window_(std::move(window)), text_(std::move(text)), state_(state), results_(std::move(results)) {}

// Destroyed before any result, the selector still holds its grab and lets it go here, calling
// neither callback. After close() that has been done already.
RegionSelector::~RegionSelector() {
  if (!finished_) window_->ungrab();
}

// Window pixel (0, 0) belongs at the desktop's own origin, which need not be 0, so the picture is
// presented at desktop.x, desktop.y.
void RegionSelector::paint() { window_->present(paint_selector(state_, text_), state_.desktop.x, state_.desktop.y); }

void RegionSelector::press(int button, int x, int y, bool double_click) {
  if (finished_) return;
  // A grab taken while another client held the keyboard (the window manager, as the main window
  // went) failed; the pointer is ours again, so is the keyboard now.
  window_->grab_keyboard_and_pointer();
  if (button == 3) return cancel();
  if (button != 1) return;
  // The second press of a double-click ends the selector here instead of starting another drag.
  if (double_click) return confirm();
  selector_press(state_, x, y);
  paint();
}

void RegionSelector::release(int button) {
  if (!finished_ && button == 1) selector_release(state_);
}

void RegionSelector::motion(int x, int y) {
  if (finished_) return;
  window_->grab_keyboard_and_pointer();  // as in press()
  if (selector_motion(state_, x, y)) paint();
}

void RegionSelector::key(unsigned long keysym) {
  if (finished_) return;
  // There is no return after confirm(), but a keysym matches only one of the two tests, so one key
  // gives one result.
  if (keysym == k_keysym_return || keysym == k_keysym_kp_enter) confirm();
  if (keysym == k_keysym_escape) cancel();
}

void RegionSelector::close() {
  // Set before the window calls, so a handler entered from here on does nothing.
  finished_ = true;
  window_->ungrab();
  window_->hide();
}

void RegionSelector::confirm() {
  const config::RegionRect r = confirmed_region(state_);
  // Closing comes before the callback: `picked` runs with the window hidden and the keyboard
  // released.
  close();
  util::trace("region selector picked " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
              std::to_string(r.width) + "x" + std::to_string(r.height));
  if (results_.picked) results_.picked(r);
}

void RegionSelector::cancel() {
  close();
  util::trace("region selector cancelled");
  if (results_.cancelled) results_.cancelled();
}

}  // namespace tavrino::overlays
