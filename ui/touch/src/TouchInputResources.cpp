// The templates of the keyboard, the keypad and the input dialog. The
// keyboard and keypad are plain pop-ups like every dialog on the touch base;
// the input dialog is an ordinary captioned dialog.
#include "lumetra/TouchInput.h"
#include "win/dialog.h"
#include "win/resource.h"

namespace {

using namespace lumetra;

constexpr DWORD kTouchDialogStyle = DS_SETFONT | WS_POPUP;
constexpr DWORD kShown = WS_VISIBLE;

const vlx::ui::ResourceTable kResources({
    {kKeyboardTemplate,
     {nullptr,
      kTouchDialogStyle,
      0,
      L"Tahoma",
      8,
      0,
      0,
      221,
      70,
      {
          {L"BUTTON", L"OK", IDOK, kShown | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 101, 50, 50, 14},
          {L"BUTTON", L"Cancel", IDCANCEL, kShown | BS_PUSHBUTTON | WS_TABSTOP, 0, 160, 50, 50, 14},
      }}},
    {kKeypadTemplate, {nullptr, kTouchDialogStyle, 0, L"Tahoma", 8, 0, 0, 186, 95, {}}},
    {kInputDlgTemplate,
     {kInputDlgCaption,
      DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
      0,
      L"Tahoma",
      8,
      0,
      0,
      184,
      46,
      {
          {L"EDIT", nullptr, kInputDlgEdit, kShown | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 7, 7, 170, 14},
          {L"BUTTON", L"OK", IDOK, kShown | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 73, 27, 50, 14},
          {L"BUTTON", L"Cancel", IDCANCEL, kShown | BS_PUSHBUTTON | WS_TABSTOP, 0, 127, 27, 50, 14},
      }}},
});

}  // namespace
