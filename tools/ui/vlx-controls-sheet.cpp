// vlx-controls-sheet: one dialog holding every system control in several
// states. On a display it is interactive and prints the notifications it
// gets; with --snapshot it opens its drop-down and a message box offscreen
// and writes their picture.
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vlx/cli.h"
#include "vlx/output_file.h"
#include "vlx/ui.h"
#include "win/commctrl.h"
#include "win/user.h"

namespace {

// Printed by --help, and after the reason on a bad command line.
constexpr const char* kUsage =
    "usage: vlx-controls-sheet [--snapshot <file.png>]\n"
    "Shows a dialog with every system control in several states. Without options it runs on\n"
    "the display DISPLAY names (offscreen with VLX_UI_BACKEND=offscreen; without either it\n"
    "says so and exits 1) until it is closed (Esc, Alt+F4 or the close box), printing each\n"
    "notification on stdout, one a line:\n"
    "  <CODE> <id>                 a WM_COMMAND, e.g. \"BN_CLICKED 1001\", \"LBN_SELCHANGE 1020\"\n"
    "  MCN_SELCHANGE|MCN_SELECT <id> <yyyy-mm-dd>   a month calendar's WM_NOTIFY\n"
    "  MessageBox <IDOK|IDCANCEL>  what the message box answered\n"
    "  NOTIFY <code> <id>          any other WM_NOTIFY; codes without a name print as a number\n"
    "Control ids: 1001 default push button \"Default\", 1002 disabled push button,\n"
    "  1003 check box (checked), 1004/1005 radio buttons (1004 checked), 1006 static with an\n"
    "  icon, 1007 push button \"Message...\" (opens the message box), 1010 edit (selection),\n"
    "  1011 password edit, 1020 list box (scrolled, item 7 selected), 1021 drop-down list\n"
    "  combo box, 1022 month calendar (today fixed at 2024-05-17).\n"
    "  --snapshot <file.png>  runs offscreen, opens the drop-down and the message box, writes\n"
    "                         the picture of the screen around them and exits\n"
    "Exit code 0 on success, 1 on a failure (printed), 2 on a bad command line.\n";

// Control ids from the help text; tests look controls up by these numbers, and kSheet is the
// dialog template's resource id.
enum : WORD {
  kDefault = 1001,
  kDisabled = 1002,
  kCheck = 1003,
  kRadioOne = 1004,
  kRadioTwo = 1005,
  kIcon = 1006,
  kMessage = 1007,
  kEdit = 1010,
  kPassword = 1011,
  kList = 1020,
  kCombo = 1021,
  kCalendar = 1022,
  kGroup = 1030,
  kSheet = 100,
};

// Posted to the sheet: open the message box; then, from inside its loop, take
// the picture and close both.
constexpr UINT kOpenMessageBox = WM_APP + 1;
constexpr UINT kSnapshotAndClose = WM_APP + 2;

constexpr DWORD kShown = WS_VISIBLE;
// SYSTEMTIME fields in order: year, month, day of week, day, then hours through milliseconds at
// zero; used as both today and the selection, so the calendar never depends on the clock.
constexpr SYSTEMTIME kToday{2024, 5, 5, 17, 0, 0, 0, 0};

// The fixed layout that the pixel regions in the controls sheet test are measured against; moving
// or resizing a control moves what those checks probe.
const vlx::ui::ResourceTable kResources({
    {kSheet,
     {L"System controls",
      DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
      0,
      L"MS Shell Dlg",
      8,
      0,
      0,
      372,
      170,
      {
          {L"BUTTON", L"Buttons", kGroup, kShown | BS_GROUPBOX, 0, 7, 4, 150, 92},
          {L"BUTTON", L"Default", kDefault, kShown | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 15, 16, 60, 14},
          {L"BUTTON", L"Disabled", kDisabled, kShown | BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP, 0, 85, 16, 60, 14},
          {L"BUTTON", L"Check box", kCheck, kShown | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 15, 38, 70, 10},
          {L"BUTTON", L"Radio one", kRadioOne, kShown | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 15, 52, 70, 10},
          {L"BUTTON", L"Radio two", kRadioTwo, kShown | BS_AUTORADIOBUTTON, 0, 15, 64, 70, 10},
          {L"STATIC", nullptr, kIcon, kShown | SS_ICON | WS_GROUP, 0, 110, 38, 20, 20},
          {L"BUTTON", L"Message...", kMessage, kShown | BS_PUSHBUTTON | WS_TABSTOP, 0, 85, 76, 60, 14},
          {L"EDIT", L"Selected text", kEdit, kShown | ES_AUTOHSCROLL | ES_NOHIDESEL | WS_BORDER | WS_TABSTOP, 0, 7,
           104, 150, 14},
          {L"EDIT", L"secret", kPassword, kShown | ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 0, 7, 124,
           150, 14},
          {L"LISTBOX", nullptr, kList,
           kShown | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0, 165, 7, 70, 60},
          {L"COMBOBOX", nullptr, kCombo, kShown | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 7, 146, 70, 70},
          {MONTHCAL_CLASSW, nullptr, kCalendar, kShown | WS_TABSTOP | WS_BORDER, 0, 242, 7, 124, 100},
      }}},
});

// Where --snapshot writes its picture (empty: interactive).
std::string gSnapshot;
// The exit code main returns; set to 1 when the picture fails, while the dialog still closes
// normally.
int gResult = 0;

// Flushed after each line so a reader of redirected stdout, such as a test polling the log file,
// sees each notification at once.
void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// WM_COMMAND codes mean different things for each class.
const char* CommandName(WORD id, WORD code) {
  // The same code value names different events for edits, list boxes, combo boxes and buttons, so
  // the id picks the table first.
  switch (id) {
    case kEdit:
    case kPassword:
      switch (code) {
        case EN_SETFOCUS: return "EN_SETFOCUS";
        case EN_KILLFOCUS: return "EN_KILLFOCUS";
        case EN_CHANGE: return "EN_CHANGE";
        case EN_UPDATE: return "EN_UPDATE";
        case EN_MAXTEXT: return "EN_MAXTEXT";
        case EN_HSCROLL: return "EN_HSCROLL";
      }
      return nullptr;
    case kList:
      switch (code) {
        case LBN_SELCHANGE: return "LBN_SELCHANGE";
        case LBN_DBLCLK: return "LBN_DBLCLK";
        case LBN_SELCANCEL: return "LBN_SELCANCEL";
        case LBN_SETFOCUS: return "LBN_SETFOCUS";
        case LBN_KILLFOCUS: return "LBN_KILLFOCUS";
      }
      return nullptr;
    case kCombo:
      switch (code) {
        case CBN_SELCHANGE: return "CBN_SELCHANGE";
        case CBN_DBLCLK: return "CBN_DBLCLK";
        case CBN_SETFOCUS: return "CBN_SETFOCUS";
        case CBN_KILLFOCUS: return "CBN_KILLFOCUS";
        case CBN_DROPDOWN: return "CBN_DROPDOWN";
        case CBN_CLOSEUP: return "CBN_CLOSEUP";
        case CBN_SELENDOK: return "CBN_SELENDOK";
        case CBN_SELENDCANCEL: return "CBN_SELENDCANCEL";
      }
      return nullptr;
    // Buttons and any other id, including IDOK and IDCANCEL sent by the dialog itself, use the
    // button names.
    default:
      switch (code) {
        case BN_CLICKED: return "BN_CLICKED";
        case BN_DOUBLECLICKED: return "BN_DOUBLECLICKED";
        case BN_SETFOCUS: return "BN_SETFOCUS";
        case BN_KILLFOCUS: return "BN_KILLFOCUS";
      }
      return nullptr;
  }
}

void PrintCommand(WORD id, WORD code) {
  const char* name = CommandName(id, code);
  // Codes without a name print as "WM_COMMAND <code> <id>", so no notification goes unseen.
  Print((name ? std::string(name) : "WM_COMMAND " + std::to_string(code)) + " " + std::to_string(id));
}

void PrintNotify(const NMHDR& n) {
  const std::string id = std::to_string(n.idFrom);
  if (n.code == MCN_SELCHANGE || n.code == MCN_SELECT) {
    // For these two codes the notification is an NMSELCHANGE beginning with the NMHDR, so the cast
    // reads its start date.
    const SYSTEMTIME& d = reinterpret_cast<const NMSELCHANGE&>(n).stSelStart;
    char date[32];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", d.wYear, d.wMonth, d.wDay);
    Print(std::string(n.code == MCN_SELCHANGE ? "MCN_SELCHANGE " : "MCN_SELECT ") + id + " " + date);
    return;
  }
  // Cast to int so notification codes defined as negative values print signed.
  Print("NOTIFY " + std::to_string(static_cast<int>(n.code)) + " " + id);
}

void Fill(HWND dlg) {
  SendDlgItemMessageW(dlg, kCheck, BM_SETCHECK, BST_CHECKED, 0);
  CheckRadioButton(dlg, kRadioOne, kRadioTwo, kRadioOne);
  SendDlgItemMessageW(dlg, kIcon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_INFORMATION)), 0);
  // Selects characters 0 to 8; ES_NOHIDESEL keeps the selection drawn while the edit has no focus.
  SendDlgItemMessageW(dlg, kEdit, EM_SETSEL, 0, 8);  // "Selected"
  for (int i = 1; i <= 20; ++i)
    SendDlgItemMessageW(dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>((L"Item " + std::to_wstring(i)).c_str()));
  // Indexes are zero-based: top index 4 shows Item 5 first, selection 6 is Item 7, and both are
  // out of view of a plain list start.
  SendDlgItemMessageW(dlg, kList, LB_SETTOPINDEX, 4, 0);
  SendDlgItemMessageW(dlg, kList, LB_SETCURSEL, 6, 0);  // "Item 7"
  for (const wchar_t* s : {L"PAL", L"NTSC", L"720p50", L"1080i25", L"1080p50"})
    SendDlgItemMessageW(dlg, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendDlgItemMessageW(dlg, kCombo, CB_SETCURSEL, 3, 0);
  SendDlgItemMessageW(dlg, kCalendar, MCM_SETTODAY, 0, reinterpret_cast<LPARAM>(&kToday));
  SendDlgItemMessageW(dlg, kCalendar, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&kToday));
}

