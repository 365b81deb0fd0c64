// Scroll bars: the non-client bars (WS_VSCROLL, WS_HSCROLL) and the bar of
// a scroll bar control (SB_CTL, its whole client area): their state, their
// drawing in a plain classic look and their tracking loop (arrows and page
// areas with auto-repeat, thumb drags).
#include <algorithm>

#include "user_internal.h"

namespace vlx::user {

namespace {

// Auto-repeat: the first repeat after 400 ms, then every 100 ms.
constexpr UINT kFirstRepeat = 400, kRepeat = 100;
constexpr UINT_PTR kRepeatTimer = 0xFFF0;

ScrollData& Data(Window* w, int bar) { return bar == SB_CTL ? w->ctl : bar == SB_VERT ? w->vscroll : w->hscroll; }

bool Vertical(const Window* w, int bar) { return bar == SB_VERT || (bar == SB_CTL && (w->style & SBS_VERT)); }

// The bar's rectangle in window coordinates.
RECT BarRect(const Window* w, int bar) {
  if (bar == SB_CTL) return w->client;
  const int size = GetSystemMetrics(bar == SB_VERT ? SM_CXVSCROLL : SM_CYHSCROLL);
  if (bar == SB_VERT) return RECT{w->client.right, w->client.top, w->client.right + size, w->client.bottom};
  return RECT{w->client.left, w->client.bottom, w->client.right, w->client.bottom + size};
}

struct Layout {
  int start, end;           // the bar along its axis
  int arrow;                // each arrow button's length
  int thumbStart, thumbEnd; // along the axis
};

Layout Lay(const Window* w, int bar, const ScrollData& d) {
  const RECT r = BarRect(w, bar);
  Layout l{};
  const bool vert = Vertical(w, bar);
  l.start = vert ? r.top : r.left;
  l.end = vert ? r.bottom : r.right;
  const int len = l.end - l.start;
  l.arrow = std::min<int>(vert ? r.right - r.left : r.bottom - r.top, len / 2);
  const int track = len - 2 * l.arrow;
  const int span = std::max(1, d.max - d.min + 1);
  int thumb = d.page ? std::max<int>(8, static_cast<int>(static_cast<long long>(track) * static_cast<int>(d.page) / span)) : l.arrow;
  thumb = std::min(thumb, track);
  const int range = std::max(1, span - std::max<int>(1, static_cast<int>(d.page)));
  const int room = track - thumb;
  const int pos = std::clamp(d.pos - d.min, 0, range);
  l.thumbStart = l.start + l.arrow + static_cast<int>(static_cast<long long>(room) * pos / range);
  l.thumbEnd = l.thumbStart + thumb;
  return l;
}

int MaxPos(const ScrollData& d) { return d.max - std::max<int>(static_cast<int>(d.page) - 1, 0); }

}  // namespace

void PaintScrollBar(Window* w, int bar, HDC dc) {
  const ScrollData& d = Data(w, bar);
  const RECT r = BarRect(w, bar);
  const Layout l = Lay(w, bar, d);
  const bool vert = Vertical(w, bar);
  auto Span = [&](int a, int b) { return vert ? RECT{r.left, a, r.right, b} : RECT{a, r.top, b, r.bottom}; };
  // The track: a non-client bar's window may colour it, a control's parent.
  HWND ask = w->handle;
  if (bar == SB_CTL) {
    ask = w->parent ? w->parent->handle : nullptr;
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
  }
  HBRUSH track = ask ? reinterpret_cast<HBRUSH>(SendMessageW(ask, WM_CTLCOLORSCROLLBAR, reinterpret_cast<WPARAM>(dc),
                                                            reinterpret_cast<LPARAM>(w->handle)))
                     : nullptr;
  if (!track || GetObjectType(track) != OBJ_BRUSH) track = GetSysColorBrush(COLOR_SCROLLBAR);
  RECT t = Span(l.start + l.arrow, l.end - l.arrow);
  FillRect(dc, &t, track);
  RECT first = Span(l.start, l.start + l.arrow), last = Span(l.end - l.arrow, l.end);
  DrawFrameControl(dc, &first, DFC_SCROLL, vert ? DFCS_SCROLLUP : DFCS_SCROLLLEFT);
  DrawFrameControl(dc, &last, DFC_SCROLL, vert ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT);
  const bool enabled = bar != SB_CTL || !(w->style & WS_DISABLED);
  if (enabled && d.max > d.min && (!d.page || static_cast<int>(d.page) <= d.max - d.min)) {
    RECT th = Span(l.thumbStart, l.thumbEnd);
    FillRect(dc, &th, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &th, EDGE_RAISED, BF_RECT);
  }
}

void PaintScrollBars(Window* w, HDC dc) {
  for (int bar : {SB_VERT, SB_HORZ})
    if (w->style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)) PaintScrollBar(w, bar, dc);
}

