// Internal: the single-line edit that the EDIT and rich edit classes share.
#pragma once

#include <memory>
#include <string>

#include "control_kit.h"

namespace vlx::controls {

struct EditState {
  std::wstring text;
  size_t anchor = 0, caret = 0;  // the selection runs between them; the caret is its moving end
  size_t limit = 30000;
  bool modified = false;
  wchar_t password = 0;
  int scroll = 0;  // pixels of text left of the visible part
  bool focused = false;
  bool tracking = false;  // a left press holds the capture
  // The rich edit class: its own background, no WM_CTLCOLOR*, change
  // notifications only as its event mask says.
  bool rich = false;
  bool systemBack = true;
  COLORREF back = 0;
  DWORD eventMask = 0;
  UINT textMode = 0;
};

// The state of every EDIT and rich edit window.
StateTable<EditState>& EditStates();
// The selection as set by EM_SETSEL (start -1: none; end -1: to the end).
void EditSetSelection(HWND hwnd, EditState& s, LONG start, LONG end);
void EditRepaint(HWND hwnd);
// The edit's handling of every message; rich selects the rich edit's ways.
LRESULT EditCommon(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, EditState& s, bool rich);

}  // namespace vlx::controls