// EnumWindows callback: grows the RECT passed through LPARAM by each visible top-level; returning
// TRUE keeps the enumeration going.
BOOL AddVisible(HWND h, LPARAM boxes) {
  if (!IsWindowVisible(h)) return TRUE;
  RECT r;
  GetWindowRect(h, &r);
  auto* box = reinterpret_cast<RECT*>(boxes);
  UnionRect(box, box, &r);
  return TRUE;
}

// cairo's PNG encoder writes into a string; the file gets it whole.
cairo_status_t AppendPng(void* png, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(png)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The screen around the visible top-levels, with a margin of desktop.
bool WritePicture(const std::string& path, std::string* why) {
  // Starts empty, and UnionRect with an empty rectangle yields the other one, so the first window
  // sets the box.
  RECT box{};
  EnumWindows(&AddVisible, reinterpret_cast<LPARAM>(&box));
  HBITMAP shot = vlx::ui::SnapshotScreen();
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  // Pixels are read only when the shot was taken; the bitmap is deleted either way.
  const bool read = shot && vlx::gdi::ReadBitmapPixels(shot, &w, &h, &px);
  if (shot) DeleteObject(shot);
  if (!read) {
    *why = "the screen could not be pictured";
    return false;
  }
  RECT screen{0, 0, w, h};
  // An 8-pixel margin, then clipped to the screen so every copied row lies inside `px`: a box
  // 0,0,100,50 becomes -8,-8,108,58, then 0,0,108,58.
  InflateRect(&box, 8, 8);
  IntersectRect(&box, &box, &screen);
  const int cw = box.right - box.left, ch = box.bottom - box.top;
  // RGB24 uses four bytes a pixel like `px`, but the stride may exceed cw*4, so rows are copied
  // one by one.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
  // cairo needs a flush before its data is written directly and mark_dirty after.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < ch; ++y)
    std::memcpy(data + static_cast<size_t>(y) * stride, &px[static_cast<size_t>(box.top + y) * w + box.left],
                static_cast<size_t>(cw) * 4);
  cairo_surface_mark_dirty(s);
  // Encoded, then written to a new file beside the picture's name and put in
  // its place once whole.
  std::string png;
  // Encoded into memory first, so a failed encoding touches no file.
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, &AppendPng, &png);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    *why = "cannot encode the picture " + path + ": " + cairo_status_to_string(st);
    return false;
  }
  // Open, Write and Commit run in that order; the chain stops at the first failure and its error
  // becomes the reason printed.
  vlx::cli::CReplacingOutput target(path);
  std::string error;
  if (!target.Open(&error) || !target.Write(png.data(), png.size(), &error) || !target.Commit(&error)) {
    *why = error;
    return false;
  }
  return true;
}

