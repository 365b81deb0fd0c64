// The polled press and hover state of the touch buttons (lumetra/PressHover.h).
#include "lumetra/PressHover.h"

#include <utility>

namespace lumetra {

// Default set-up: one part, where part 1 means the pointer is over the window and 0 means it is
// not.
CPressHover::CPressHover() : CPressHover(1, [](HWND self) { return PointerOver(self) ? 1u : 0u; }) {}

CPressHover::CPressHover(UINT parts, PartAt partAt) : m_parts(parts), m_partAt(std::move(partAt)) {}

UINT CPressHover::Poll(HWND self) { return Show(self, m_partAt(self)); }

// State encoding: 0 is idle, 1 to m_parts is a pressed part, and m_parts+1 to 2*m_parts is a
// hovered part. With one part, 1 is pressed and 2 is hover. Holding space while focused forces
// state 1.
UINT CPressHover::Show(HWND self, UINT part) {
  m_over = part != 0;
  if (focused && spaceHeld) {
    state = 1;
  } else if (m_over) {
    state = buttonDown ? part : part + m_parts;
  } else {
    buttonDown = FALSE;
    // Moving off the window clears buttonDown, so returning to it no longer shows a press.
    state = focused && focusShowsHover ? 1 + m_parts : 0;
  }
  RepaintOnChange(self, state, previous);
  return state;
}

void CPressHover::PointerMoved(CWnd& self, UINT firstMs) {
  self.KillTimer(timer);
  self.SetTimer(timer, firstMs);
  Poll(self.m_hWnd);
}

void CPressHover::PointerEntered(CWnd& self, UINT firstMs) {
  self.KillTimer(timer);
  self.SetTimer(timer, firstMs);
  // Entering shows part 1 directly rather than asking m_partAt.
  Show(self.m_hWnd, 1);
}

bool CPressHover::TimerDue(CWnd& self, UINT_PTR id, bool whileOver) {
  if (id != timer) return false;
  self.KillTimer(timer);
  Poll(self.m_hWnd);
  // After each poll the timer is re-armed. With whileOver set, it is re-armed only while the
  // pointer is still over the window, so polling stops after the pointer leaves.
  if (!whileOver || m_over) self.SetTimer(timer, kHoverPollMs);
  return true;
}

void CPressHover::KeyDown(CWnd& self, UINT ch) {
  if (ch != VK_SPACE) return;
  spaceHeld = TRUE;
  self.SetTimer(timer, kHoverFirstMs);
}

void CPressHover::KeyUp(UINT ch) {
  if (ch == VK_SPACE) spaceHeld = FALSE;
}

void CPressHover::FocusChanged(HWND self, bool gained) {
  focused = gained;
  if (!gained) spaceHeld = FALSE;
  if (focusShowsHover) Poll(self);
}

}  // namespace lumetra
