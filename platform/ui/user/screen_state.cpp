// What the window core hands a display screen: a plain picture of every
// top-level (place, visibility, order, role, owner, title, icon pixels,
// shape) and of what the pointer and keyboard follow. Built here, on the UI
// thread and outside the screen's calls, so no program code (WM_GETICON)
// runs while a screen brings itself in line.
#include <algorithm>
#include <map>

#include "../backend/backend.h"
#include "user_internal.h"

namespace vlx::user {

namespace {

// The icon a top-level answered last, and its pixels, drawn once per icon.
struct IconSeen {
  bool asked = false;
  HICON icon = nullptr;
  std::shared_ptr<const vlx::ui::IconPixels> pixels;
};
std::map<HWND, IconSeen>& Icons() {
  static auto* m = new std::map<HWND, IconSeen>;
  return *m;
}

std::shared_ptr<const vlx::ui::IconPixels> DrawIcon(HICON icon) {
  constexpr int kSize = vlx::ui::kIconSize;
  auto surf = vlx::gdi::NewSurface(kSize, kSize, 32);
  if (!surf) return nullptr;
  HBITMAP bm = vlx::gdi::InsertObject(std::make_shared<vlx::gdi::Bitmap>(surf));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  DrawIconEx(dc, 0, 0, icon, kSize, kSize, 0, nullptr, DI_NORMAL);
  SelectObject(dc, old);
  DeleteDC(dc);
  cairo_surface_flush(surf->surface);
  auto out = std::make_shared<vlx::ui::IconPixels>();
  out->argb.reserve(static_cast<size_t>(kSize) * kSize);
  const bool alpha = cairo_image_surface_get_format(surf->surface) == CAIRO_FORMAT_ARGB32;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      uint32_t p = surf->Row(y)[x];
      const uint32_t a = alpha ? p >> 24 : 255;
      if (a && a < 255) {
        auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        p = (a << 24) | (un((p >> 16) & 255) << 16) | (un((p >> 8) & 255) << 8) | un(p & 255);
      } else {
        p = (a << 24) | (p & 0xFFFFFF);
      }
      out->argb.push_back(p);
    }
  DeleteObject(bm);
  return out;
}

// Asks the window for its icon (the program may answer WM_GETICON itself).
void AskIcon(HWND h, IconSeen& seen) {
  HICON icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_BIG, 0));
  if (!icon) icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_SMALL, 0));
  if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(h, GCLP_HICON));
  if (seen.asked && icon == seen.icon) return;
  seen.asked = true;
  seen.icon = icon;
  seen.pixels = icon ? DrawIcon(icon) : nullptr;
}

vlx::ui::TopLevelState Describe(Window* w, const IconSeen& icon) {
  vlx::ui::TopLevelState t;
  t.hwnd = w->handle;
  t.rect = w->rect;
  t.visible = (w->style & WS_VISIBLE) != 0;
  t.role = RoleOf(w->handle);
  t.modal = IsModal(w->handle);
  if (Window* o = Find(w->owner)) t.owner = Root(o)->handle;
  t.title = w->text;
  t.icon = icon.pixels ? icon.icon : nullptr;
  t.iconPixels = icon.pixels;
  if (w->windowRgn)
    if (auto rgn = vlx::gdi::Lookup<vlx::gdi::Region>(w->windowRgn)) {
      std::lock_guard<std::mutex> lk(rgn->lock);
      t.shaped = true;
      for (int i = 0; i < cairo_region_num_rectangles(rgn->rgn); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(rgn->rgn, i, &r);
        t.shape.push_back(r);
      }
    }
  t.movesTaken = ScreenMovesTaken(w->handle);
  return t;
}

// askIcons: every shown top-level is asked for its icon again; otherwise
// only one never asked is.
vlx::ui::ScreenState Build(bool askIcons) {
  vlx::ui::ScreenState s;
  auto& icons = Icons();
  // Top-levels that are gone leave their icons behind.
  for (auto it = icons.begin(); it != icons.end();) {
    const Window* w = Find(it->first);
    it = !w || w->parent ? icons.erase(it) : std::next(it);
  }
  // By handle: the program's answers may destroy windows.
  std::vector<HWND> tops;
  for (Window* w : TopLevels()) tops.push_back(w->handle);
  for (HWND h : tops) {
    const Window* w = Find(h);
    if (!w) continue;
    IconSeen seen = icons[h];
    if (seen.asked && !(askIcons && (w->style & WS_VISIBLE))) continue;
    AskIcon(h, seen);
    if (Find(h)) icons[h] = seen;
  }
  for (Window* w : TopLevels()) s.tops.push_back(Describe(w, icons[w->handle]));
  s.active = GetActiveWindow();
  s.activePopup = s.active && IsPopupLoop(s.active);
  if (HWND c = GetCapture()) s.captureTop = Root(Find(c))->handle;
  s.buttonHeld = (GetAsyncKeyState(VK_LBUTTON) | GetAsyncKeyState(VK_RBUTTON) | GetAsyncKeyState(VK_MBUTTON)) & 0x8000;
  return s;
}

}  // namespace

void SyncScreen() {
  vlx::ui::Backend* screen = vlx::ui::ChosenBackend();
  if (!screen) return;
  if (screen->ShowsWindows()) screen->Sync(Build(true));
  // What the screen reported meanwhile is taken before the thread waits.
  if (ScreenEventsReady()) WakeQueue();
}

void PresentTop(Window* top, const cairo_region_t* damage) {
  vlx::ui::Backend& screen = vlx::ui::CurrentBackend();
  if (!screen.ShowsWindows() || !(top->style & WS_VISIBLE)) return;
  const HWND h = top->handle;
  vlx::ui::ScreenState state = Build(false);
  top = Find(h);
  if (!top || !(top->style & WS_VISIBLE) || !state.Find(h)) return;
  EnsureBuffer(top);
  if (!top->buffer) return;
  // The buffer stays while the screen reads it.
  const std::shared_ptr<vlx::gdi::Surface> buffer = top->buffer;
  screen.Present(state, h, *buffer, damage);
}

}  // namespace vlx::user
