// The list box, combo box, scroll bar and month calendar classes, registered
// as system classes when the library loads, so every process has them.
#include "listbox_internal.h"

namespace vlx::controls {

// Sets the plain defaults on dc before it sends msg, so a parent that handles the message can
// override them and one that does not leaves them in place. When ask is null, no message is sent
// at all.
HBRUSH AskColours(HWND ask, HWND control, HDC dc, UINT msg) {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetBkMode(dc, OPAQUE);
  HBRUSH b = ask ? reinterpret_cast<HBRUSH>(SendMessageW(ask, msg, reinterpret_cast<WPARAM>(dc),
                                                         reinterpret_cast<LPARAM>(control)))
                 : nullptr;
  // A zero answer (the message went unhandled) or a handle that is not a brush falls back to the
  // system window-colour brush, so the caller has a brush to fill with.
  if (!b || GetObjectType(b) != OBJ_BRUSH) b = GetSysColorBrush(COLOR_WINDOW);
  return b;
}

void Notify(HWND to, HWND control, WORD code) {
  // With no window to tell, nothing is sent. The control's id is cut to a WORD to fit the low half
  // of wParam.
  if (to)
    SendMessageW(to, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
}

HFONT ControlFont(HWND h) {
  HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int LineHeight(HWND h) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, ControlFont(h));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  // tm starts zeroed, so if the metrics call fails the height stays 0 and the 16-pixel fallback is
  // used.
  return tm.tmHeight > 0 ? tm.tmHeight : 16;
}

namespace {

void Register(LPCWSTR name, WNDPROC proc, UINT style, HBRUSH background) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // CS_GLOBALCLASS lets windows of these classes be created from any module of the process, not
  // only the one whose instance registered them.
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  // One pointer of extra window bytes: slot 0 is where State, AttachState and FreeState keep each
  // control's state.
  wc.cbWndExtra = sizeof(void*);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// The one registration hook of these classes.
const bool g_registered = [] {
  Register(WC_LISTBOXW, ListBoxProc, CS_DBLCLKS, nullptr);
  // The combo box's pop-up list runs the same procedure as a plain list box, only under its own
  // class name.
  Register(VLX_COMBOLBOX_CLASS, ListBoxProc, CS_DBLCLKS | CS_SAVEBITS, nullptr);
  Register(WC_COMBOBOXW, ComboBoxProc, CS_DBLCLKS, nullptr);
  Register(WC_SCROLLBARW, ScrollBarProc, CS_DBLCLKS, nullptr);
  Register(MONTHCAL_CLASSW, MonthCalProc, 0, nullptr);
  return true;
}();

}  // namespace
}  // namespace vlx::controls
