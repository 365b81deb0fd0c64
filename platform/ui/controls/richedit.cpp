// The rich edit class ("RichEdit20W") as this system uses it: the
// single-line edit in plain text, with its own background colour, CHARRANGE
// selections and change notifications by event mask.
#include "edit_internal.h"

namespace vlx::controls {

namespace {

LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, EditState& s) {
  switch (msg) {
    case EM_SETTEXTMODE:
      // Plain text only, and only while the control is empty.
      if ((wParam & TM_RICHTEXT) || !s.text.empty()) return 1;
      s.textMode = static_cast<UINT>(wParam) | TM_PLAINTEXT;
      return 0;
    case EM_GETTEXTMODE: return s.textMode;
    case EM_SETBKGNDCOLOR: {
      const COLORREF old = s.systemBack ? GetSysColor(COLOR_WINDOW) : s.back;
      s.systemBack = wParam != 0;
      s.back = static_cast<COLORREF>(lParam);
      EditRepaint(hwnd);
      return static_cast<LRESULT>(old);
    }
    case EM_EXGETSEL: {
      if (auto* r = reinterpret_cast<CHARRANGE*>(lParam)) {
        r->cpMin = static_cast<LONG>(std::min(s.anchor, s.caret));
        r->cpMax = static_cast<LONG>(std::max(s.anchor, s.caret));
      }
      return 0;
    }
    case EM_EXSETSEL: {
      const auto* r = reinterpret_cast<const CHARRANGE*>(lParam);
      if (!r) return 0;
      EditSetSelection(hwnd, s, r->cpMin, r->cpMax);
      return static_cast<LRESULT>(std::max(s.anchor, s.caret));
    }
    case EM_EXLIMITTEXT: return EditCommon(hwnd, EM_LIMITTEXT, static_cast<WPARAM>(lParam), 0, s, true);
    case EM_GETEVENTMASK: return s.eventMask;
    case EM_SETEVENTMASK: {
      const DWORD old = s.eventMask;
      s.eventMask = static_cast<DWORD>(lParam);
      return old;
    }
    default: return EditCommon(hwnd, msg, wParam, lParam, s, true);
  }
}

}  // namespace

LRESULT RichEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return WithState(EditStates(), hwnd, msg, wParam, lParam,
                   [&](EditState& s) { return Handle(hwnd, msg, wParam, lParam, s); });
}

}  // namespace vlx::controls
