// Message boxes: a modal dialog made from a template in code.
#include <algorithm>
#include <string>
#include <vector>

#include "dialog_internal.h"
#include "vlx/ui.h"
#include "win/text.h"

namespace vlx::ui {
namespace {

constexpr WORD kTextId = 0xFFFF;
// Layout sizes in dialog units; they are added to the Dlu results below, and the sums go straight
// into the template.
constexpr int kMargin = 7, kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 4, kIconGap = 7;

// One button of a box: the id that EndDialog returns when it is pressed, and its label.
struct ButtonSpec {
  int id;
  const wchar_t* text;
};

// Buttons come in left-to-right order, and the MB_DEFBUTTONn bits index into this order. Any type
// value not listed, MB_OK included, gets a single OK.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, L"Abort"}, {IDRETRY, L"Retry"}, {IDIGNORE, L"Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, L"Yes"}, {IDNO, L"No"}, {IDCANCEL, L"Cancel"}};
    case MB_YESNO: return {{IDYES, L"Yes"}, {IDNO, L"No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, L"Retry"}, {IDCANCEL, L"Cancel"}};
    default: return {{IDOK, L"OK"}};
  }
}

// Returns the system icon resource for the MB_ICON bits, or null. Null leaves no icon column in
// the layout and sends WM_PAINT to default handling.
const wchar_t* IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return IDI_ERROR;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_WARNING;
    case MB_ICONASTERISK: return IDI_INFORMATION;
    default: return nullptr;
  }
}

// MessageBoxW builds this state on its stack and hands it to BoxProc through the init parameter,
// so it lives exactly as long as the modal call.
struct Box {
  UINT type;
  std::vector<ButtonSpec> buttons;
  int defaultId;
  HICON icon;
  RECT iconRect;  // dialog units
};

bool Has(const Box& box, int id) {
  return std::any_of(box.buttons.begin(), box.buttons.end(), [id](const ButtonSpec& b) { return b.id == id; });
}

INT_PTR BoxProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Until WM_INITDIALOG stores the pointer in DWLP_USER, this read can give null, which is why the
  // other cases test box.
  auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      box = reinterpret_cast<Box*>(lp);
      // Focusing the default button lets Enter and Space answer with it. Returning FALSE keeps the
      // dialog manager from moving the focus on to the first tab stop.
      if (HWND def = GetDlgItem(dlg, box->defaultId)) SetDialogFocus(dlg, def);
      return FALSE;  // the focus is set
    }
    case WM_PAINT: {
      if (!box || !box->icon) return FALSE;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(dlg, &ps);
      RECT r = box->iconRect;
      // iconRect is kept in dialog units, so here it converts with the dialog's own base units.
      MapDialogRect(dlg, &r);
      // DrawIcon draws at the system icon size, so only the rect's top-left corner matters.
      DrawIcon(dc, r.left, r.top, box->icon);
      EndPaint(dlg, &ps);
      return TRUE;
    }
    case WM_COMMAND: {
      // BN_CLICKED is zero, so the IDCANCEL command for Escape and the close box passes this test
      // along with real clicks.
      if (!box || HIWORD(wp) != BN_CLICKED) return FALSE;
      const int id = LOWORD(wp);
      // Escape and the close box: Cancel where there is one; OK alone also
      // closes that way; other boxes want an answer.
      if (id == IDCANCEL && !Has(*box, IDCANCEL)) {
        // For example, Escape on MB_YESNO gives IDCANCEL, which is not a button, and the type is
        // not MB_OK, so TRUE is returned and the box stays open.
        if ((box->type & MB_TYPEMASK) == MB_OK) EndDialog(dlg, IDOK);
        return TRUE;
      }
      // Commands whose id matches none of the buttons are swallowed without closing.
      if (Has(*box, id)) EndDialog(dlg, id);
      return TRUE;
    }
    default: return FALSE;
  }
}

// The text's size in pixels in the box's font, wrapped at maxWidth.
SIZE TextSize(HFONT font, const std::wstring& text, int maxWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, maxWidth, 0};
  // With DT_CALCRECT nothing is drawn: DrawTextW sets r.bottom to the wrapped height and r.right
  // to the widest line.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  // The font is deselected before the DC is deleted, so the caller can then delete the font.
  SelectObject(dc, old);
  DeleteDC(dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Converts pixels to dialog units, rounding up so the result never maps back smaller than the
// measured pixels; per is 4 across and 8 down. For example, 100 px with a base of 6 across gives
// (400 + 5) / 6 = 67.
short Dlu(int pixels, int base, int per) { return static_cast<short>((pixels * per + base - 1) / base); }

}  // namespace
}  // namespace vlx::ui

