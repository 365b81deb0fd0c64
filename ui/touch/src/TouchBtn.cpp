// CTouchBtn, the text button: hover and press are polled, a long press
// opens its drop-down (at most 256 entries, commands 100 + n), and a disabled
// button's text stays visible on its face.
#include "lumetra/TouchBtn.h"

#include <algorithm>

#include "Look.h"
#include "lumetra/TouchMenu.h"
#include "sorvaine/Sorvaine.h"

using lumetra::Darker;
using lumetra::Lighter;

// ---------------------------------------------------------------- CTouchBtn

BEGIN_MESSAGE_MAP(CTouchBtn, CButton)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_KEYDOWN()
  ON_WM_KEYUP()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
  ON_COMMAND_RANGE(lumetra::kDropDownFirstCmd, lumetra::kDropDownLastCmd, &CTouchBtn::OnMenuItem)
END_MESSAGE_MAP()

CTouchBtn::CTouchBtn()
    : m_outline(GetSysColor(COLOR_BTNSHADOW)),
      m_text(GetSysColor(COLOR_BTNTEXT)),
      m_pressedText(GetSysColor(COLOR_BTNTEXT)),
      m_disabledText(GetSysColor(COLOR_BTNSHADOW)),
      m_back(GetSysColor(COLOR_BTNFACE)),
      m_face(GetSysColor(COLOR_BTNFACE)),
      m_lightFace(Lighter(GetSysColor(COLOR_BTNFACE))),
      m_menuBack(GetSysColor(COLOR_BTNFACE)),
      m_menuFace(GetSysColor(COLOR_BTNFACE)),
      m_menuText(GetSysColor(COLOR_BTNTEXT)) {}

// The menu window is destroyed before the unique_ptr deletes the C++ object.
CTouchBtn::~CTouchBtn() {
  if (m_pMenu && m_pMenu->GetSafeHwnd()) m_pMenu->DestroyWindow();
}

void CTouchBtn::RepaintIfVisible() {
  if (GetSafeHwnd() && IsWindowVisible()) RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CTouchBtn::SetColor(COLORREF face, COLORREF back, COLORREF text) {
  m_face = face;
  m_back = back;
  // The disabled text takes the face colour, which DrawItem later replaces through Legible
  // whenever that colour would not show.
  m_text = m_pressedText = text;
  m_disabledText = face;
  // These colours reach the menu only when AddString creates it, so later calls leave an existing
  // menu unchanged.
  SetMenuColor(face, back, text);
  m_lightFace = Lighter(face);
  m_outline = lumetra::OutlineOf(face, back);
  RepaintIfVisible();
}

void CTouchBtn::SetMenuColor(COLORREF face, COLORREF back, COLORREF text) {
  m_menuFace = face;
  m_menuBack = back;
  m_menuText = text;
}

void CTouchBtn::SetFont(CFont* font) {
  m_pFont = font;
  // The font is always remembered for the menu. It is applied to the button only in the custom
  // look and only once a window exists.
  if (m_standardLook || !GetSafeHwnd()) return;
  CButton::SetFont(font, FALSE);
  RepaintIfVisible();
}

void CTouchBtn::SetBorderSize(int h, int v) {
  // A negative value selects the defaults, 3 horizontally and 2 vertically.
  m_hBorder = h < 0 ? 3 : h;
  m_vBorder = v < 0 ? 2 : v;
}

void CTouchBtn::SetWindowTextW(LPCWSTR text) {
  // A null text counts as empty, and unchanged text causes no repaint.
  if (GetWindowTextString() == (text ? text : L"")) return;
  CButton::SetWindowTextW(text);
  RepaintIfVisible();
}

void CTouchBtn::EnableWindow(BOOL enable) {
  if ((IsWindowEnabled() != 0) == (enable != 0)) return;
  CButton::EnableWindow(enable);
  if (!enable) m_press.state = 0;
  Invalidate(FALSE);
  UpdateWindow();
}

void CTouchBtn::SetCheck(BOOL check) {
  // Checking switches the button to the standard look: a plain push button with the body font,
  // which DrawItem and the mouse handlers then leave to the default handling.
  m_standardLook = check;
  if (check && GetSafeHwnd()) {
    ModifyStyle(BS_TYPEMASK, BS_PUSHBUTTON, SWP_FRAMECHANGED);
    CButton::SetFont(PlendarGetFont(lumetra::kFontBodyWorkstation), FALSE);
  }
  if (GetSafeHwnd()) Invalidate();
}

void CTouchBtn::SetInternalState(UINT state) {
  // Sets the state directly and repaints at once, bypassing polling.
  m_press.state = state;
  if (GetSafeHwnd()) {
    Invalidate(FALSE);
    UpdateWindow();
  }
}

void CTouchBtn::ShowNoBackground() {
  m_background = FALSE;
  RepaintIfVisible();
}

void CTouchBtn::SetEllipse(BOOL on) {
  m_ellipse = on;
  RepaintIfVisible();
}

int CTouchBtn::AddString(CString text, UINT command) {
  // The entries' menu commands 100 + n must stay in the range the button handles.
  if (m_entryCommands.size() > lumetra::kDropDownLastCmd - lumetra::kDropDownFirstCmd) return -1;
  // Any entry enables the long-press menu and makes choosing an entry relabel the button.
  m_assignable = m_changeLabel = TRUE;
  if (!m_pMenu) {
    m_pMenu = std::make_unique<CTouchMenu>();
    CRect client;
    GetClientRect(&client);
    // The menu is created with the first entry and takes its height from the button's client
    // height.
    m_pMenu->Create(m_menuStyle, lumetra::Look().dropDownWidth, client.Height(), 200, this, 100);
    m_pMenu->SetFont(m_pMenuFont ? m_pMenuFont : m_pFont, FALSE);
    m_pMenu->SetColor(m_menuFace, m_menuBack, m_menuText);
  }
  UINT menuCommand = lumetra::kDropDownFirstCmd + static_cast<UINT>(m_entryCommands.size());
  int index = m_pMenu->InsertItem(-1, 0, menuCommand, text, nullptr);
  // A command of 0 means the entry reuses the button's own control id.
  m_entryCommands.push_back(command ? command : static_cast<UINT>(GetDlgCtrlID()));
  return index;
}

void CTouchBtn::RemoveAllStrings() {
  if (m_pMenu && m_pMenu->GetSafeHwnd()) m_pMenu->DestroyWindow();
  // Clearing the entries makes the next AddString start again at the first menu command.
  m_pMenu.reset();
  m_entryCommands.clear();
}

void CTouchBtn::NotifyParent(UINT command) {
  if (!IsWindowEnabled()) return;
  ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, command, lumetra::ShortHandle(m_hWnd));
}

