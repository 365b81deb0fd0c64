// The dialog manager: dialogs from templates, the dialog class and its
// default procedure, modal loops, dialog units.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "../controls/default_button.h"
#include "../resources/resources_internal.h"
#include "dialog_internal.h"
#include "vlx/ui.h"
#include "win/kernel.h"
#include "win/text.h"

namespace vlx::ui {
namespace {

constexpr const wchar_t* kDialogClass = L"#32770";

std::map<HWND, std::shared_ptr<DialogState>>& States() {
  static auto* m = new std::map<HWND, std::shared_ptr<DialogState>>;
  return *m;
}

// The dialog procedure of the dialog being created, stored by the first
// message DefDlgProc sees so that it also gets WM_NCCREATE and WM_CREATE.
thread_local DLGPROC t_pendingProc = nullptr;

int Scale(int v, int mul, int div) {
  const long long p = static_cast<long long>(v) * mul;
  return static_cast<int>(p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div));
}

void EnsureDialogClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_SAVEBITS;
  wc.lpfnWndProc = DefDlgProcW;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.lpszClassName = kDialogClass;
  wc.hIcon = nullptr;
  done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The class name of an item: a name or one of the original's ordinals.
std::wstring ItemClass(const wchar_t* name) {
  if (!name) return {};
  if (!IS_INTRESOURCE(name)) return name;
  switch (reinterpret_cast<uintptr_t>(name)) {
    case 0x80: return L"BUTTON";
    case 0x81: return L"EDIT";
    case 0x82: return L"STATIC";
    case 0x83: return L"LISTBOX";
    case 0x84: return L"SCROLLBAR";
    case 0x85: return L"COMBOBOX";
    default: return L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name));
  }
}

void LogUnknownClass(const std::wstring& name, WORD id) {
  static auto* logged = new std::set<std::wstring>;
  if (logged->insert(name).second)
    std::fprintf(stderr, "%s: dialog not created: item %u has the unknown window class \"%s\"\n",
                 program_invocation_short_name, id,
                 vlx::text::ToUtf8(name).c_str());
}

// Messages whose answer the dialog procedure returns itself (not through
// DWLP_MSGRESULT).
bool ReturnsDirectly(UINT msg) {
  switch (msg) {
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case 0x0039:  // WM_COMPAREITEM
    case 0x002E:  // WM_VKEYTOITEM
    case 0x002F:  // WM_CHARTOITEM
      return true;
    default: return false;
  }
}

HWND FirstTabItem(HWND dialog) { return GetNextDlgTabItem(dialog, nullptr, FALSE); }

// The control that had the focus, while it can take it again (still the
// dialog's, shown and enabled); else the first in the tab order.
HWND FocusToRestore(HWND dialog, HWND last) {
  if (last && IsWindow(last) && IsChild(dialog, last) && IsWindowVisible(last) && IsWindowEnabled(last)) return last;
  return FirstTabItem(dialog);
}

// The template's default push button: the first control answering DLGC_DEFPUSHBUTTON.
WORD FindDefaultButton(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (DlgCode(c) & DLGC_DEFPUSHBUTTON) return static_cast<WORD>(GetDlgCtrlID(c));
  return 0;
}

