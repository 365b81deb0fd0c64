// The operator's input around the manager's actions (InputHold.h).
#include "InputHold.h"

#include <algorithm>
#include <utility>

#include "entrypoint/EntryPoint.h"

namespace {

// The pointer's messages on a window's frame, every button (the last is
// WM_NCMBUTTONDBLCLK).
constexpr UINT kFrameMouseFirst = WM_NCMOUSEMOVE;
constexpr UINT kFrameMouseLast = 0x00A9;

constexpr std::pair<UINT, UINT> kInputRanges[] = {
    {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}, {kFrameMouseFirst, kFrameMouseLast}};

// a before b on the tick count, across its wrap.
bool Before(DWORD a, DWORD b) { return static_cast<LONG>(a - b) < 0; }

}  // namespace

CInputHold::CAction::CAction(CInputHold& hold) : m_hold(hold) { m_hold.Begin(); }

CInputHold::CAction::~CAction() { m_hold.End(); }

bool CInputHold::IsInput(UINT message) {
  return std::any_of(std::begin(kInputRanges), std::end(kInputRanges),
                     [message](const auto& range) { return message >= range.first && message <= range.second; });
}

bool CInputHold::Drops(const MSG& msg) const {
  if (!IsInput(msg.message)) return false;
  return m_running > 0 || (m_held && Before(msg.time, m_until));
}

void CInputHold::Begin() {
  if (m_running++ == 0) m_start = ::GetTickCount();
}

void CInputHold::End() {
  VLX_BEGIN_METHOD_A(entry, "CInputHold::End");
    if (--m_running > 0) return;
    // What waits arrived while the action ran. A screen hands its input on
    // one report at a time, each once the one before was taken: taken until
    // none is left.
    bool quit = false;
    WPARAM quitCode = 0;
    for (bool took = true; took;) {
      took = false;
      for (const auto& [first, last] : kInputRanges) {
        MSG dropped;
        while (::PeekMessageW(&dropped, nullptr, first, last, PM_REMOVE)) {
          if (dropped.message == WM_QUIT) {
            quit = true;
            quitCode = dropped.wParam;
            break;
          }
          took = true;
        }
      }
    }
    // The program was told to end meanwhile: that stays.
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    const DWORD now = ::GetTickCount();
    const DWORD doubleClickEnd = m_start + ::GetDoubleClickTime();
    m_until = Before(now, doubleClickEnd) ? doubleClickEnd : now;
    m_held = true;
  VLX_END_METHOD_A(entry);
}
