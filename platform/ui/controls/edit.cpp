// The EDIT class, single line: caret, selection by mouse and Shift, scrolling
// text, alignment, read-only and password fields, the text limit, the
// clipboard, and EN_UPDATE / EN_CHANGE around every change.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "edit_internal.h"
#include "win/memory.h"
#include "win/text.h"

namespace vlx::controls {

namespace {

constexpr int kMargin = 2;
constexpr size_t kDefaultLimit = 30000, kRichDefaultLimit = 32767;
constexpr size_t kNoLimit = 0x7FFFFFFE, kRichNoLimit = 64000;

std::wstring Shown(const EditState& s) {
  return s.password ? std::wstring(s.text.size(), s.password) : s.text;
}

// Where things are: x of every character boundary of the shown text, the
// text's origin in the client area, its line.
struct Layout {
  std::vector<int> xs;
  int origin = 0, top = 0, lineHeight = 0, visible = 0;
  int X(size_t i) const { return origin + xs[std::min(i, xs.size() - 1)]; }
};

std::vector<int> Boundaries(HDC dc, const std::wstring& shown) {
  std::vector<int> xs(shown.size() + 1, 0);
  for (size_t i = 1; i <= shown.size(); ++i) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(i), &sz);
    xs[i] = sz.cx;
  }
  return xs;
}

int TextWidth(HWND hwnd, const std::wstring& shown) {
  HDC dc = GetDC(hwnd);
  SelectObject(dc, ControlFont(hwnd, SYSTEM_FONT));
  SIZE sz{};
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &sz);
  ReleaseDC(hwnd, dc);
  return sz.cx;
}

int VisibleWidth(HWND hwnd) {
  RECT c;
  GetClientRect(hwnd, &c);
  return std::max(1, static_cast<int>(c.right - c.left) - 2 * kMargin);
}

// Measures the text and brings the caret into view (scrolling the text).
Layout Measure(HWND hwnd, EditState& s) {
  Layout l;
  HDC dc = GetDC(hwnd);
  SelectObject(dc, ControlFont(hwnd, SYSTEM_FONT));
  l.xs = Boundaries(dc, Shown(s));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ReleaseDC(hwnd, dc);
  RECT c;
  GetClientRect(hwnd, &c);
  l.lineHeight = tm.tmHeight;
  l.top = std::max(0, static_cast<int>(c.bottom - c.top - l.lineHeight) / 2);
  l.visible = VisibleWidth(hwnd);
  const int width = l.xs.back();
  int align = 0;
  if (width < l.visible) {
    const DWORD style = Style(hwnd);
    if (style & ES_RIGHT) align = l.visible - width - 1;
    else if (style & ES_CENTER) align = (l.visible - width) / 2;
    s.scroll = 0;
  } else {
    const int caretX = l.xs[std::min(s.caret, l.xs.size() - 1)];
    if (caretX < s.scroll) s.scroll = caretX;
    if (caretX >= s.scroll + l.visible) s.scroll = caretX - l.visible + 1;
    s.scroll = std::clamp(s.scroll, 0, width - l.visible + 1);
  }
  l.origin = kMargin + align - s.scroll;
  return l;
}

size_t CharAt(const Layout& l, int x) {
  size_t best = 0;
  for (size_t i = 1; i < l.xs.size(); ++i)
    if (std::abs(l.X(i) - x) < std::abs(l.X(best) - x)) best = i;
  return best;
}

void PlaceCaret(HWND hwnd, EditState& s) {
  if (!s.focused) return;
  const Layout l = Measure(hwnd, s);
  SetCaretPos(l.X(s.caret), l.top);
}

