// The window layer's backend: where top-level windows' back buffers are shown
// and where input comes from. The offscreen backend composes a virtual screen
// in memory; a display backend shows each top-level as a surface of its own.
#pragma once

#include <cairo.h>

#include "win/user.h"

namespace vlx::ui {

class Backend {
 public:
  virtual ~Backend() = default;
  // A top-level's back buffer changed in damage (buffer units); the window's
  // place, shape, visibility and z-order are read from the window itself.
  virtual void Present(HWND top, const cairo_region_t* damage) = 0;
  // A top-level appeared, moved, changed shape or z-order, or went away.
  virtual void Changed(HWND top) = 0;
  // The pointer's shape over this process's windows changed.
  virtual void SetCursor(CursorShape) {}
};

// The backend chosen by VLX_UI_BACKEND (offscreen only for now).
Backend& CurrentBackend();

}  // namespace vlx::ui
