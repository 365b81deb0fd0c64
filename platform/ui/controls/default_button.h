// Internal, open to the dialog manager above the controls: the one thing a
// push button asks of the dialog it sits in.
#pragma once

#include "win/user.h"

namespace vlx::controls {

// Moves the default look inside the button's dialog as the focus comes to
// the push button or leaves it for `focus`.
using DefaultFollowsFocusFn = void (*)(HWND button, HWND focus);
// The dialog manager lends it when it makes its first dialog: until then no
// window is one of its dialogs, and a push button asks nothing.
void LendDefaultFollowsFocus(DefaultFollowsFocusFn follow);
void DefaultFollowsFocus(HWND button, HWND focus);

}  // namespace vlx::controls