void Paint(HWND hwnd, HDC dc, EditState& s) {
  const int saved = SaveDC(dc);
  SelectObject(dc, ControlFont(hwnd, SYSTEM_FONT));
  const DWORD style = Style(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  if (s.rich) {
    const COLORREF back = s.systemBack ? GetSysColor(COLOR_WINDOW) : s.back;
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    SetBkColor(dc, back);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  } else {
    // Read-only and disabled fields are coloured as statics.
    const UINT msg = (!enabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    FillRect(dc, &client, AskColours(ColourParent(hwnd), hwnd, dc, msg));
  }
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  const Layout l = Measure(hwnd, s);
  const std::wstring shown = Shown(s);
  TextOutW(dc, l.X(0), l.top, shown.c_str(), static_cast<int>(shown.size()));
  const size_t a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
  if (a < b && (s.focused || (style & ES_NOHIDESEL))) {
    const RECT sel{l.X(a), l.top, l.X(b), l.top + l.lineHeight};
    FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    TextOutW(dc, l.X(a), l.top, shown.c_str() + a, static_cast<int>(b - a));
  }
  RestoreDC(dc, saved);
  if (s.focused) SetCaretPos(l.X(s.caret), l.top);
}

bool Wants(const EditState& s, DWORD eventBit) { return !s.rich || (s.eventMask & eventBit); }

// After the text changed: EN_UPDATE before it shows, EN_CHANGE after.
void Changed(HWND hwnd, EditState& s) {
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.text.c_str()));
  Measure(hwnd, s);
  if (Wants(s, ENM_UPDATE)) NotifyParent(hwnd, EN_UPDATE);
  if (!IsWindow(hwnd)) return;
  EditRepaint(hwnd);
  if (Wants(s, ENM_CHANGE)) NotifyParent(hwnd, EN_CHANGE);
}

// Puts text in place of the selection. Refused whole (EN_MAXTEXT) when the
// result would pass the limit or, without ES_AUTOHSCROLL, the field's width.
bool Replace(HWND hwnd, EditState& s, const std::wstring& with) {
  const size_t a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
  std::wstring text = s.text.substr(0, a) + with + s.text.substr(b);
  const bool tooLong = text.size() > s.limit && text.size() > s.text.size();
  bool tooWide = false;
  if (!tooLong && !(Style(hwnd) & ES_AUTOHSCROLL) && text.size() > s.text.size()) {
    const std::wstring shown = s.password ? std::wstring(text.size(), s.password) : text;
    tooWide = TextWidth(hwnd, shown) > VisibleWidth(hwnd);
  }
  if (tooLong || tooWide) {
    NotifyParent(hwnd, EN_MAXTEXT);
    return false;
  }
  if (a == b && with.empty()) return true;
  s.text = std::move(text);
  s.anchor = s.caret = a + with.size();
  s.modified = true;
  Changed(hwnd, s);
  return true;
}

void CopySelection(HWND hwnd, const EditState& s) {
  const size_t a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
  if (a == b || s.password) return;
  const std::u16string u = vlx::text::ToUtf16(s.text.substr(a, b - a));
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (u.size() + 1) * sizeof(char16_t));
  if (!mem) return;
  auto* p = static_cast<char16_t*>(GlobalLock(mem));
  std::copy(u.begin(), u.end(), p);
  p[u.size()] = 0;
  GlobalUnlock(mem);
  if (!OpenClipboard(hwnd)) {
    GlobalFree(mem);
    return;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
  CloseClipboard();
}

// The clipboard's text up to its first line break (one line is all a
// single-line field holds).
std::wstring ClipboardLine(HWND hwnd) {
  std::wstring text;
  if (!OpenClipboard(hwnd)) return text;
  if (HANDLE mem = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(mem))) {
      const size_t n = GlobalSize(mem) / sizeof(char16_t);
      text = vlx::text::FromUtf16(std::u16string_view(p, vlx::text::BoundedLength(p, n)));
      GlobalUnlock(mem);
    }
  }
  CloseClipboard();
  const size_t br = text.find_first_of(L"\r\n");
  if (br != std::wstring::npos) text.resize(br);
  return text;
}

bool Editable(HWND hwnd) { return !(Style(hwnd) & ES_READONLY); }

size_t WordLeft(const std::wstring& t, size_t i) {
  while (i > 0 && std::iswspace(t[i - 1])) --i;
  while (i > 0 && !std::iswspace(t[i - 1])) --i;
  return i;
}

size_t WordRight(const std::wstring& t, size_t i) {
  while (i < t.size() && !std::iswspace(t[i])) ++i;
  while (i < t.size() && std::iswspace(t[i])) ++i;
  return i;
}

// Moves the caret; with Shift the anchor stays and the selection grows.
void MoveCaret(HWND hwnd, EditState& s, size_t to, bool extend) {
  s.caret = std::min(to, s.text.size());
  if (!extend) s.anchor = s.caret;
  EditRepaint(hwnd);
}