void CTouchBtn::UpdateState() { m_press.Poll(m_hWnd); }

BOOL CTouchBtn::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!CButton::SubclassDlgItem(id, parent)) return FALSE;
  // m_commandId starts as the control id. OnCreate takes it from hMenu, which holds the child id
  // for child windows.
  m_commandId = id;
  return TRUE;
}

int CTouchBtn::OnCreate(LPCREATESTRUCT cs) {
  m_commandId = static_cast<UINT>(reinterpret_cast<uintptr_t>(cs->hMenu));
  return CButton::OnCreate(cs);
}

BOOL CTouchBtn::OnEraseBkgnd(CDC* dc) { return m_standardLook ? CButton::OnEraseBkgnd(dc) : TRUE; }

void CTouchBtn::OnKeyDown(UINT ch, UINT repeat, UINT flags) {
  Default();
  if (!m_standardLook) m_press.KeyDown(*this, ch);
}

void CTouchBtn::OnKeyUp(UINT ch, UINT repeat, UINT flags) {
  Default();
  if (!m_standardLook) m_press.KeyUp(ch);
}

void CTouchBtn::OnSetFocus(CWnd* old) {
  Default();
  m_press.FocusChanged(m_hWnd, true);
  if (!m_standardLook) Invalidate(FALSE);
}

void CTouchBtn::OnKillFocus(CWnd* next) {
  Default();
  m_press.FocusChanged(m_hWnd, false);
  if (!m_standardLook) Invalidate(FALSE);
}

void CTouchBtn::OnLButtonDown(UINT flags, CPoint point) {
  if (m_standardLook) {
    Default();
    return;
  }
  // The long-press timer is killed again in OnLButtonUp, so only a press held until it fires opens
  // the menu.
  SetTimer(m_longPressTimer, lumetra::kLongPressMs);
  m_press.buttonDown = TRUE;
  UpdateState();
}

// A double-click is handled as a second press.
void CTouchBtn::OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }

void CTouchBtn::OnLButtonUp(UINT flags, CPoint point) {
  if (m_standardLook) {
    Default();
    return;
  }
  KillTimer(m_longPressTimer);
  UpdateState();
  // The click goes out only if buttonDown survived. CPressHover clears it when the pointer leaves,
  // so dragging off the button cancels the click. The parent gets the mouse-up in its own
  // coordinates, then WM_COMMAND.
  if (IsWindowEnabled() && m_press.buttonDown) {
    lumetra::PostMouseToParent(m_hWnd, WM_LBUTTONUP, flags, point);
    NotifyParent(m_commandId);
  }
  m_press.buttonDown = FALSE;
}

void CTouchBtn::OnMouseMove(UINT flags, CPoint point) {
  if (m_standardLook) {
    Default();
    return;
  }
  m_press.PointerMoved(*this);
}

void CTouchBtn::OnTimer(UINT_PTR id) {
  // The press-polling timer is handled first; the long-press timer is checked only when it was not
  // that one.
  if (!m_standardLook && m_press.TimerDue(*this, id)) return;
  if (!m_standardLook && id == m_longPressTimer) {
    KillTimer(m_longPressTimer);
    POINT p{};
    GetCursorPos(&p);
    // The menu opens only if entries exist and the cursor is still over this button when the timer
    // fires.
    if (m_pMenu && m_assignable && ::WindowFromPoint(p) == m_hWnd) m_pMenu->TrackPopupMenu(TPM_LEFTBUTTON, p.x, p.y);
  } else {
    Default();
  }
}

