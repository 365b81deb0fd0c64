// The SCROLLBAR control: the non-client bar's geometry, drawing and tracking
// over the control's client area (SB_CTL), reporting to the parent. Its bar
// is the window core's own (a window's SB_CTL data), so the class lives here
// beside the non-client bars rather than with the other system controls.
#include "user_internal.h"
#include "win/listbox.h"

namespace vlx::user {

namespace {

void SendCode(HWND h, WORD code) {
  HWND parent = GetParent(h);
  if (!parent) return;
  const UINT msg = (GetWindowLongPtrW(h, GWL_STYLE) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  SendMessageW(parent, msg, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(h));
}

LRESULT ScrollBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = Find(h);
  if (!w) return 0;
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintScrollBar(w, SB_CTL, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (w->style & WS_TABSTOP) SetFocus(h);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ClientToScreen(h, &p);
      if ((w = Find(h))) TrackScrollBar(w, SB_CTL, p);
      return 0;
    }
    case WM_KEYDOWN: {
      WORD code;
      switch (wp) {
        case VK_UP:
        case VK_LEFT: code = SB_LINEUP; break;
        case VK_DOWN:
        case VK_RIGHT: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return 0;
      }
      SendCode(h, code);
      SendCode(h, SB_ENDSCROLL);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case SBM_SETSCROLLINFO:
      if (!lp) return 0;
      return SetBarInfo(w, SB_CTL, reinterpret_cast<const SCROLLINFO*>(lp), static_cast<BOOL>(wp));
    case SBM_GETSCROLLINFO:
      if (!lp) return FALSE;
      GetBarInfo(w, SB_CTL, reinterpret_cast<SCROLLINFO*>(lp));
      return TRUE;
    case SBM_SETPOS: {
      const int old = w->ctl.pos;
      SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(wp), 0};
      SetBarInfo(w, SB_CTL, &si, static_cast<BOOL>(lp));
      return old;
    }
    case SBM_GETPOS: return w->ctl.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      const int old = w->ctl.pos;
      SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wp), static_cast<int>(lp), 0, 0, 0};
      SetBarInfo(w, SB_CTL, &si, msg == SBM_SETRANGEREDRAW);
      return old;
    }
    case SBM_GETRANGE:
      if (wp) *reinterpret_cast<int*>(wp) = w->ctl.min;
      if (lp) *reinterpret_cast<int*>(lp) = w->ctl.max;
      return 0;
    default: return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

void RegisterScrollBarClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = ScrollBarProc;
  wc.lpszClassName = WC_SCROLLBARW;
  RegisterClassExW(&wc);
}

}  // namespace vlx::user
