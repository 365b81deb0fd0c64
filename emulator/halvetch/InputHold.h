// The manager's one rule for the operator's input around its actions (the
// start and stop sequences, a launch, the close): what arrives while an
// action runs is dropped, whatever its kind. The operator presses again
// when nothing seems to happen, and a press waiting behind a stop would
// start the services again once the stop ended.
#pragma once

#include "win/user.h"

class CInputHold {
 public:
  // One action: held from its start until it ends, however it ends.
  class CAction {
   public:
    explicit CAction(CInputHold& hold);
    ~CAction();
    CAction(const CAction&) = delete;
    CAction& operator=(const CAction&) = delete;

   private:
    CInputHold& m_hold;
  };

  // The window's loop asks before it hands a message on: true for input
  // that arrived while an action ran, or within the double-click time from
  // the action's start (a key pressed twice in that time is one press, as a
  // double click is one click).
  bool Drops(const MSG& msg) const;

 private:
  // Keys (with the characters, accelerators and mnemonics they make) and
  // the pointer's presses, releases, moves and wheel, in the client area
  // and on the frame.
  static bool IsInput(UINT message);
  void Begin();
  // Takes and drops the input that waits, keeping a quit.
  void End();

  int m_running = 0;
  bool m_held = false;
  DWORD m_start = 0;
  DWORD m_until = 0;
};