using namespace vlx::ui;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  Box box{type, ButtonsOf(type), 0, nullptr, {}};
  // The MB_DEFMASK bits shifted down give a zero-based button index, clamped to the last button:
  // MB_YESNO | MB_DEFBUTTON3 gives 2, clamped to 1, so No is the default.
  const size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, box.buttons.size() - 1);
  box.defaultId = box.buttons[def].id;
  // A null instance loads the shared system icon.
  if (const wchar_t* icon = IconOf(type)) box.icon = LoadIconW(nullptr, icon);

  // Measured in the template's font, then laid out in dialog units.
  const wchar_t* face = L"MS Shell Dlg";
  LOGFONTW lf{};
  lf.lfHeight = -11;  // 8 points at 96 pixels an inch
  wcscpy(lf.lfFaceName, face);
  HFONT font = CreateFontIndirectW(&lf);
  // Measuring in the same face and size that the template names keeps these conversions in step
  // with how the dialog maps its items back to pixels.
  const SIZE base = BaseUnits(font);
  const std::wstring body = text ? text : L"";
  // Text wraps at three fifths of the screen width, for example 1152 pixels on a 1920-pixel
  // screen.
  const SIZE px = TextSize(font, body, ScreenSize().cx * 3 / 5);
  // The font served only for measuring; the dialog makes its own from the template's face and
  // point size.
  DeleteObject(font);

  const short textW = Dlu(px.cx, base.cx, 4), textH = Dlu(px.cy, base.cy, 8);
  const short iconW = box.icon ? Dlu(GetSystemMetrics(SM_CXICON), base.cx, 4) : 0;
  const short iconH = box.icon ? Dlu(GetSystemMetrics(SM_CYICON), base.cy, 8) : 0;
  const short textX = static_cast<short>(kMargin + (box.icon ? iconW + kIconGap : 0));
  // A row of n buttons with gaps between them: three buttons take 3 * 54 - 4 = 158 units.
  const int buttonsW = static_cast<int>(box.buttons.size()) * (kButtonWidth + kButtonGap) - kButtonGap;
  // The box is as wide as the wider of the icon-and-text row and the button row, plus margins.
  const short width = static_cast<short>(std::max(textX + textW + kMargin, buttonsW + 2 * kMargin));
  const short bodyH = std::max(textH, iconH);
  const short buttonsY = static_cast<short>(kMargin + bodyH + kMargin);
  const short height = static_cast<short>(buttonsY + kButtonHeight + kMargin);
  box.iconRect = RECT{kMargin, kMargin, kMargin + iconW, kMargin + iconH};

  // A null caption gets "Error", and MB_TOPMOST becomes the topmost extended style.
  DialogTemplate t{caption ? caption : L"Error",
                   WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                   (type & MB_TOPMOST) ? WS_EX_TOPMOST : 0u,
                   face,
                   8,
                   0,
                   0,
                   width,
                   height,
                   {}};
  // When the icon is taller, the text is centred against it; otherwise the offset is zero.
  const short textY = static_cast<short>(kMargin + (bodyH - textH) / 2);
  // The item keeps body's pointer, so body must live until DialogBoxIndirectParamW returns.
  t.items.push_back({L"STATIC", body.c_str(), kTextId, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX, 0, textX,
                     textY, textW, textH});
  // Starts the button row so that it is centred in the box.
  short x = static_cast<short>((width - buttonsW) / 2);
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    const ButtonSpec& b = box.buttons[i];
    // WS_GROUP on the first button only makes the buttons one group, apart from the text.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0u);
    if (b.id == box.defaultId) style |= BS_DEFPUSHBUTTON;
    t.items.push_back({L"BUTTON", b.text, static_cast<WORD>(b.id), style, 0, x, buttonsY, kButtonWidth, kButtonHeight});
    x = static_cast<short>(x + kButtonWidth + kButtonGap);
  }
  // &box arrives as the WM_INITDIALOG lParam, where BoxProc stores it.
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, &t, owner, BoxProc, reinterpret_cast<LPARAM>(&box));
  // A failed dialog gives -1, which is reported as 0.
  return r < 0 ? 0 : static_cast<int>(r);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::wstring t = vlx::text::FromUtf8(text ? text : "");
  const std::wstring c = vlx::text::FromUtf8(caption ? caption : "");
  // A null caption stays null rather than becoming the converted empty string, so MessageBoxW
  // still supplies its default caption.
  return MessageBoxW(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}