HWND CreateFromTemplate(HINSTANCE instance, const DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param) {
  if (!t) return nullptr;
  // Every class first: an unknown one makes nothing.
  for (const DialogItem& item : t->items) {
    const std::wstring cls = ItemClass(item.className);
    WNDCLASSEXW info{};
    if (cls.empty() || !GetClassInfoExW(instance, cls.c_str(), &info)) {
      LogUnknownClass(cls, item.id);
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
  }
  EnsureDialogClass();

  auto state = std::make_shared<DialogState>();
  if (t->style & DS_SETFONT) {
    LOGFONTW lf{};
    lf.lfHeight = -Scale(t->pointSize, 96, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    if (t->fontFace) wcsncpy(lf.lfFaceName, t->fontFace, LF_FACESIZE - 1);
    state->font = CreateFontIndirectW(&lf);
    state->ownsFont = state->font != nullptr;
  }
  if (!state->font) state->font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  state->base = BaseUnits(state->font);
  const SIZE b = state->base;

  DWORD style = t->style & ~WS_VISIBLE;
  DWORD exStyle = t->exStyle;
  if (t->style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  if (t->style & DS_CONTROL) {
    style &= ~(WS_CAPTION | WS_SYSMENU);
    exStyle |= WS_EX_CONTROLPARENT;
  }
  RECT r{Scale(t->x, b.cx, 4), Scale(t->y, b.cy, 8), 0, 0};
  r.right = r.left + Scale(t->cx, b.cx, 4);
  r.bottom = r.top + Scale(t->cy, b.cy, 8);
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  if (!(style & WS_CHILD)) {
    // Centred in and kept on the part of the screen windows may use.
    RECT area{0, 0, ScreenSize().cx, ScreenSize().cy};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (t->style & DS_CENTER) {
      r.left = area.left + (area.right - area.left - w) / 2;
      r.top = area.top + (area.bottom - area.top - h) / 2;
    } else if (parent && !(t->style & DS_ABSALIGN)) {
      POINT origin{0, 0};
      ClientToScreen(parent, &origin);
      r.left += origin.x;
      r.top += origin.y;
    }
    r.left = std::max<int>(area.left, std::min<int>(r.left, area.right - w));
    r.top = std::max<int>(area.top, std::min<int>(r.top, area.bottom - h));
    r.right = r.left + w;
    r.bottom = r.top + h;
  }

  t_pendingProc = proc;
  HWND dialog = CreateWindowExW(exStyle, t->className ? t->className : kDialogClass, t->caption ? t->caption : L"",
                                style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent, nullptr, instance,
                                reinterpret_cast<LPVOID>(param));
  t_pendingProc = nullptr;
  if (!dialog) {
    if (state->ownsFont) DeleteObject(state->font);
    return nullptr;
  }
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  States()[dialog] = state;
  // From now on a push button may be in a dialog of ours.
  vlx::controls::LendDefaultFollowsFocus(DefaultFollowsFocus);
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);

  for (const DialogItem& item : t->items) {
    const std::wstring cls = ItemClass(item.className);
    std::wstring text;
    if (item.text && IS_INTRESOURCE(item.text)) {
      text = {wchar_t(0xFFFF), static_cast<wchar_t>(reinterpret_cast<uintptr_t>(item.text))};
    } else if (item.text) {
      text = item.text;
    }
    RECT ir{item.x, item.y, item.x + item.cx, item.y + item.cy};
    MapDialogRect(dialog, &ir);
    HWND ctl = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, cls.c_str(), text.c_str(),
                               item.style | WS_CHILD, ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top, dialog,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance, nullptr);
    if (!IsWindow(dialog)) return nullptr;
    if (!ctl) {
      if (t->style & DS_NOFAILCREATE) continue;
      std::fprintf(stderr, "%s: dialog not created: item %u of class \"%s\" failed\n",
                   program_invocation_short_name, item.id,
                   vlx::text::ToUtf8(cls).c_str());
      DestroyWindow(dialog);
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
  }
  state->defId = FindDefaultButton(dialog);

  HWND first = FirstTabItem(dialog);
  const LRESULT setFocus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dialog)) return nullptr;
  if (setFocus && !(style & WS_CHILD) && !state->ended) {
    first = FirstTabItem(dialog);  // WM_INITDIALOG may have changed the controls
    if (first) {
      state->focus = first;
      if (t->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
      SetDialogFocus(dialog, first);
    }
  }
  if ((t->style & WS_VISIBLE) && !state->ended && IsWindow(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  return IsWindow(dialog) ? dialog : nullptr;
}

INT_PTR RunModal(HINSTANCE instance, const DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param) {
  if (!t) return -1;
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  HWND dialog = CreateFromTemplate(instance, t, parent, proc, param);
  if (!dialog) return -1;
  std::shared_ptr<DialogState> state = StateOf(dialog);
  state->modal = true;
  if (!state->ended) {
    if (owner && IsWindowEnabled(owner)) {
      EnableWindow(owner, FALSE);
      state->disabledOwner = owner;
    }
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (!GetFocus() || (GetFocus() != dialog && !IsChild(dialog, GetFocus()))) SetActiveWindow(dialog);
    RunNestedLoop(
        "DialogBox", [&] { return state->ended || !IsWindow(dialog); },
        [&](MSG& m) { return IsDialogMessageW(dialog, &m) != FALSE; });
  }
  // Ended by WM_QUIT or destroyed: the owner comes back all the same.
  if (state->disabledOwner) {
    EnableWindow(state->disabledOwner, TRUE);
    state->disabledOwner = nullptr;
  }
  if (IsWindow(dialog)) {
    if (owner && IsWindow(owner) && GetActiveWindow() == dialog) SetActiveWindow(owner);
    DestroyWindow(dialog);
  }
  return state->ended ? state->result : 0;
}

}  // namespace

std::shared_ptr<DialogState> StateOf(HWND dialog) {
  auto it = States().find(dialog);
  return it == States().end() ? nullptr : it->second;
}

SIZE BaseUnits(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE s{};
  GetTextExtentPoint32W(dc, kLetters, 52, &s);
  SelectObject(dc, old);
  DeleteDC(dc);
  return SIZE{(s.cx / 26 + 1) / 2, tm.tmHeight};
}

LRESULT DlgCode(HWND ctl, MSG* msg) {
  return ctl ? SendMessageW(ctl, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)) : 0;
}

}  // namespace vlx::ui

