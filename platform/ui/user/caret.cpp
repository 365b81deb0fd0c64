// The caret: one per process, drawn by inverting its rectangle in the owner's
// client area, blinking on a thread timer. BeginPaint takes it off the
// window before the owner paints and EndPaint puts it back.
#include <algorithm>

#include "user_internal.h"

namespace vlx::user {

namespace {

struct Caret {
  HWND owner = nullptr;
  int width = 0, height = 0;
  POINT pos{};
  int hidden = 1;     // shown when 0
  bool on = false;    // the inversion is on the screen
  bool paused = false;  // taken off for the owner's painting
  UINT_PTR timer = 0;
};

Caret g_caret;
UINT g_blinkMs = 530;

void Invert() {
  Caret& c = g_caret;
  HDC dc = GetDC(c.owner);
  if (!dc) return;
  const RECT r{c.pos.x, c.pos.y, c.pos.x + c.width, c.pos.y + c.height};
  InvertRect(dc, &r);
  ReleaseDC(c.owner, dc);
}

// Takes the inversion off the screen (it stays off until Draw).
void Erase() {
  if (g_caret.on && IsWindow(g_caret.owner)) Invert();
  g_caret.on = false;
}

void Draw() {
  Caret& c = g_caret;
  if (!c.on && c.hidden == 0 && !c.paused && IsWindow(c.owner)) {
    Invert();
    c.on = true;
  }
}

void Blink(HWND, UINT, UINT_PTR, DWORD) {
  if (!IsWindow(g_caret.owner)) {
    DestroyCaret();
    return;
  }
  if (g_caret.on) Erase();
  else Draw();
}

void Restart() {
  if (g_caret.timer) KillTimer(nullptr, g_caret.timer);
  g_caret.timer = g_caret.owner ? SetTimer(nullptr, 0, g_blinkMs, Blink) : 0;
}

}  // namespace

void CaretBeforePaint(HWND hwnd) {
  if (!g_caret.owner || g_caret.owner != hwnd) return;
  Erase();
  g_caret.paused = true;
}

void CaretAfterPaint(HWND hwnd) {
  if (!g_caret.owner || g_caret.owner != hwnd) return;
  g_caret.paused = false;
  Draw();
}

}  // namespace vlx::user

using namespace vlx::user;

BOOL CreateCaret(HWND hwnd, HBITMAP, int width, int height) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  DestroyCaret();
  g_caret.owner = hwnd;
  g_caret.width = width > 0 ? width : GetSystemMetrics(SM_CXBORDER);
  g_caret.height = height > 0 ? height : GetSystemMetrics(SM_CYBORDER);
  g_caret.pos = POINT{0, 0};
  g_caret.hidden = 1;
  g_caret.on = g_caret.paused = false;
  Restart();
  return TRUE;
}

BOOL DestroyCaret() {
  if (!g_caret.owner) return FALSE;
  Erase();
  if (g_caret.timer) KillTimer(nullptr, g_caret.timer);
  g_caret = Caret{};
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  if (!g_caret.owner || (hwnd && hwnd != g_caret.owner)) return FALSE;
  if (g_caret.hidden > 0 && --g_caret.hidden == 0) {
    Draw();
    Restart();
  }
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  if (!g_caret.owner || (hwnd && hwnd != g_caret.owner)) return FALSE;
  if (g_caret.hidden++ == 0) Erase();
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  if (!g_caret.owner) return FALSE;
  if (g_caret.pos.x == x && g_caret.pos.y == y) return TRUE;
  Erase();
  g_caret.pos = POINT{x, y};
  Draw();
  Restart();
  return TRUE;
}

BOOL GetCaretPos(POINT* out) {
  if (!g_caret.owner || !out) return FALSE;
  *out = g_caret.pos;
  return TRUE;
}

UINT GetCaretBlinkTime() { return g_blinkMs; }

BOOL SetCaretBlinkTime(UINT ms) {
  g_blinkMs = std::max<UINT>(ms, 10);
  if (g_caret.owner) Restart();
  return TRUE;
}