void TrackScrollBar(Window* w, int bar, POINT screen) {
  HWND h = w->handle;
  const bool vert = Vertical(w, bar);
  const UINT msg = vert ? WM_VSCROLL : WM_HSCROLL;
  // A control tells its parent, naming itself.
  const HWND to = bar == SB_CTL ? (w->parent ? w->parent->handle : nullptr) : h;
  const LPARAM from = bar == SB_CTL ? reinterpret_cast<LPARAM>(h) : 0;
  const POINT o = WindowOrigin(w);
  auto Along = [&](POINT p) { return vert ? p.y - o.y : p.x - o.x; };
  Layout l = Lay(w, bar, Data(w, bar));
  const int at = Along(screen);
  WORD code;
  if (at < l.start + l.arrow)
    code = SB_LINEUP;
  else if (at >= l.end - l.arrow)
    code = SB_LINEDOWN;
  else if (at < l.thumbStart)
    code = SB_PAGEUP;
  else if (at >= l.thumbEnd)
    code = SB_PAGEDOWN;
  else
    code = SB_THUMBTRACK;
  auto Send = [&](WORD c, int pos) {
    if (to) SendMessageW(to, msg, MAKEWPARAM(c, static_cast<WORD>(pos)), from);
  };
  const int grab = at - l.thumbStart;
  int trackPos = Data(w, bar).pos;
  if (code != SB_THUMBTRACK) {
    Send(code, 0);
    SetTimer(h, kRepeatTimer, kFirstRepeat, nullptr);
  }
  SetCapture(h);
  bool up = false;
  vlx::ui::RunNestedLoop(
      "scroll bar", [&] { return up || !IsWindow(h) || GetCapture() != h; },
      [&](MSG& m) {
        if (m.message == WM_TIMER && m.hwnd == h && m.wParam == kRepeatTimer) {
          SetTimer(h, kRepeatTimer, kRepeat, nullptr);
          Window* again = Find(h);
          if (!again) return true;
          // Page repeats stop once the thumb reaches the pointer.
          const Layout now = Lay(again, bar, Data(again, bar));
          const int p = Along(m.pt);
          if ((code == SB_PAGEUP && p >= now.thumbStart) || (code == SB_PAGEDOWN && p < now.thumbEnd)) return true;
          Send(code, 0);
          return true;
        }
        if (m.message == WM_MOUSEMOVE && code == SB_THUMBTRACK) {
          Window* again = Find(h);
          if (!again) return true;
          const ScrollData& d = Data(again, bar);
          const Layout now = Lay(again, bar, d);
          const int room = (now.end - now.arrow) - (now.start + now.arrow) - (now.thumbEnd - now.thumbStart);
          const int top = std::clamp(Along(m.pt) - grab - (now.start + now.arrow), 0, std::max(room, 0));
          const int span = std::max(1, MaxPos(d) - d.min);
          trackPos = d.min + (room > 0 ? static_cast<int>((static_cast<long long>(top) * span + room / 2) / room) : 0);
          Data(again, bar).trackPos = trackPos;
          Send(SB_THUMBTRACK, trackPos);
          return true;
        }
        if (m.message == WM_LBUTTONUP) {
          up = true;
          return true;
        }
        return (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
               (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST);
      });
  if (IsWindow(h)) {
    KillTimer(h, kRepeatTimer);
    if (GetCapture() == h) ReleaseCapture();
    if (code == SB_THUMBTRACK) Send(SB_THUMBPOSITION, trackPos);
    Send(SB_ENDSCROLL, 0);
  }
}


namespace {
void Redraw(Window* w, int bar) {
  if (!Visible(w)) return;
  if (bar == SB_CTL)
    InvalidateRect(w->handle, nullptr, FALSE);
  else
    RedrawWindow(w->handle, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
}
}  // namespace

int SetBarInfo(Window* w, int bar, const SCROLLINFO* info, BOOL redraw) {
  ScrollData* d = &Data(w, bar);
  if (info->fMask & SIF_RANGE) {
    d->min = info->nMin;
    d->max = std::max(info->nMin, info->nMax);
  }
  if (info->fMask & SIF_PAGE) d->page = std::min<UINT>(info->nPage, static_cast<UINT>(d->max - d->min + 1));
  if (info->fMask & SIF_POS) d->pos = info->nPos;
  d->pos = std::clamp(d->pos, d->min, std::max(d->min, MaxPos(*d)));
  if (redraw) Redraw(w, bar);
  return d->pos;
}

void GetBarInfo(Window* w, int bar, SCROLLINFO* info) {
  const ScrollData& d = Data(w, bar);
  if (info->fMask & SIF_RANGE) {
    info->nMin = d.min;
    info->nMax = d.max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = d.page;
  if (info->fMask & SIF_POS) info->nPos = d.pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = d.trackPos;
}

}  // namespace vlx::user

using namespace vlx::user;

// SB_CTL goes to the control as its SBM_ message; a window of another class
// answers those with 0 like any unknown message.
namespace {
Window* Bar(HWND hwnd, int bar) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (bar != SB_VERT && bar != SB_HORZ) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return w;
}
}  // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!info) return 0;
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, static_cast<WPARAM>(redraw), reinterpret_cast<LPARAM>(info)));
  Window* w = Bar(hwnd, bar);
  return w ? SetBarInfo(w, bar, info, redraw) : 0;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (!info) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
  Window* w = Bar(hwnd, bar);
  if (!w) return FALSE;
  GetBarInfo(w, bar, info);
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(hwnd, bar, &si)) return 0;
  const int old = si.nPos;
  si.nPos = pos;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, min, max, 0, 0, 0};
  SCROLLINFO probe{sizeof probe, SIF_POS, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(hwnd, bar, &probe)) return FALSE;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* min, int* max) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!min || !max || !GetScrollInfo(hwnd, bar, &si)) return FALSE;
  *min = si.nMin;
  *max = si.nMax;
  return TRUE;
}