void CTouchBtn::OnMenuItem(UINT id) {
  // The subtraction is unsigned, so an id below the first command wraps to a large index and fails
  // the check.
  size_t index = id - lumetra::kDropDownFirstCmd;
  if (index >= m_entryCommands.size() || !m_pMenu) return;
  UINT command = m_entryCommands[index];
  // Relabelling also switches the command the next click posts. Otherwise the chosen command is
  // posted at once.
  if (m_changeLabel) {
    SetWindowTextW(m_pMenu->GetItemString(static_cast<int>(index)));
    m_commandId = command;
  } else {
    NotifyParent(command);
  }
}

void CTouchBtn::DrawItem(LPDRAWITEMSTRUCT dis) {
  if (m_standardLook) return;
  CDC* dc = CDC::FromHandle(dis->hDC);
  CRect r(dis->rcItem);
  if (r.IsRectEmpty()) return;
  // The whole item is cleared to the DC's background colour, which is also the colour Legible
  // tests against below.
  dc->FillSolidRect(&r, dc->GetBkColor());
  int offset = 0;
  COLORREF colour = m_text;
  if (!IsWindowEnabled()) {
    // The disabled colour is the face's, which is often what lies under the
    // text: then a muted form of the text colour.
    const COLORREF under = dc->GetBkColor();
    // For example, with face and background both (200,200,200) and black text, the disabled colour
    // differs by 0 and fails. The mix (100,100,100) differs by 100 and is used.
    colour = lumetra::Legible(m_disabledText, under, lumetra::Legible(lumetra::Mix(m_text, under), under, m_text));
  } else if (m_press.state == 1) {
    colour = m_pressedText;
    // A pressed button shifts its text and arrow one pixel down and to the right.
    offset = 1;
  }
  DrawButtonText(dc, offset, colour);
}

void CTouchBtn::DrawButtonText(CDC* dc, int offset, COLORREF colour) {
  CRect client;
  GetClientRect(&client);
  CFont* font = GetFont();
  CGdiObject* oldFont = font && font->m_hObject ? dc->SelectObject(font) : dc->SelectStockObject(SYSTEM_FONT);
  CPen pen(PS_SOLID, 1, colour);
  CPen* oldPen = dc->SelectObject(&pen);
  int oldMode = dc->SetBkMode(TRANSPARENT);
  COLORREF oldText = dc->SetTextColor(colour);

  // Draws a small right-pointing arrow at the left border: a line from x to x+5 at mid-height,
  // with pixels at (x+4, y±1) and (x+3, y±2) forming the head.
  int x = client.left + m_hBorder + offset, y = client.top + client.Height() / 2 + offset;
  dc->MoveTo(x, y);
  dc->LineTo(x + 6, y);
  for (POINT p : {POINT{x + 4, y - 1}, POINT{x + 3, y - 2}, POINT{x + 4, y + 1}, POINT{x + 3, y + 2}})
    dc->SetPixel(p.x, p.y, colour);

  CRect text(x + 6, client.top + m_vBorder, client.right, client.bottom - m_vBorder);
  if (m_align == TextAlignLeft) text.left += lumetra::Look().captionIndent;
  UINT alignFlag = m_align == TextAlignCenter ? DT_CENTER : m_align == TextAlignRight ? DT_RIGHT : DT_LEFT;
  CString caption;
  GetWindowText(caption);
  CRect measured = text;
  // DT_CALCRECT only measures. The width is capped at the available width so the underline never
  // runs past the text rectangle.
  dc->DrawText(caption.GetString(), -1, &measured, DT_CALCRECT | alignFlag | DT_NOPREFIX);
  int textHeight = measured.Height();
  int width = std::min(measured.Width(), text.Width());
  // Centres the text block vertically, raised 1 pixel and lowered by the press offset. A 30-pixel
  // rectangle with 16-pixel text moves its top down by 15 + 0 - 8 - 1 = 6.
  text.top += text.Height() / 2 + offset - textHeight / 2 - 1;
  dc->DrawText(caption.GetString(), -1, &text, alignFlag | DT_END_ELLIPSIS | DT_NOPREFIX);
  // States 1 and 2 underline the caption with the pen selected above, which has the text colour.
  if (m_press.state == 1 || m_press.state == 2) {
    int left = m_align == TextAlignCenter ? text.left + (text.Width() - width) / 2
               : m_align == TextAlignRight ? text.right - width
                                           : text.left;
    int bottom = text.top + textHeight;
    dc->MoveTo(left, bottom);
    dc->LineTo(left + width, bottom);
  }
  dc->SetTextColor(oldText);
  dc->SetBkMode(oldMode);
  dc->SelectObject(oldPen);
  // The font returned by SelectStockObject is also the previous one, so either branch restores the
  // DC's original font.
  if (oldFont) dc->SelectObject(oldFont);
}
