// A picture of the X display's root window, for tests and for a person.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "vlx/ui.h"
#include "win/user.h"

// Opens a connection of its own, reads the root window of the screen that connection chose, and
// disconnects again on every path. On success pixels holds width*height values, row after row,
// each the low 24 bits of the server's 32-bit pixel; why is set only on failure.
bool vlx::ui::GrabDisplay(int* width, int* height, std::vector<uint32_t>* pixels, std::string* why) {
  int n = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &n);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    const char* d = std::getenv("DISPLAY");
    *why = std::string("cannot open X display \"") + (d ? d : "") + "\"";
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // n is the screen xcb_connect picked, so the iterator is stepped that many times to reach it.
  for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
  const xcb_screen_t* s = it.data;
  const int w = s->width_in_pixels, h = s->height_in_pixels;
  if (s->root_depth != 24 && s->root_depth != 32) {
    xcb_disconnect(c);
    *why = "the display's depth is " + std::to_string(s->root_depth) + ", not 24";
    return false;
  }
  pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // In bands, so each request stays well under the server's limit.
  constexpr int kBand = 64;
  for (int y = 0; y < h; y += kBand) {
    // The last band may be shorter: with h = 1080, bands start at 0, 64, …, 1024, and the last one
    // is 1080 - 1024 = 56 rows.
    const int bh = std::min(kBand, h - y);
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, static_cast<int16_t>(y), static_cast<uint16_t>(w),
                         static_cast<uint16_t>(bh), ~0u),
        nullptr);
    // Each band needs four bytes per pixel; a missing or shorter reply fails the whole grab, not
    // just that band.
    if (!r || xcb_get_image_data_length(r) < w * bh * 4) {
      std::free(r);
      xcb_disconnect(c);
      *why = "the display gave no picture of its root window";
      return false;
    }
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
    for (int i = 0; i < w * bh; ++i)
      (*pixels)[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(i)] = data[i] & 0xFFFFFF;
    std::free(r);
  }
  xcb_disconnect(c);
  *width = w;
  *height = h;
  return true;
}
