// CPressHover, the pressed and hovered state a touch button paints, composed
// into every button of the library, the bitmap text (whose click it keeps)
// and the touch edit (whose highlight it is). The state is polled, not taken
// from enter and leave messages: while the pointer is over the control its
// place is looked at every kHoverPollMs, and leaving forgets the button
// down, so a release elsewhere never clicks.
#pragma once

#include <functional>

#include "lumetra/Lumetra.h"

namespace lumetra {

class LUMETRA_API CPressHover {
 public:
  // The part of the control under the pointer: 0 off it, else 1 to parts.
  using PartAt = std::function<UINT(HWND self)>;

  // One part, under the pointer when it is over the window itself.
  CPressHover();
  CPressHover(UINT parts, PartAt partAt);

  // Looks where the pointer is and repaints the control when the state
  // changed: over part p, p while pressed (button down, or the space bar held
  // in the focused control) else p + parts; off the control 0 (a focused
  // menu row: hovered), and the button down is forgotten.
  UINT Poll(HWND self);

  // WM_MOUSEMOVE: polls now and again after firstMs.
  void PointerMoved(CWnd& self, UINT firstMs = kHoverFirstMs);
  // WM_MOUSEMOVE of a one-part control that takes the move itself for the
  // pointer being over it: shown so at once, polled after firstMs.
  void PointerEntered(CWnd& self, UINT firstMs);
  // WM_TIMER: false for another timer. Polls, and again after kHoverPollMs;
  // with whileOver, only while the pointer is on the control.
  bool TimerDue(CWnd& self, UINT_PTR id, bool whileOver = false);
  // The space bar presses a focused control, seen at the next poll.
  void KeyDown(CWnd& self, UINT ch);
  void KeyUp(UINT ch);
  // Losing the focus lets the space bar go; a menu row polls at once.
  void FocusChanged(HWND self, bool focused);

  UINT state = 0, previous = 0;
  BOOL buttonDown = FALSE, spaceHeld = FALSE, focused = FALSE;
  // A menu row: the keyboard's row is drawn as the pointer's would be.
  BOOL focusShowsHover = FALSE;
  UINT timer = kHoverTimer;

 private:
  // The state with the pointer over part (0: off the control).
  UINT Show(HWND self, UINT part);

  UINT m_parts;
  PartAt m_partAt;
  // The pointer was over the control at the last poll.
  bool m_over = false;
};

}  // namespace lumetra
