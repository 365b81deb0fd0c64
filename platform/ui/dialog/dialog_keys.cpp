// The dialog's keyboard (IsDialogMessage), tab and group order, and the
// calls on controls by id.
#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "dialog_internal.h"
#include "win/text.h"

namespace vlx::ui {
namespace {

bool Usable(HWND h) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The controls of the dialog in tab order: children in z-order, going into
// usable WS_EX_CONTROLPARENT children (child dialogs) in place of them.
void Collect(HWND parent, std::vector<HWND>& out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if ((GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && Usable(c)) Collect(c, out);
    else out.push_back(c);
  }
}

// ctl or its ancestor that is in the list (a control's own child, such as a
// combo box's edit, stands for the control).
size_t IndexOf(const std::vector<HWND>& list, HWND dialog, HWND ctl) {
  for (HWND h = ctl; h && h != dialog; h = GetParent(h)) {
    auto it = std::find(list.begin(), list.end(), h);
    if (it != list.end()) return static_cast<size_t>(it - list.begin());
  }
  return list.size();
}

WORD EnterCommand(HWND dialog, HWND focus, LRESULT focusCode) {
  if (focus && (focusCode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && IsChild(dialog, focus))
    return static_cast<WORD>(GetDlgCtrlID(focus));
  const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  return HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID ? LOWORD(static_cast<DWORD_PTR>(def)) : IDOK;
}

void SendCommand(HWND dialog, WORD id) {
  HWND ctl = GetDlgItem(dialog, id);
  if (ctl && !IsWindowEnabled(ctl)) return;  // a disabled button does nothing
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

}  // namespace

namespace {
// Gives a push button the default look or takes it away; nothing when it has
// it already (a restyle repaints).
void ShowAsDefault(HWND button, bool on) {
  const LRESULT code = DlgCode(button);
  if (on && (code & DLGC_UNDEFPUSHBUTTON)) SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  if (!on && (code & DLGC_DEFPUSHBUTTON)) SendMessageW(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
}

// The nearest ancestor of ctl that is a dialog of this manager.
HWND DialogOf(HWND ctl) {
  for (HWND h = GetParent(ctl); h; h = GetParent(h))
    if (StateOf(h)) return h;
  return nullptr;
}
}  // namespace

void ShowDefaultFor(HWND dialog, HWND ctl) {
  auto state = StateOf(dialog);
  if (!state) return;
  // A push button with the focus looks default; the dialog's own default
  // button looks so again when the focus leaves the push buttons.
  HWND real = state->defId ? GetDlgItem(dialog, state->defId) : nullptr;
  if (DlgCode(ctl) & (DLGC_UNDEFPUSHBUTTON | DLGC_DEFPUSHBUTTON)) {
    if (state->tempDefault && state->tempDefault != ctl && IsWindow(state->tempDefault))
      ShowAsDefault(state->tempDefault, false);
    if (real && real != ctl) ShowAsDefault(real, false);
    ShowAsDefault(ctl, true);
    state->tempDefault = ctl == real ? nullptr : ctl;
  } else if (state->tempDefault) {
    if (IsWindow(state->tempDefault)) ShowAsDefault(state->tempDefault, false);
    state->tempDefault = nullptr;
    if (real) ShowAsDefault(real, true);
  }
  state->focus = ctl;
}

void DefaultFollowsFocus(HWND button, HWND focus) {
  HWND dialog = DialogOf(button);
  if (dialog && focus && IsChild(dialog, focus)) ShowDefaultFor(dialog, focus);
}

void SetDialogFocus(HWND dialog, HWND ctl) {
  ShowDefaultFor(dialog, ctl);
  if (DlgCode(ctl) & DLGC_HASSETSEL) SendMessageW(ctl, EM_SETSEL, 0, -1);
  SetFocus(ctl);
}

}  // namespace vlx::ui

using namespace vlx::ui;

HWND GetNextDlgTabItem(HWND dialog, HWND ctl, BOOL previous) {
  if (!IsWindow(dialog)) return nullptr;
  std::vector<HWND> list;
  Collect(dialog, list);
  if (list.empty()) return nullptr;
  const size_t n = list.size();
  size_t at = ctl ? IndexOf(list, dialog, ctl) : n;
  if (at == n) at = previous ? 0 : n - 1;  // so that the first step lands on the first (last) control
  for (size_t k = 1; k <= n; ++k) {
    const size_t i = previous ? (at + n - k % n) % n : (at + k) % n;
    HWND c = list[i];
    if (Usable(c) && (GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP)) return c;
  }
  return ctl;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND ctl, BOOL previous) {
  if (!IsWindow(dialog)) return nullptr;
  if (!ctl) ctl = GetWindow(dialog, GW_CHILD);
  if (!ctl) return nullptr;
  HWND parent = GetParent(ctl);
  std::vector<HWND> siblings;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) siblings.push_back(c);
  const auto it = std::find(siblings.begin(), siblings.end(), ctl);
  if (it == siblings.end()) return nullptr;
  const size_t at = static_cast<size_t>(it - siblings.begin());
  auto group = [&](size_t i) { return (GetWindowLongPtrW(siblings[i], GWL_STYLE) & WS_GROUP) != 0; };
  size_t first = at;
  while (first > 0 && !group(first)) --first;
  size_t end = at + 1;
  while (end < siblings.size() && !group(end)) ++end;
  const size_t n = end - first;
  for (size_t k = 1; k < n; ++k) {
    const size_t i = first + (previous ? (at - first + n - k) % n : (at - first + k) % n);
    if (Usable(siblings[i])) return siblings[i];
  }
  return ctl;
}

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (!dialog || !msg || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  HWND focus = GetFocus();
  switch (msg->message) {
    case WM_KEYDOWN: {
      const LRESULT code = DlgCode(msg->hwnd, msg);
      if (code & DLGC_WANTALLKEYS) break;
      switch (static_cast<int>(msg->wParam)) {
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          HWND next = GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0);
          if (next) SetDialogFocus(dialog, next);
          return TRUE;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          if (!focus || !IsChild(dialog, focus)) return TRUE;
          const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dialog, focus, back);
          if (next && next != focus) {
            SetDialogFocus(dialog, next);
            // Moving onto a radio button chooses it.
            if (DlgCode(next) & DLGC_RADIOBUTTON) SendMessageW(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN:
          SendCommand(dialog, EnterCommand(dialog, focus, code));
          return TRUE;
        case VK_ESCAPE:
          SendCommand(dialog, IDCANCEL);
          return TRUE;
        default: break;
      }
      break;
    }
    case WM_CHAR: {
      // The characters of the keys above, when something translated them.
      const auto c = static_cast<wchar_t>(msg->wParam);
      if (c != L'\t' && c != L'\r' && c != L'\x1b') break;
      const LRESULT code = DlgCode(msg->hwnd, msg);
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTCHARS)) break;
      if (c == L'\t' && (code & DLGC_WANTTAB)) break;
      return TRUE;
    }
    default: break;
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND ctl = GetDlgItem(dialog, id);
  return ctl ? SendMessageW(ctl, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND ctl = GetDlgItem(dialog, id);
  return ctl ? SetWindowTextW(ctl, text) : FALSE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND ctl = GetDlgItem(dialog, id);
  return ctl ? SetWindowTextA(ctl, text) : FALSE;
}

namespace {
template <class Char, class Get>
UINT GetItemText(HWND dialog, int id, Char* out, int max, Get get) {
  HWND ctl = GetDlgItem(dialog, id);
  if (!ctl) {
    if (out && max > 0) out[0] = 0;
    return 0;
  }
  return static_cast<UINT>(get(ctl, out, max));
}
}  // namespace

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int max) { return GetItemText(dialog, id, out, max, GetWindowTextW); }
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR out, int max) { return GetItemText(dialog, id, out, max, GetWindowTextA); }

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  const std::wstring text =
      isSigned ? std::to_wstring(static_cast<int>(value)) : std::to_wstring(value);
  return SetDlgItemTextW(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned) {
  if (ok) *ok = FALSE;
  HWND ctl = GetDlgItem(dialog, id);
  if (!ctl) return 0;
  const int length = GetWindowTextLengthW(ctl);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(ctl, text.data(), length + 1);
  text.resize(wcslen(text.c_str()));
  // Spaces around the number are allowed, nothing else.
  const size_t b = text.find_first_not_of(L' '), e = text.find_last_not_of(L' ');
  if (b == std::wstring::npos) return 0;
  text = text.substr(b, e - b + 1);
  if (text.empty() || (!isSigned && text[0] == L'-')) return 0;
  wchar_t* end = nullptr;
  errno = 0;
  const long long v = std::wcstoll(text.c_str(), &end, 10);
  if (errno || !end || *end || end == text.c_str()) return 0;
  if (isSigned ? (v < INT32_MIN || v > INT32_MAX) : (v < 0 || v > UINT32_MAX)) return 0;
  if (ok) *ok = TRUE;
  return static_cast<UINT>(v);
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!IsWindow(dialog)) return FALSE;
  for (int id = first; id <= last; ++id)
    if (HWND ctl = GetDlgItem(dialog, id)) SendMessageW(ctl, BM_SETCHECK, id == check ? 1 : 0, 0);
  return TRUE;
}