// What is still to be painted, painted now.
BOOL RepaintTop(HWND h, LPARAM) {
  // Forces pending paints, so a drop-down opened just before is in the picture.
  if (IsWindowVisible(h))
    RedrawWindow(h, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  return TRUE;
}

INT_PTR SheetProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      Fill(dlg);
      // Posted, not called, so the message box opens from the dialog's own loop once the dialog is
      // up.
      if (!gSnapshot.empty()) PostMessageW(dlg, kOpenMessageBox, 0, 0);
      return TRUE;
    case kOpenMessageBox: {
      // The request is taken by the message box's own loop, once it shows.
      if (!gSnapshot.empty()) PostMessageW(dlg, kSnapshotAndClose, 0, 0);
      const int answer = MessageBoxW(dlg, L"The system controls, each in several states.", L"Controls sheet",
                                     MB_OKCANCEL | MB_ICONINFORMATION);
      Print(std::string("MessageBox ") + (answer == IDOK ? "IDOK" : "IDCANCEL"));
      // In snapshot mode, closing the box also ends the dialog and with it the program.
      if (!gSnapshot.empty()) EndDialog(dlg, IDOK);
      return TRUE;
    }
    case kSnapshotAndClose: {
      SendDlgItemMessageW(dlg, kCombo, CB_SHOWDROPDOWN, TRUE, 0);
      EnumWindows(&RepaintTop, 0);
      std::string why;
      if (!WritePicture(gSnapshot, &why)) {
        std::fprintf(stderr, "vlx-controls-sheet: %s\n", why.c_str());
        gResult = 1;
      }
      SendDlgItemMessageW(dlg, kCombo, CB_SHOWDROPDOWN, FALSE, 0);
      // While the box is up it is the active window; posting IDOK answers it, which is why
      // "MessageBox IDOK" is printed.
      if (HWND box = GetActiveWindow(); box && box != dlg) PostMessageW(box, WM_COMMAND, IDOK, 0);
      return TRUE;
    }
    case WM_COMMAND:
      // Printed before acting, so IDCANCEL from Esc or the close box also appears on stdout.
      PrintCommand(LOWORD(wp), HIWORD(wp));
      if (LOWORD(wp) == kMessage && HIWORD(wp) == BN_CLICKED) PostMessageW(dlg, kOpenMessageBox, 0, 0);
      if (LOWORD(wp) == IDCANCEL) EndDialog(dlg, IDCANCEL);
      return TRUE;
    case WM_NOTIFY:
      PrintNotify(*reinterpret_cast<const NMHDR*>(lp));
      return TRUE;
  }
  // FALSE hands every other message to the default dialog handling.
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  // --snapshot takes exactly one non-empty file and selects the offscreen backend before any UI
  // starts, so no display is needed.
  if (argc == 3 && std::strcmp(argv[1], "--snapshot") == 0) {
    gSnapshot = argv[2];
    if (gSnapshot.empty()) return vlx::cli::BadUsage("vlx-controls-sheet", "--snapshot needs a file", kUsage);
    ::setenv("VLX_UI_BACKEND", "offscreen", 1);
  } else if (argc != 1) {
    return vlx::cli::BadUsage("vlx-controls-sheet", std::string("unexpected ") + argv[1], kUsage);
  }
  // Registers the date classes so the month calendar control in the template can be created.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_DATE_CLASSES};
  InitCommonControlsEx(&icc);
  // A negative result means the dialog could not be created; otherwise the EndDialog value is
  // ignored and gResult decides the exit code.
  if (DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kSheet), nullptr, &SheetProc, 0) < 0) {
    std::fprintf(stderr, "vlx-controls-sheet: the sheet could not be shown (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  return gResult;
}
