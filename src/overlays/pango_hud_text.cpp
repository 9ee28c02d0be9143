/*
 * Draws one line of bold text centred in a box of a PixelBuffer, then corrects that box's alpha.
 * When the row lengths agree, paint lays a cairo surface over the picture's own bytes; otherwise
 * it draws on a copy and writes the rows back. draw_text does the layout and rendering for both.
 * Each surface is destroyed before alpha_fix runs, so the correction works on finished pixels.
 */
#include "overlays/pango_hud_text.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "overlays/hud_paint.hpp"

namespace tavrino::overlays {

namespace {

// Deleters for unique_ptr, so that the early returns below also release the cairo and pango
// objects.
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct FontOptionsFree {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
struct ObjectFree {
  void operator()(void* o) const { g_object_unref(o); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

void draw_text(cairo_surface_t* surface, Rect box, std::string_view text, int px_height, Colour colour) {
  std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;
  // The clip keeps oversized text out of pixels that alpha_fix will not visit.
  cairo_rectangle(cr.get(), box.x, box.y, box.width, box.height);
  cairo_clip(cr.get());

  std::unique_ptr<PangoLayout, ObjectFree> layout(pango_cairo_create_layout(cr.get()));
  // Grey antialiasing: sub-pixel colour fringes would show on a see-through overlay.
  std::unique_ptr<cairo_font_options_t, FontOptionsFree> options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options.get());
  // The layout already exists when its context's options change, so it must be told to drop its
  // cached state.
  pango_layout_context_changed(layout.get());

  std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), "Segoe UI");
  pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
  // An absolute size is not scaled by the font resolution: 16 px is passed as 16 * 1024 = 16384
  // Pango units.
  pango_font_description_set_absolute_size(font.get(), static_cast<double>(px_height) * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  // The length is passed because a string_view need not end in a null byte.
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));

  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
  // Centres the logical box, not the ink, so the letters used do not shift the line vertically: a
  // 22-pixel line in a 42-pixel box starts 10 rows down. Text wider than the box overhangs both
  // sides and is clipped.
  const double x = box.x + (box.width - logical.width) / 2.0 - logical.x;
  const double y = box.y + (box.height - logical.height) / 2.0 - logical.y;

  cairo_set_source_rgb(cr.get(), colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
  cairo_move_to(cr.get(), x, y);
  pango_cairo_show_layout(cr.get(), layout.get());
  cairo_surface_flush(surface);
}

void paint(PixelBuffer& pic, Rect box, std::string_view text, int px_height, Colour colour) {
  if (pic.empty()) return;
  if (px_height <= 0 || text.empty()) {
    alpha_fix(pic, box);
    return;
  }
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pic.width());
  if (stride == pic.stride()) {
    Surface surface(cairo_image_surface_create_for_data(pic.bytes().data(), CAIRO_FORMAT_ARGB32, pic.width(), pic.height(), stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    draw_text(surface.get(), box, text, px_height, colour);
  } else {
    // Rows of a different length: draw through a surface of cairo's own and copy back.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pic.width(), pic.height()));
    // Cairo reports a failed creation through the status of a non-null surface, so the pointer
    // alone tells nothing.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int cstride = cairo_image_surface_get_stride(surface.get());
    const auto row_bytes = static_cast<std::size_t>(pic.stride());
    cairo_surface_flush(surface.get());
    for (int row = 0; row < pic.height(); ++row) std::memcpy(data + static_cast<std::size_t>(row) * cstride, pic.at(0, row), row_bytes);
    // Cairo has to know that its bytes were changed from outside before it draws on them.
    cairo_surface_mark_dirty(surface.get());
    draw_text(surface.get(), box, text, px_height, colour);
    for (int row = 0; row < pic.height(); ++row) std::memcpy(pic.at(0, row), data + static_cast<std::size_t>(row) * cstride, row_bytes);
  }
  alpha_fix(pic, box);
}

}  // namespace

TextPainter pango_hud_text_painter() { return paint; }

}  // namespace tavrino::overlays
