// The offscreen backend: a virtual screen in memory. Its picture is composed
// from the top-levels' back buffers when asked for (SnapshotScreen).
#include <cstdio>
#include <cstdlib>

#include "../backend.h"
#include "vlx/ui_testing.h"

namespace vlx::ui {

namespace {

SIZE VirtualSize() {
  static const SIZE size = [] {
    SIZE s{1280, 1024};
    if (const char* e = std::getenv("VLX_UI_SCREEN")) {
      int w = 0, h = 0;
      if (std::sscanf(e, "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64 && w <= 16384 && h <= 16384) s = SIZE{w, h};
    }
    return s;
  }();
  return size;
}

class Offscreen final : public Backend {
 public:
  // The screen is composed when asked for; nothing to do here.
  SIZE Screen() override { return VirtualSize(); }
  RECT WorkArea() override { return RECT{0, 0, VirtualSize().cx, VirtualSize().cy}; }
  // Kept for ScreenCursor, so tests see what a display would show.
  void SetCursorShape(CursorShape shape) override { cursor = shape; }
  CursorShape cursor = CursorShape::Arrow;
};

Offscreen& TheOffscreen() {
  static Offscreen* b = new Offscreen;
  return *b;
}

}  // namespace

Backend* MakeOffscreen() { return &TheOffscreen(); }

CursorShape ScreenCursor() { return TheOffscreen().cursor; }

}  // namespace vlx::ui
