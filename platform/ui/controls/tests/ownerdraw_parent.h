// Test helper: a top-level window that parents owner-drawn list and combo
// boxes, answering and recording what they ask of it.
#pragma once

#include <functional>
#include <vector>

#include "vlxtest/ui.h"
#include "win/listbox.h"

namespace vlxtest {

struct DeletedItem {
  UINT id;
  ULONG_PTR data;
  bool operator==(const DeletedItem&) const = default;
};

class OwnerDrawParent {
 public:
  // Client origin at screen (100, 100), 400 x 600.
  RecordingWindow window{WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 700}};
  HWND control = nullptr;  // whose WM_COMMAND notifications are kept
  // WM_CTLCOLORLISTBOX: these colours set in the DC; the brush when set.
  COLORREF back = CLR_INVALID, ink = CLR_INVALID;
  HBRUSH brush = nullptr;
  // WM_MEASUREITEM's answer for an item.
  std::function<UINT(const MEASUREITEMSTRUCT&)> height = [](const MEASUREITEMSTRUCT&) { return 20u; };

  std::vector<WORD> notes;
  std::vector<MEASUREITEMSTRUCT> measured;
  std::vector<DRAWITEMSTRUCT> drawn;
  std::vector<COLORREF> drawnBack;  // the DC's background colour in each WM_DRAWITEM
  std::vector<DeletedItem> deleted;

  OwnerDrawParent() {
    window.handler = [this](HWND, UINT m, WPARAM wp, LPARAM lp, LRESULT* r) {
      switch (m) {
        case WM_CTLCOLORLISTBOX:
          if (back != CLR_INVALID) SetBkColor(reinterpret_cast<HDC>(wp), back);
          if (ink != CLR_INVALID) SetTextColor(reinterpret_cast<HDC>(wp), ink);
          // Answered whenever it sets something: DefWindowProc would set its own colours.
          *r = reinterpret_cast<LRESULT>(brush);
          return brush != nullptr || back != CLR_INVALID || ink != CLR_INVALID;
        case WM_MEASUREITEM: {
          auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
          mis->itemHeight = height(*mis);
          measured.push_back(*mis);
          *r = TRUE;
          return true;
        }
        case WM_DRAWITEM: {
          auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
          drawn.push_back(*dis);
          drawnBack.push_back(GetBkColor(dis->hDC));
          *r = TRUE;
          return true;
        }
        case WM_DELETEITEM: {
          auto* dis = reinterpret_cast<DELETEITEMSTRUCT*>(lp);
          deleted.push_back(DeletedItem{dis->itemID, dis->itemData});
          *r = TRUE;
          return true;
        }
        case WM_COMMAND:
          if (control && reinterpret_cast<HWND>(lp) == control) notes.push_back(HIWORD(wp));
          return false;
        default: return false;
      }
    };
  }
  HWND hwnd() const { return window.hwnd(); }
};

}  // namespace vlxtest
