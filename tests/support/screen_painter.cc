/*
 * Draws on an X display over an xcb connection of its own, keeping one window, one graphics
 * context and the cursor font for the painter's lifetime. The constructor makes them in the order
 * they depend on each other, and the other methods reuse them. The constructor and each drawing
 * call end in sync(), so when they return the server has already processed their requests.
 */
#include "support/screen_painter.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tessaranth::test {

struct ScreenPainter::Impl {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  xcb_font_t font = 0;
  xcb_cursor_t cursor = 0;
};

ScreenPainter::ScreenPainter(const std::string& display) : impl_(std::make_unique<Impl>()) {
  int number = 0;
  impl_->c = xcb_connect(display.c_str(), &number);
  if (xcb_connection_has_error(impl_->c)) throw std::runtime_error("cannot connect to " + display);
  impl_->screen = xcb_setup_roots_iterator(xcb_get_setup(impl_->c)).data;
  impl_->window = xcb_generate_id(impl_->c);
  // The server reads these in the order of the mask bits, so the back pixel comes before
  // override-redirect. That 1 keeps a window manager from framing or moving the window.
  const std::uint32_t values[] = {impl_->screen->black_pixel, 1};
  xcb_create_window(impl_->c, XCB_COPY_FROM_PARENT, impl_->window, impl_->screen->root, 0, 0,
                    impl_->screen->width_in_pixels, impl_->screen->height_in_pixels, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, impl_->screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(impl_->c, impl_->window);
  impl_->gc = xcb_generate_id(impl_->c);
  xcb_create_gc(impl_->c, impl_->gc, impl_->window, 0, nullptr);
  impl_->font = xcb_generate_id(impl_->c);
  xcb_open_font(impl_->c, impl_->font, 6, "cursor");
  sync();
}

ScreenPainter::~ScreenPainter() { xcb_disconnect(impl_->c); }

void ScreenPainter::fill(int x, int y, int width, int height, std::uint32_t rgb) {
  xcb_change_gc(impl_->c, impl_->gc, XCB_GC_FOREGROUND, &rgb);
  const xcb_rectangle_t rect = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(width),
                                static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(impl_->c, impl_->window, impl_->gc, 1, &rect);
  sync();
}

void ScreenPainter::setCursor(int glyph) {
  const xcb_cursor_t cursor = xcb_generate_id(impl_->c);
  // The cursor font stores each shape's mask right after it, so glyph 68 is drawn with mask 69.
  // The colours make a black shape on white.
  xcb_create_glyph_cursor(impl_->c, cursor, impl_->font, impl_->font,
                          static_cast<std::uint16_t>(glyph), static_cast<std::uint16_t>(glyph + 1),
                          0, 0, 0, 0xffff, 0xffff, 0xffff);
  xcb_change_window_attributes(impl_->c, impl_->window, XCB_CW_CURSOR, &cursor);
  // Freed only once the window has its replacement; zero means that no cursor was set before.
  if (impl_->cursor) xcb_free_cursor(impl_->c, impl_->cursor);
  impl_->cursor = cursor;
  sync();
}

void ScreenPainter::warpPointer(int x, int y) {
  xcb_warp_pointer(impl_->c, XCB_NONE, impl_->screen->root, 0, 0, 0, 0,
                   static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  sync();
}

void ScreenPainter::sync() {
  // The server handles a connection's requests in order, so this reply proves that all earlier
  // ones are done. The caller owns the reply and must free it.
  std::free(xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr));
}

}  // namespace tessaranth::test
