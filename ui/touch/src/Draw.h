// Drawing helpers shared by the controls' painting: opaque colours for
// anti-aliased drawing and the off-screen paint every control goes through.
#pragma once

#include "lumetra/Lumetra.h"
#include "win/gdiplus.h"
#include "win/types.h"

namespace lumetra {

// A theme colour as an opaque colour for anti-aliased drawing (the high byte ignored).
inline Gdiplus::Color Opaque(COLORREF c) {
  return Gdiplus::Color(static_cast<BYTE>(c & 0xFF), static_cast<BYTE>((c >> 8) & 0xFF),
                        static_cast<BYTE>((c >> 16) & 0xFF));
}

// Paints w's client area through its off-screen bitmap (made again when the
// size changed), so that the picture reaches the screen whole:
// draw(mem, client) draws into the bitmap, which is then copied to
// the screen at (0, 0). An empty client area draws and copies nothing.
template <typename Draw>
void PaintBuffered(CWnd& w, CDC& screen, CBitmap& offscreen, Draw&& draw) {
  CRect client;
  w.GetClientRect(&client);
  if (!FitOffscreen(offscreen, screen, client.Size())) return;
  CDC mem;
  mem.CreateCompatibleDC(&screen);
  CBitmap* old = mem.SelectObject(&offscreen);
  draw(mem, client);
  screen.BitBlt(0, 0, client.Width(), client.Height(), &mem, 0, 0, SRCCOPY);
  mem.SelectObject(old);
}

// The brush w's parent answers WM_CTLCOLORSTATIC with (null without an
// answer): what shows around a control that does not paint its whole area.
// Only the brush is taken: the colours the parent sets stay with it.
inline HBRUSH ParentStaticBrush(CWnd& w, CDC& dc) {
  CWnd* parent = w.GetParent();
  if (!parent) return nullptr;
  const int saved = ::SaveDC(dc.m_hDC);
  const auto answer = reinterpret_cast<HBRUSH>(
      parent->SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.m_hDC), reinterpret_cast<LPARAM>(w.m_hWnd)));
  ::RestoreDC(dc.m_hDC, saved);
  return answer;
}

}  // namespace lumetra
