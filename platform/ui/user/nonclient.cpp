// The non-client area, drawn by the layer itself in a plain classic look:
// frames, borders and the caption with icon, text and close box; caption
// drags and the close box.
#include <algorithm>

#include "user_internal.h"

namespace vlx::user {

namespace {

bool HasCaption(const Window* w) { return (w->style & WS_CAPTION) == WS_CAPTION; }

// The caption band and the close box, in window coordinates.
RECT CaptionRect(const Window* w) {
  const RECT in = FrameInsets((w->style & ~(WS_CAPTION | WS_VSCROLL | WS_HSCROLL)) | WS_DLGFRAME, w->exStyle);
  const int width = w->rect.right - w->rect.left;
  return RECT{in.left, in.top, width - in.right, in.top + GetSystemMetrics(SM_CYCAPTION)};
}

RECT CloseBox(const Window* w) {
  const RECT c = CaptionRect(w);
  const int h = c.bottom - c.top - 4;
  return RECT{c.right - 2 - h - 2, c.top + 2, c.right - 2, c.top + 2 + h};
}

}  // namespace

// The caption's icon: WM_SETICON's small one (else its big one), else the
// class icon, which a dialog frame does without.
HICON CaptionIcon(const Window* w) {
  if ((w->style & WS_CAPTION) != WS_CAPTION || !(w->style & WS_SYSMENU)) return nullptr;
  if (w->icons[ICON_SMALL]) return w->icons[ICON_SMALL];
  if (w->icons[ICON_BIG]) return w->icons[ICON_BIG];
  return (w->exStyle & WS_EX_DLGMODALFRAME) ? nullptr : w->cls->icon;
}

namespace {

void Fill(HDC dc, const RECT& r, int colour) { FillRect(dc, &r, GetSysColorBrush(colour)); }

void PaintFrame(Window* w) {
  HDC dc = GetDCEx(w->handle, nullptr, DCX_WINDOW);
  if (!dc) return;
  const RECT all{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  // The client area is not ours.
  ExcludeClipRect(dc, w->client.left, w->client.top, w->client.right, w->client.bottom);
  const bool thick = (w->exStyle & WS_EX_DLGMODALFRAME) || (w->style & WS_DLGFRAME);
  RECT r = all;
  if (thick) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    for (int i = 2; i < GetSystemMetrics(SM_CXFIXEDFRAME); ++i) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      InflateRect(&r, -1, -1);
    }
  } else if (w->style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  if (w->exStyle & WS_EX_CLIENTEDGE) {
    RECT e = w->client;
    InflateRect(&e, GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
    DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
  }
  PaintScrollBars(w, dc);
  if (HasCaption(w)) {
    const RECT cap = CaptionRect(w);
    const bool active = ShowsActive(w);
    Fill(dc, cap, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    int textLeft = cap.left + 4;
    if (const HICON icon = CaptionIcon(w)) {
      const int s = GetSystemMetrics(SM_CXSMICON);
      DrawIconEx(dc, cap.left + 2, cap.top + (cap.bottom - cap.top - s) / 2, icon, s, s, 0, nullptr, DI_NORMAL);
      textLeft = cap.left + 2 + s + 4;
    }
    RECT text{textLeft, cap.top, cap.right - 4, cap.bottom};
    if (w->style & WS_SYSMENU) {
      const RECT box = CloseBox(w);
      text.right = box.left - 4;
      RECT b = box;
      Fill(dc, b, COLOR_BTNFACE);
      DrawEdge(dc, &b, EDGE_RAISED, BF_RECT);
      // The cross: two diagonals, two pixels thick.
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
      HGDIOBJ old = SelectObject(dc, pen);
      const int m = 4, l = box.left + m, t = box.top + m - 1, rr = box.right - m - 1, bb = box.bottom - m - 1;
      for (int d = 0; d < 2; ++d) {
        MoveToEx(dc, l + d, t, nullptr);
        LineTo(dc, rr + d, bb + 1);
        MoveToEx(dc, rr - 1 + d, t, nullptr);
        LineTo(dc, l - 1 + d, bb + 1);
      }
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawTextW(dc, w->text.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  ReleaseDC(w->handle, dc);
}

// Follows the pointer while the left button is held: a nested loop under
// capture. Returns where it was released (screen).
template <class OnMove>
POINT Track(HWND h, const char* name, OnMove onMove) {
  SetCapture(h);
  bool up = false;
  POINT last;
  GetCursorPos(&last);
  vlx::ui::RunNestedLoop(
      name, [&] { return up || !IsWindow(h) || GetCapture() != h; },
      [&](MSG& m) {
        if (m.message == WM_MOUSEMOVE) {
          last = m.pt;
          onMove(last);
          return true;
        }
        if (m.message == WM_LBUTTONUP) {
          last = m.pt;
          up = true;
          return true;
        }
        if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
          up = true;
          return true;
        }
        // Other input waits until the drag ends; the rest is dispatched.
        return (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
               (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST);
      });
  if (GetCapture() == h) ReleaseCapture();
  return last;
}

}  // namespace

bool ShowsActive(const Window* w) {
  const Window* top = w;
  while (top->parent) top = top->parent;
  return GetActiveWindow() == top->handle;
}

LRESULT DefaultNonClient(Window* w, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  HWND h = w->handle;
  switch (msg) {
    case WM_NCPAINT: PaintFrame(w); return 0;
    case WM_SYSCHAR:
      // Alt+Space opens the top-level's system menu, from whichever of its
      // windows has the focus.
      if (wp == L' ') SendMessageW(Root(w)->handle, WM_SYSCOMMAND, SC_KEYMENU, L' ');
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level.
      if (wp == VK_F4 && (lp & (LPARAM{1} << 29)))
        PostMessageW(Root(w)->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wp == HTVSCROLL || wp == HTHSCROLL) {
        TrackScrollBar(w, wp == HTVSCROLL ? SB_VERT : SB_HORZ, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      } else if (wp == HTSYSMENU) {
        SendMessageW(h, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, lp);
      } else if (wp == HTCAPTION) {
        SendMessageW(h, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lp);
      } else if (wp == HTCLOSE) {
        const POINT at = Track(h, "close box", [](POINT) {});
        Window* again = Find(h);
        if (!again) return 0;
        RECT box = CloseBox(again);
        const POINT o = WindowOrigin(again);
        OffsetRect(&box, o.x, o.y);
        if (PtInRect(&box, at)) PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
      }
      return 0;
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_CLOSE:
          if (!(w->cls->style & CS_NOCLOSE)) SendMessageW(h, WM_CLOSE, 0, 0);
          return 0;
        case SC_MOUSEMENU:
        case SC_KEYMENU:
          if (w->style & WS_SYSMENU) OpenSystemMenu(w);
          return 0;
        case SC_MOVE: {
          POINT start;
          GetCursorPos(&start);
          const RECT from = w->rect;
          Track(h, "caption drag", [&](POINT p) {
            SetWindowPos(h, nullptr, from.left + p.x - start.x, from.top + p.y - start.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
          });
          return 0;
        }
        default: return 0;
      }
    default: *handled = false; return 0;
  }
}

}  // namespace vlx::user
