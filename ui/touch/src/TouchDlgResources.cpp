// The dialog templates of the library's dialogs. They are plain pop-ups: the
// touch look draws its own frame, the workstation look adds the caption and
// modal frame when the window is made.
#include "lumetra/TouchDlg.h"
#include "win/dialog.h"
#include "win/resource.h"

namespace {

using namespace lumetra;

constexpr DWORD kDialogStyle = DS_SETFONT | WS_POPUP;
// The message box's buttons are hidden until the button set places them.
constexpr DWORD kHiddenButton = BS_OWNERDRAW | WS_TABSTOP;

const vlx::ui::ResourceTable kResources({
    {kTemplateTouchDlg, {nullptr, kDialogStyle, 0, L"Tahoma", 8, 0, 0, 186, 95, {}}},
    {kTemplateMessageBox,
     {nullptr,
      kDialogStyle,
      0,
      L"Tahoma",
      8,
      0,
      0,
      269,
      121,
      {
          {L"BUTTON", L"OK", IDOK, kHiddenButton, 0, 212, 7, 50, 14},
          {L"BUTTON", L"Cancel", IDCANCEL, kHiddenButton, 0, 212, 24, 50, 14},
          {L"BUTTON", L"Yes", kIdYes, kHiddenButton, 0, 212, 41, 50, 14},
          {L"BUTTON", L"No", kIdNo, kHiddenButton, 0, 212, 58, 50, 14},
          {L"BUTTON", L"Abort", kIdAbort, kHiddenButton, 0, 212, 75, 50, 14},
          {L"BUTTON", L"Retry", kIdRetry, kHiddenButton, 0, 212, 92, 50, 14},
          {L"BUTTON", L"Ignore", kIdIgnore, kHiddenButton, 0, 212, 100, 50, 14},
      }}},
    {kTemplateModelessBox, {nullptr, kDialogStyle, 0, L"Tahoma", 8, 0, 0, 186, 95, {}}},
    {kTemplateCountdown, {nullptr, kDialogStyle, 0, L"Tahoma", 8, 0, 0, 221, 98, {}}},
    {kTemplateCalendar,
     {nullptr,
      kDialogStyle,
      0,
      L"Tahoma",
      8,
      0,
      0,
      107,
      90,
      {
          {L"SysMonthCal32", nullptr, kIdMonthCalendar, WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 107, 90},
      }}},
});

}  // namespace