bool KeyDown(HWND hwnd, EditState& s, WPARAM vk) {
  const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  const size_t a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
  switch (vk) {
    case VK_LEFT:
      if (ctrl) MoveCaret(hwnd, s, WordLeft(s.text, s.caret), shift);
      else if (!shift && a != b) MoveCaret(hwnd, s, a, false);
      else MoveCaret(hwnd, s, s.caret ? s.caret - 1 : 0, shift);
      return true;
    case VK_RIGHT:
      if (ctrl) MoveCaret(hwnd, s, WordRight(s.text, s.caret), shift);
      else if (!shift && a != b) MoveCaret(hwnd, s, b, false);
      else MoveCaret(hwnd, s, s.caret + 1, shift);
      return true;
    case VK_HOME: MoveCaret(hwnd, s, 0, shift); return true;
    case VK_END: MoveCaret(hwnd, s, s.text.size(), shift); return true;
    case VK_DELETE:
      if (shift) {
        SendMessageW(hwnd, WM_CUT, 0, 0);
      } else if (Editable(hwnd)) {
        if (a == b && s.caret < s.text.size()) s.anchor = s.caret + 1;
        Replace(hwnd, s, L"");
      }
      return true;
    case VK_INSERT:
      if (ctrl) SendMessageW(hwnd, WM_COPY, 0, 0);
      else if (shift) SendMessageW(hwnd, WM_PASTE, 0, 0);
      return true;
    case 'A':  // select all, as current desktops' fields do
      if (!ctrl) return false;
      s.anchor = 0;
      MoveCaret(hwnd, s, s.text.size(), true);
      return true;
    case 'C':
    case 'X':
    case 'V':
      if (!ctrl) return false;
      SendMessageW(hwnd, vk == 'C' ? WM_COPY : vk == 'X' ? WM_CUT : WM_PASTE, 0, 0);
      return true;
    default: return false;
  }
}

void Char(HWND hwnd, EditState& s, wchar_t c) {
  if (!Editable(hwnd)) return;
  if (c == L'\b') {
    if (s.anchor == s.caret && s.caret > 0) s.anchor = s.caret - 1;
    Replace(hwnd, s, L"");
    return;
  }
  // Control characters (Enter, Tab, Escape, Ctrl+letters) are not text.
  if (c < 0x20 || c == 0x7F) return;
  Replace(hwnd, s, std::wstring(1, c));
}

void SetFocused(HWND hwnd, EditState& s, bool focused) {
  s.focused = focused;
  if (focused) {
    const Layout l = Measure(hwnd, s);
    CreateCaret(hwnd, nullptr, 1, l.lineHeight);
    SetCaretPos(l.X(s.caret), l.top);
    ShowCaret(hwnd);
  } else {
    DestroyCaret();
    if (s.tracking) {
      s.tracking = false;
      if (GetCapture() == hwnd) ReleaseCapture();
    }
  }
  EditRepaint(hwnd);
  NotifyParent(hwnd, focused ? EN_SETFOCUS : EN_KILLFOCUS);
}

void Create(HWND hwnd, EditState& s, const CREATESTRUCTW* cs, bool rich) {
  s.rich = rich;
  s.limit = rich ? kRichDefaultLimit : kDefaultLimit;
  s.textMode = TM_RICHTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE;
  if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) s.text = cs->lpszName;
  if (Style(hwnd) & ES_PASSWORD) s.password = L'*';
}

}  // namespace

StateTable<EditState>& EditStates() {
  static StateTable<EditState> t;
  return t;
}

void EditRepaint(HWND hwnd) {
  if (auto s = EditStates().Get(hwnd)) PlaceCaret(hwnd, *s);
  RepaintNow(hwnd);
}

void EditSetSelection(HWND hwnd, EditState& s, LONG start, LONG end) {
  const size_t n = s.text.size();
  if (start < 0) {
    s.anchor = s.caret;
  } else {
    s.anchor = std::min(static_cast<size_t>(start), n);
    s.caret = end < 0 ? n : std::min(static_cast<size_t>(end), n);
  }
  EditRepaint(hwnd);
}