using namespace vlx::ui;

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  return CreateFromTemplate(instance, vlx::resources::FindDialogTemplate(instance, name), parent, proc, param);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND parent, DLGPROC proc, LPARAM param) {
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateFromTemplate(instance, t, parent, proc, param);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  return RunModal(instance, vlx::resources::FindDialogTemplate(instance, name), parent, proc, param);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxParamW(instance, reinterpret_cast<LPCWSTR>(name), parent, proc, param);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND parent, DLGPROC proc, LPARAM param) {
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return RunModal(instance, t, parent, proc, param);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto state = StateOf(dialog);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->ended = true;
  state->result = result;
  if (state->modal) {
    // The owner is enabled and active again before the dialog goes.
    HWND owner = state->disabledOwner;
    if (owner) {
      EnableWindow(owner, TRUE);
      state->disabledOwner = nullptr;
    }
    const bool active = GetActiveWindow() == dialog;
    ShowWindow(dialog, SW_HIDE);
    if (owner && active && IsWindow(owner)) SetActiveWindow(owner);
  }
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, RECT* r) {
  auto state = StateOf(dialog);
  if (!state || !r) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const SIZE b = state->base;
  *r = RECT{Scale(r->left, b.cx, 4), Scale(r->top, b.cy, 8), Scale(r->right, b.cx, 4), Scale(r->bottom, b.cy, 8)};
  return TRUE;
}

LONG GetDialogBaseUnits() {
  static const SIZE b = BaseUnits(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
  return MAKELONG(static_cast<WORD>(b.cx), static_cast<WORD>(b.cy));
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE && t_pendingProc) {
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_pendingProc));
    t_pendingProc = nullptr;
  }
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
  const INT_PTR answer = proc ? proc(dialog, msg, wParam, lParam) : 0;
  if (msg == WM_NCDESTROY) {
    if (auto state = StateOf(dialog)) {
      if (state->ownsFont) DeleteObject(state->font);
      if (state->disabledOwner) EnableWindow(state->disabledOwner, TRUE);
      state->disabledOwner = nullptr;
      States().erase(dialog);
    }
    return DefWindowProcW(dialog, msg, wParam, lParam);
  }
  if (answer) return ReturnsDirectly(msg) ? answer : (IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0);
  if (!IsWindow(dialog)) return 0;

  auto state = StateOf(dialog);
  switch (msg) {
    case WM_CTLCOLORDLG: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, GetSysColor(COLOR_3DFACE));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DFACE));
    }
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      auto brush = reinterpret_cast<HBRUSH>(SendMessageW(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
      if (!brush) brush = GetSysColorBrush(COLOR_3DFACE);
      RECT r;
      GetClientRect(dialog, &r);
      FillRect(dc, &r, brush);
      return 1;
    }
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ACTIVATE:
      if (!state) break;
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (f && IsChild(dialog, f)) state->focus = f;
      } else {
        HWND f = FocusToRestore(dialog, state->focus);
        if (f) SetDialogFocus(dialog, f);
        else SetFocus(dialog);
      }
      return 0;
    case WM_SETFOCUS: {
      if (!state) break;
      HWND f = FocusToRestore(dialog, state->focus);
      if (f) SetDialogFocus(dialog, f);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      HWND target = LOWORD(static_cast<DWORD_PTR>(lParam)) ? reinterpret_cast<HWND>(wParam)
                                                            : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
      if (target) SetDialogFocus(dialog, target);
      return 0;
    }
    case DM_GETDEFID:
      if (state && state->defId) return MAKELONG(state->defId, DC_HASDEFID);
      return 0;
    case DM_SETDEFID: {
      if (!state) return FALSE;
      const WORD id = static_cast<WORD>(wParam);
      if (id != state->defId) {
        HWND old = state->defId ? GetDlgItem(dialog, state->defId) : nullptr;
        if (old && old != state->tempDefault && (DlgCode(old) & DLGC_DEFPUSHBUTTON))
          SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        state->defId = id;
        HWND now = id ? GetDlgItem(dialog, id) : nullptr;
        if (now && !state->tempDefault && (DlgCode(now) & DLGC_UNDEFPUSHBUTTON))
          SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      }
      return TRUE;
    }
    case WM_GETDLGCODE: return 0;
    default: break;
  }
  return DefWindowProcW(dialog, msg, wParam, lParam);
}
