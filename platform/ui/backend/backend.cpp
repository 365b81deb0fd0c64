// The backend a process shows its windows with, and what every backend
// derives from the windows alike (roles, the work area).
#include "backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../user/user_internal.h"

namespace vlx::ui {

namespace {

// A backend that shows nothing: the display asked for cannot be reached.
class Unusable final : public Backend {
 public:
  explicit Unusable(std::string why) : why_(std::move(why)) {}
  bool Usable() override {
    if (!told_) std::fprintf(stderr, "vlx_ui: %s\n", why_.c_str());
    told_ = true;
    return false;
  }
  void Present(HWND, const cairo_region_t*) override {}
  void Changed(HWND) override {}
  SIZE Screen() override { return MakeOffscreen()->Screen(); }
  RECT WorkArea() override { return MakeOffscreen()->WorkArea(); }

 private:
  std::string why_;
  bool told_ = false;
};

// No screen and none asked for: a program that shows windows says how to
// run it and ends.
class NoScreen final : public Backend {
 public:
  bool Usable() override {
    std::fprintf(stderr,
                 "vlx_ui: no X display (DISPLAY is not set): run it on a display, or set "
                 "VLX_UI_BACKEND=offscreen (or use --snapshot where the program has it) to run without one\n");
    std::fflush(nullptr);
    std::exit(1);
  }
  void Present(HWND, const cairo_region_t*) override {}
  void Changed(HWND) override {}
  SIZE Screen() override { return MakeOffscreen()->Screen(); }
  RECT WorkArea() override { return MakeOffscreen()->WorkArea(); }
};

Backend* Choose() {
  const char* choice = std::getenv("VLX_UI_BACKEND");
  const char* display = std::getenv("DISPLAY");
  const bool hasDisplay = display && *display;
  if (choice && std::strcmp(choice, "offscreen") == 0) return MakeOffscreen();
  if (choice && *choice && std::strcmp(choice, "x11") != 0)
    return new Unusable(std::string("unknown VLX_UI_BACKEND \"") + choice + "\": use offscreen or x11");
  if (!choice || !*choice) {
    if (!hasDisplay) return new NoScreen;
  } else if (!hasDisplay) {
    return new Unusable("no X display: set DISPLAY or VLX_UI_BACKEND=offscreen");
  }
  std::string why;
  if (Backend* b = MakeX11(&why)) return b;
  return new Unusable(why);
}

}  // namespace

std::atomic<Backend*> g_chosen{nullptr};

Backend& CurrentBackend() {
  static Backend* b = [] {
    Backend* c = Choose();
    g_chosen = c;
    return c;
  }();
  return *b;
}

Backend* ChosenBackend() { return g_chosen.load(); }

Role RoleOf(HWND top) {
  const vlx::user::Window* w = vlx::user::Find(top);
  if (!w) return Role::Normal;
  // Menus, drop-down lists and other frameless owned or topmost pop-ups sit
  // where the program puts them; framed owned windows are dialogs.
  if ((w->style & WS_POPUP) && !(w->style & WS_DLGFRAME) && !(w->exStyle & WS_EX_DLGMODALFRAME) &&
      (w->owner || (w->exStyle & WS_EX_TOPMOST)))
    return Role::Popup;
  return w->owner ? Role::Dialog : Role::Normal;
}

bool IsModal(HWND top) {
  const vlx::user::Window* w = vlx::user::Find(top);
  if (!w || RoleOf(top) != Role::Dialog) return false;
  const vlx::user::Window* owner = vlx::user::Find(w->owner);
  return owner && (owner->style & WS_DISABLED);
}

SIZE ScreenSize() { return CurrentBackend().Screen(); }

}  // namespace vlx::ui

// The core's paint side: what a top-level painted goes to the screen.
namespace vlx::user {
void Present(Window* top, const RECT* area) {
  if (!top) return;
  if (!area) {
    vlx::ui::CurrentBackend().Present(top->handle, nullptr);
    return;
  }
  if (IsRectEmpty(area)) return;
  const cairo_rectangle_int_t r{area->left, area->top, area->right - area->left, area->bottom - area->top};
  cairo_region_t* g = cairo_region_create_rectangle(&r);
  vlx::ui::CurrentBackend().Present(top->handle, g);
  cairo_region_destroy(g);
}
}  // namespace vlx::user

BOOL SystemParametersInfoW(UINT action, UINT, void* data, UINT) {
  if (action != SPI_GETWORKAREA || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(data) = vlx::ui::CurrentBackend().WorkArea();
  return TRUE;
}
