// The manager's dialogs and strings.
#include "resource.h"
#include "win/dialog.h"
#include "win/listbox.h"

namespace {

// Controls are shown with their dialog.
constexpr DWORD kShown = WS_VISIBLE;
// Every dialog in the table uses this style: DS_SETFONT makes each entry's font name and size
// apply, and WS_SYSMENU gives the window the system menu that OnInitDialog appends its About item
// to.
constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;

// The toggle and its label start disabled, as the start sequence expects, until SetUiState enables
// both; the label's template text and the status line's placeholder are overwritten by SetUiState
// through DoDataExchange. IDS_ABOUTBOX is the string OnInitDialog loads for the system menu, and
// its ampersand marks the item's access key; were it empty, neither the About item nor its
// separator would be added.
const vlx::ui::ResourceTable kResources(
    {
        {IDD_HALVETCH_DIALOG,
         {L"Serrat Manager",
          kDialogStyle,
          0,
          L"MS Shell Dlg",
          8,
          0,
          0,
          137,
          155,
          {
              {L"BUTTON", L"Start Services", IDC_TOGGLE, kShown | BS_PUSHBUTTON | BS_ICON | WS_DISABLED | WS_TABSTOP, 0, 7,
               69, 34, 30},
              {L"LISTBOX", nullptr, IDC_SERVICE_LIST,
               kShown | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0, 7, 17, 122, 45},
              {L"STATIC", L"Services:", IDC_STATIC, kShown | SS_LEFT, 0, 7, 7, 30, 8},
              {L"BUTTON", L"Launch Corvantis", IDC_LAUNCH, kShown | BS_PUSHBUTTON | BS_ICON | WS_TABSTOP, 0, 7, 105, 34, 30},
              {L"STATIC", L"Static", IDC_STATUS, kShown | SS_LEFT, 0, 0, 142, 137, 13},
              {L"STATIC", L"Stop Services", IDC_TOGGLE_LABEL, kShown | SS_LEFT | WS_DISABLED, 0, 45, 79, 84, 8},
              {L"STATIC", L"Launch Corvantis", IDC_LAUNCH_LABEL, kShown | SS_LEFT, 0, 45, 117, 85, 8},
          }}},
        {IDD_ABOUTBOX,
         {L"About Halvetch",
          kDialogStyle,
          0,
          L"MS Shell Dlg",
          8,
          0,
          0,
          235,
          55,
          {
              {L"STATIC", MAKEINTRESOURCEW(IDR_MAINFRAME), IDC_STATIC, kShown | SS_ICON, 0, 11, 17, 20, 20},
              {L"STATIC", L"Halvetch Version 1.0", IDC_STATIC, kShown | SS_LEFT | SS_NOPREFIX, 0, 40, 10, 119, 8},
              {L"STATIC", L"Emulator and services", IDC_STATIC, kShown | SS_LEFT, 0, 40, 25, 119, 8},
              {L"BUTTON", L"OK", IDOK, kShown | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0, 178, 7, 50, 16},
          }}},
    },
    {{IDS_ABOUTBOX, L"&About Halvetch..."}});

}  // namespace
