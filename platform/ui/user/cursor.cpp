// Cursors: the system's shapes as shared handles, the current cursor and
// its display count, and WM_SETCURSOR as the pointer moves.
#include "user_internal.h"

#include "../backend/backend.h"

namespace vlx::user {

namespace {

using vlx::ui::CursorShape;

// Cursor handles end in binary 11: never a window's (00), a menu's (01) or
// a GDI object's (10).
constexpr uintptr_t kCursorBase = 0x7F000003;
constexpr int kShapes = static_cast<int>(CursorShape::AppStarting) + 1;

HCURSOR HandleOf(CursorShape s) { return reinterpret_cast<HCURSOR>(kCursorBase + 4 * static_cast<uintptr_t>(s)); }

struct CursorState {
  HCURSOR current = HandleOf(CursorShape::Arrow);
  int showCount = 0;
  CursorShape shown = CursorShape::Arrow;
};

CursorState& C() {
  static auto* c = new CursorState;
  return *c;
}

bool ShapeOf(HCURSOR h, CursorShape* out) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kCursorBase || (v - kCursorBase) % 4 || (v - kCursorBase) / 4 >= kShapes) return false;
  *out = static_cast<CursorShape>((v - kCursorBase) / 4);
  return *out != CursorShape::None;
}

// Tells the backend when what the pointer looks like changes.
void Show() {
  CursorState& c = C();
  CursorShape s = CursorShape::None;
  // A picture of the program's own (an icon handle) shows as the arrow.
  if (c.showCount >= 0 && c.current && !ShapeOf(c.current, &s)) s = CursorShape::Arrow;
  if (s == c.shown) return;
  c.shown = s;
  vlx::ui::CurrentBackend().SetCursorShape(s);
}

}  // namespace

void SetCursorForPointer(HWND h, LRESULT hit, UINT mouseMsg) {
  // The capture window sets its own cursor.
  if (GetCapture()) return;
  if (!h) {
    SetCursor(HandleOf(CursorShape::Arrow));
    return;
  }
  SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h),
               MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(mouseMsg)));
}

LRESULT DefaultSetCursor(Window* w, WPARAM wp, LPARAM lp) {
  // The parent decides first.
  if (w->parent && (w->style & WS_CHILD)) {
    const HWND self = w->handle;
    if (SendMessageW(w->parent->handle, WM_SETCURSOR, wp, lp)) return TRUE;
    if (!(w = Find(self))) return FALSE;
  }
  const auto hit = static_cast<int16_t>(LOWORD(static_cast<DWORD>(lp)));
  CursorShape shape = CursorShape::Arrow;
  switch (hit) {
    case HTCLIENT: {
      // The class cursor of the window under the pointer.
      Window* under = Find(reinterpret_cast<HWND>(wp));
      HCURSOR c = (under ? under : w)->cls->cursor;
      if (!c) return FALSE;
      SetCursor(c);
      return TRUE;
    }
    case HTLEFT: case HTRIGHT: shape = CursorShape::SizeWE; break;
    case HTTOP: case HTBOTTOM: shape = CursorShape::SizeNS; break;
    case HTTOPLEFT: case HTBOTTOMRIGHT: shape = CursorShape::SizeNWSE; break;
    case HTTOPRIGHT: case HTBOTTOMLEFT: shape = CursorShape::SizeNESW; break;
    default: break;
  }
  SetCursor(HandleOf(shape));
  return TRUE;
}

}  // namespace vlx::user

using namespace vlx::user;

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name) {
  static const struct {
    int id;
    vlx::ui::CursorShape shape;
  } kSystem[] = {
      {32512, vlx::ui::CursorShape::Arrow},    {32513, vlx::ui::CursorShape::IBeam},
      {32514, vlx::ui::CursorShape::Wait},     {32515, vlx::ui::CursorShape::Cross},
      {32516, vlx::ui::CursorShape::UpArrow},  {32642, vlx::ui::CursorShape::SizeNWSE},
      {32643, vlx::ui::CursorShape::SizeNESW}, {32644, vlx::ui::CursorShape::SizeWE},
      {32645, vlx::ui::CursorShape::SizeNS},   {32646, vlx::ui::CursorShape::SizeAll},
      {32648, vlx::ui::CursorShape::No},       {32649, vlx::ui::CursorShape::Hand},
      {32650, vlx::ui::CursorShape::AppStarting},
  };
  if (!module && IS_INTRESOURCE(name)) {
    const int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    for (const auto& s : kSystem)
      if (s.id == id) return HandleOf(s.shape);
  }
  // Programs carry no cursor resources here.
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  CursorState& c = C();
  HCURSOR old = c.current;
  c.current = cursor;
  Show();
  return old;
}

HCURSOR GetCursor() { return C().current; }

int ShowCursor(BOOL show) {
  CursorState& c = C();
  c.showCount += show ? 1 : -1;
  Show();
  return c.showCount;
}

BOOL DestroyCursor(HCURSOR cursor) {
  vlx::ui::CursorShape s;
  if (ShapeOf(cursor, &s)) return TRUE;  // shared: kept
  return DestroyIcon(cursor);
}