LRESULT EditCommon(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, EditState& s, bool rich) {
  switch (msg) {
    case WM_NCCREATE:
      Create(hwnd, s, reinterpret_cast<CREATESTRUCTW*>(lParam), rich);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_DESTROY:
      if (s.focused) DestroyCaret();
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintMessage(hwnd, [&](HDC dc) { Paint(hwnd, dc, s); });
    case WM_SETFONT: {
      DefWindowProcW(hwnd, msg, wParam, 0);
      if (s.focused) SetFocused(hwnd, s, true);
      if (LOWORD(static_cast<DWORD_PTR>(lParam))) EditRepaint(hwnd);
      return 0;
    }
    case WM_SIZE:
    case WM_ENABLE:
    case WM_STYLECHANGED: EditRepaint(hwnd); return 0;
    case WM_SETFOCUS: SetFocused(hwnd, s, true); return 0;
    case WM_KILLFOCUS: SetFocused(hwnd, s, false); return 0;
    case WM_SETTEXT:
      // Text set by the program passes no limit.
      s.text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      s.anchor = s.caret = 0;
      s.scroll = 0;
      s.modified = false;
      Changed(hwnd, s);
      return TRUE;
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!out || wParam == 0) return 0;
      const size_t n = std::min(s.text.size(), static_cast<size_t>(wParam) - 1);
      std::copy_n(s.text.begin(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(s.text.size());
    case WM_KEYDOWN:
      if (KeyDown(hwnd, s, wParam)) return 0;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_CHAR: Char(hwnd, s, static_cast<wchar_t>(wParam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      if (!IsWindow(hwnd)) return 0;
      const Layout l = Measure(hwnd, s);
      const size_t at = CharAt(l, GET_X_LPARAM(lParam));
      if (msg == WM_LBUTTONDBLCLK) {
        s.anchor = WordLeft(s.text, std::min(at + 1, s.text.size()));
        size_t end = at;
        while (end < s.text.size() && !std::iswspace(s.text[end])) ++end;
        s.caret = end;
        EditRepaint(hwnd);
        return 0;
      }
      SetCapture(hwnd);
      s.tracking = true;
      MoveCaret(hwnd, s, at, (wParam & MK_SHIFT) != 0);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s.tracking) {
        const Layout l = Measure(hwnd, s);
        const size_t at = CharAt(l, GET_X_LPARAM(lParam));
        if (at != s.caret) MoveCaret(hwnd, s, at, true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (s.tracking) {
        s.tracking = false;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED: s.tracking = false; return 0;
    case WM_COPY: CopySelection(hwnd, s); return 0;
    case WM_CUT:
      if (!Editable(hwnd)) return 0;
      CopySelection(hwnd, s);
      if (!s.password) Replace(hwnd, s, L"");
      return 0;
    case WM_CLEAR:
      if (Editable(hwnd)) Replace(hwnd, s, L"");
      return 0;
    case WM_PASTE:
      if (Editable(hwnd)) Replace(hwnd, s, ClipboardLine(hwnd));
      return 0;
    case EM_GETSEL: {
      const size_t a = std::min(s.anchor, s.caret), b = std::max(s.anchor, s.caret);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
      return (a > 0xFFFF || b > 0xFFFF) ? -1 : MAKELONG(static_cast<WORD>(a), static_cast<WORD>(b));
    }
    case EM_SETSEL:
      EditSetSelection(hwnd, s, static_cast<LONG>(static_cast<DWORD>(wParam)), static_cast<LONG>(lParam));
      return 0;
    case EM_SCROLLCARET: EditRepaint(hwnd); return 0;
    case EM_REPLACESEL:
      Replace(hwnd, s, lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"");
      return 0;
    case EM_LIMITTEXT:
      s.limit = wParam ? static_cast<size_t>(wParam) : (rich ? kRichNoLimit : kNoLimit);
      return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(s.limit);
    case EM_GETMODIFY: return s.modified;
    case EM_SETMODIFY: s.modified = wParam != 0; return 0;
    case EM_SETREADONLY: {
      const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
      SetWindowLongPtrW(hwnd, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~static_cast<LONG_PTR>(ES_READONLY)));
      EditRepaint(hwnd);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
      s.password = static_cast<wchar_t>(wParam);
      const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
      SetWindowLongPtrW(hwnd, GWL_STYLE, wParam ? (style | ES_PASSWORD) : (style & ~static_cast<LONG_PTR>(ES_PASSWORD)));
      EditRepaint(hwnd);
      return 0;
    }
    case EM_GETPASSWORDCHAR: return s.password;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return WithState(EditStates(), hwnd, msg, wParam, lParam,
                   [&](EditState& s) { return EditCommon(hwnd, msg, wParam, lParam, s, false); });
}

}  // namespace vlx::controls
