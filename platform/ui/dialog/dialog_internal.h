// Internal: the dialog manager's state per dialog window (UI thread only).
#pragma once

#include <memory>

#include "win/dialog.h"

namespace vlx::ui {

struct DialogState {
  HFONT font = nullptr;
  bool ownsFont = false;
  SIZE base{};          // base units of the font
  WORD defId = 0;       // 0: none (Enter gives IDOK)
  HWND tempDefault = nullptr;  // a push button shown as default while it has the focus
  HWND focus = nullptr;        // the control to focus again on activation
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  HWND disabledOwner = nullptr;  // enabled again by EndDialog
};

// The state of a dialog made by this manager (null for other windows).
std::shared_ptr<DialogState> StateOf(HWND dialog);
// Base units (average letter width, height) of a font.
SIZE BaseUnits(HFONT font);
// Focuses a control as the dialog's keyboard does: selects an edit's text and
// moves the default look to a push button that gets the focus.
void SetDialogFocus(HWND dialog, HWND ctl);
// The default look of the dialog's push buttons for a control that has (or
// is about to get) the focus, and the control the dialog focuses again.
void ShowDefaultFor(HWND dialog, HWND ctl);
// Lent to the push buttons (controls/default_button.h): as the focus comes
// to a push button or leaves it for focus, the default look follows the
// focus inside the button's dialog.
void DefaultFollowsFocus(HWND button, HWND focus);
// The control's WM_GETDLGCODE answer (0 for null).
LRESULT DlgCode(HWND ctl, MSG* msg = nullptr);

}  // namespace vlx::ui
