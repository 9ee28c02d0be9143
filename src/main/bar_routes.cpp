// The floating bar and drawing canvas of a recording, and the region selector.
#include "main/recording.hpp"
#include "main/routes.hpp"
#include "util/trace.hpp"

namespace tavrino::app::routes {

void create_bar_and_canvas(App&) {}
void destroy_bar_and_canvas(App&) {}
void update_floating_bar(App&) {}
void toggle_draw(App&) {}
void clear_drawing(App&) {}
void open_region_selector(App&) { util::trace("open_region_selector"); }

}  // namespace tavrino::app::routes
