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

// A paint through an off-screen bitmap, so that a control's picture reaches
// the screen whole: Dc() draws into the bitmap, which is copied to the screen
// at (0, 0) when the scope ends. With the control's own bitmap it is made
// again only when the size changed; an empty size draws and copies nothing.
class CBackBuffer {
 public:
  CBackBuffer(CDC& screen, CBitmap& offscreen, CSize size) : m_screen(screen), m_size(size) {
    if (FitOffscreen(offscreen, screen, size)) Select(offscreen);
  }
  // A bitmap made for this paint alone.
  CBackBuffer(CDC& screen, CSize size) : m_screen(screen), m_size(size) {
    m_own.CreateCompatibleBitmap(&screen, size.cx, size.cy);
    Select(m_own);
  }
  ~CBackBuffer() {
    if (!m_selected) return;
    m_screen.BitBlt(0, 0, m_size.cx, m_size.cy, &m_mem, 0, 0, SRCCOPY);
    m_mem.SelectObject(m_old);
  }
  CBackBuffer(const CBackBuffer&) = delete;
  CBackBuffer& operator=(const CBackBuffer&) = delete;

  explicit operator bool() const { return m_selected; }
  CDC& Dc() { return m_mem; }

 private:
  void Select(CBitmap& bitmap) {
    m_mem.CreateCompatibleDC(&m_screen);
    m_old = m_mem.SelectObject(&bitmap);
    m_selected = true;
  }

  CDC& m_screen;
  CSize m_size;
  CBitmap m_own;
  CDC m_mem;
  CBitmap* m_old = nullptr;
  bool m_selected = false;
};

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
