// CTouchComboBox, the drawn combo face that opens a touch menu under
// itself, and CSepComboBox, the system combo whose list draws separator lines.
// A press on the face while its menu is open only closes the menu.
#include <algorithm>
#include <cstdint>

#include "Draw.h"
#include "Look.h"
#include "lumetra/TouchCombo.h"
#include "sorvaine/Sorvaine.h"

using lumetra::Darker;
using lumetra::Lighter;

namespace {

// Each channel is complemented; for example, black becomes white.
COLORREF Inverted(COLORREF c) { return RGB(255 - GetRValue(c), 255 - GetGValue(c), 255 - GetBValue(c)); }

// Pure white, ignoring the high byte, gives black. Any other face is darkened by 20.
COLORREF DarkFace(COLORREF face) { return (face & 0xFFFFFF) == 0xFFFFFF ? 0 : Darker(face, 20); }

}  // namespace

// ----------------------------------------------------------- CTouchComboBox

BEGIN_MESSAGE_MAP(CTouchComboBox, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_NCPAINT()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
END_MESSAGE_MAP()

CTouchComboBox::CTouchComboBox()
    : m_back(GetSysColor(COLOR_WINDOW)),
      m_faceColour(GetSysColor(COLOR_BTNFACE)),
      m_text(GetSysColor(COLOR_BTNTEXT)),
      m_invertedText(Inverted(GetSysColor(COLOR_BTNTEXT))),
      m_disabledText(GetSysColor(COLOR_BTNSHADOW)),
      m_darkFace(DarkFace(GetSysColor(COLOR_BTNFACE))) {}

CTouchComboBox::~CTouchComboBox() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CTouchComboBox::Create(const wchar_t* text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // A null caption becomes an empty one.
  return CWnd::Create(nullptr, text ? text : L"", style, rect, parent, id);
}

// m_initialised is reset so that Initialize, which runs only once per flag, sets up the menu and
// regions for the newly attached window.
BOOL CTouchComboBox::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!CWnd::SubclassDlgItem(id, parent)) return FALSE;
  m_initialised = FALSE;
  Initialize();
  return TRUE;
}

// The menu is created as wide as the client area and owned by the parent. A row height of -1 means
// one is taken from the metrics.
void CTouchComboBox::Initialize() {
  if (m_initialised) return;
  m_initialised = TRUE;
  if (m_rowHeight == -1) m_rowHeight = PlendarGetMetrics(lumetra::kMetricRowHeight);
  CRect client;
  GetClientRect(&client);
  m_menu.Create(lumetra::kComboMenuStyle, client.Width(), m_rowHeight, lumetra::kComboMenuMaxHeight, GetParent(), 0);
  m_menu.SetFont(m_pFont ? m_pFont : GetFont(), FALSE);
  m_menu.SetColor(lumetra::kComboMenuFace, lumetra::kComboMenuBack, m_text);
  // An 8 x 8 checker; nothing is painted with it.
  const WORD checker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  m_pattern.DeleteObject();
  m_pattern.CreateBitmap(8, 8, 1, 1, checker);
  CreateRegions();
}

// The inner rectangle is the client area inset by 3 on the left, top and right and by 6 at the
// bottom. The face is the union of a pill-shaped rectangle that starts h pixels in and a rectangle
// with h/2 corners that stops h/2 short of the right. For example, a 100 x 30 client gives inner
// (3, 3, 97, 24) and h = 21. The frame is the client area minus the face, and the arrow is a
// triangle at Look offsets from the inner bottom-left.
void CTouchComboBox::CreateRegions() {
  m_frame.DeleteObject();
  m_face.DeleteObject();
  m_arrow.DeleteObject();
  CRect client;
  GetClientRect(&client);
  CRect inner(client.left + 3, client.top + 3, client.right - 3, client.bottom - 6);
  const int h = inner.Height();
  if (inner.Width() <= 0 || h <= 0) {
    // Too small for a face: every region empty, nothing drawn.
    m_frame.CreateRectRgn(0, 0, 0, 0);
    m_face.CreateRectRgn(0, 0, 0, 0);
    m_arrow.CreateRectRgn(0, 0, 0, 0);
    return;
  }
  CRgn round, square;
  round.CreateRoundRectRgn(inner.left + h, inner.top, inner.right, inner.bottom, h, h);
  square.CreateRoundRectRgn(inner.left, inner.top, inner.right - h / 2, inner.bottom, h / 2, h / 2);
  m_face.CreateRectRgn(0, 0, 0, 0);
  m_face.CombineRgn(&round, &square, RGN_OR);
  CRgn all;
  all.CreateRectRgn(client.left, client.top, client.right, client.bottom);
  m_frame.CreateRectRgn(0, 0, 0, 0);
  m_frame.CombineRgn(&all, &m_face, RGN_DIFF);
  const int l = inner.left, b = inner.bottom;
  POINT arrow[3];
  for (int i = 0; i < 3; ++i) arrow[i] = POINT{l + lumetra::Look().comboArrow[i].x, b + lumetra::Look().comboArrow[i].y};
  m_arrow.CreatePolygonRgn(arrow, 3, WINDING);
}

// The point is one pixel below the face's bounding box, in client coordinates.
CPoint CTouchComboBox::MenuPoint() const {
  CRect face;
  ::GetRgnBox(static_cast<HRGN>(m_face.m_hObject), &face);
  return CPoint(face.left, face.bottom + 1);
}

void CTouchComboBox::SetColor(COLORREF back, COLORREF face, COLORREF text) {
  m_back = back;
  m_faceColour = face;
  m_text = text;
  m_lightBack = Lighter(back);
  m_invertedText = Inverted(text);
  m_disabledText = lumetra::kComboDisabledText;
  m_darkFace = DarkFace(face);
  // The combo redraws at once only when it is visible; a hidden one picks up the colours on its
  // next paint.
  if (GetSafeHwnd() && IsWindowVisible()) RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CTouchComboBox::SetFont(CFont* font, BOOL redraw) {
  m_pFont = font;
  // The menu gets the font even before this window exists.
  m_menu.SetFont(font, redraw);
  if (GetSafeHwnd()) CWnd::SetFont(font, redraw);
}

// The menu is as wide as the face, but never narrower than the Look minimum. An empty face box
// therefore gives exactly the minimum.
void CTouchComboBox::SetMenuSize(int rowHeight, int maxHeight) {
  CRect face;
  ::GetRgnBox(static_cast<HRGN>(m_face.m_hObject), &face);
  const int least = lumetra::Look().comboMenuMinWidth;
  // A row is at least a pixel high (the menu keeps at least one row).
  m_rowHeight = std::max(rowHeight, 1);
  m_menu.SetMenuSize(std::max(face.Width(), least), m_rowHeight, maxHeight);
}

void CTouchComboBox::SetWindowTextW(LPCWSTR text) {
  CWnd::SetWindowTextW(text);
  Invalidate(FALSE);
  UpdateWindow();
}

void CTouchComboBox::EnableWindow(BOOL enable) {
  CWnd::EnableWindow(enable);
  Invalidate(FALSE);
  UpdateWindow();
}

int CTouchComboBox::OnCreate(LPCREATESTRUCT cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  Initialize();
  return 0;
}

void CTouchComboBox::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  if (m_initialised) CreateRegions();
}

BOOL CTouchComboBox::OnEraseBkgnd(CDC*) { return TRUE; }

// The nonclient area is left unpainted, so no style border is drawn.
void CTouchComboBox::OnNcPaint() {}

void CTouchComboBox::OnPaint() {
  CPaintDC screen(this);
  CRect face;
  // GetRgnBox returns ERROR (0) or NULLREGION (1) for a missing or empty face, and then nothing is
  // painted.
  if (::GetRgnBox(static_cast<HRGN>(m_face.m_hObject), &face) <= NULLREGION) return;
  lumetra::PaintBuffered(*this, screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    CBrush back(m_back), faceBrush(m_faceColour), black(RGB(0, 0, 0));
    mem.FillRgn(&m_frame, &back);
    mem.FillRgn(&m_face, &faceBrush);

    CRect arrow;
    ::GetRgnBox(static_cast<HRGN>(m_arrow.m_hObject), &arrow);
    CGdiObject* oldFont =
        m_pFont && m_pFont->m_hObject ? mem.SelectObject(m_pFont) : mem.SelectStockObject(SYSTEM_FONT);
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(IsWindowEnabled() ? m_text : m_disabledText);
    CString text;
    GetWindowText(text);
    CRect box(arrow.left, face.top, face.right - 4, face.bottom);
    CRect measured = box;
    mem.DrawText(text.GetString(), -1, &measured, DT_CALCRECT | DT_NOPREFIX);
    // The text is centred on the face using the height measured with DT_CALCRECT. For example, a
    // face 21 high and text 13 high give top += 10 - 6 - 1 = 3.
    box.top += face.Height() / 2 - measured.Height() / 2 - 1;
    mem.DrawText(text.GetString(), -1, &box, DT_END_ELLIPSIS | DT_NOPREFIX);
    if (oldFont) mem.SelectObject(oldFont);

    mem.FillRgn(&m_arrow, &black);
    // This is a one-pixel line from just right of the arrow to 4 pixels short of the client's
    // right edge.
    mem.FillSolidRect(arrow.right + 2, client.bottom - 5, client.right - 4 - (arrow.right + 2), 1, RGB(0, 0, 0));
  });
}

void CTouchComboBox::OnLButtonDown(UINT, CPoint) {
  Default();
  Open();
}

void CTouchComboBox::OnLButtonDblClk(UINT, CPoint) {
  Default();
  Open();
}

// m_open stays TRUE while TrackPopupMenu runs modally. A press that reaches the combo during that
// time hides the menu instead of opening a second one, and the flag is cleared once tracking
// returns.
void CTouchComboBox::Open() {
  if (m_open) {
    // The press that closed the menu reaches the combo: it stays closed.
    if (m_menu.GetSafeHwnd()) m_menu.ShowWindow(SW_HIDE);
    m_open = FALSE;
    return;
  }
  SetFocus();
  CPoint at = MenuPoint();
  ClientToScreen(&at);
  m_open = TRUE;
  m_menu.TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y);
  m_open = FALSE;
}

// ------------------------------------------------------------- CSepComboBox

BEGIN_MESSAGE_MAP(CSepComboBox, CComboBox)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CSepComboBox::~CSepComboBox() {
  if (GetSafeHwnd()) DestroyWindow();
}

int CSepComboBox::AddString(CString text) {
  // An exact duplicate, matched case-insensitively by the combo, is not added, and -1 (CB_ERR) is
  // returned.
  if (FindStringExact(-1, text.GetString()) != CB_ERR) return -1;
  return CComboBox::AddString(text.GetString());
}

// The last item is marked, and an empty list is left alone. The record is allocated only when the
// item data is 0 or CB_ERR. It is freed in DeleteItem or OnDestroy.
void CSepComboBox::AddSeparator() {
  const int last = GetCount() - 1;
  if (last < 0) return;
  auto* data = reinterpret_cast<SepItemData*>(GetItemData(last));
  if (!data || reinterpret_cast<intptr_t>(data) == CB_ERR) {
    data = new SepItemData;
    SetItemData(last, reinterpret_cast<DWORD_PTR>(data));
  }
  data->separatorAfter = TRUE;
}

BOOL CSepComboBox::HasSeparator(int index) const {
  if (index < 0 || index >= GetCount()) return FALSE;
  const auto* data = reinterpret_cast<const SepItemData*>(GetItemData(index));
  return data && data->separatorAfter;
}

// The height is the edit field's item height, plus rows times the list item height, plus four
// edges. It is computed in 64 bits and clamped to the work area, which is at least 1. For example,
// 20 + 10 x 18 + 4 x 2 = 208. The width is kept as it is.
void CSepComboBox::SetDropDownSize(UINT rows) {
  const int64_t height = static_cast<int64_t>(GetItemHeight(-1)) + static_cast<int64_t>(rows) * GetItemHeight(0) +
                         4 * GetSystemMetrics(SM_CYEDGE);
  // Never taller than the work area.
  const int64_t most = std::max(PlendarGetMetrics(lumetra::kMetricWorkAreaHeight), 1);
  CRect r;
  GetWindowRect(&r);
  SetWindowPos(nullptr, 0, 0, r.Width(), static_cast<int>(std::min(height, most)),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CSepComboBox::DrawItem(LPDRAWITEMSTRUCT dis) {
  // An item id outside the list, such as -1 for an empty list, draws nothing. So does an item with
  // empty text, which gets no background either.
  if (static_cast<int>(dis->itemID) < 0 || static_cast<int>(dis->itemID) >= GetCount()) return;
  const std::wstring text = GetLBTextString(static_cast<int>(dis->itemID));
  if (text.empty()) return;
  CDC* dc = CDC::FromHandle(dis->hDC);
  CRect r(dis->rcItem);
  r.left += 1;
  r.right -= 1;
  r.bottom -= 1;
  if (r.IsRectEmpty()) return;
  const bool selected = (dis->itemState & ODS_SELECTED) != 0;
  COLORREF oldText = dc->GetTextColor();
  if (selected) {
    dc->FillSolidRect(&r, GetSysColor(COLOR_HIGHLIGHT));
    dc->SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
  } else {
    dc->FillSolidRect(&r, dc->GetBkColor());
  }
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  CRect textRect(r.left + 4, r.top, r.right, r.bottom);
  dc->DrawText(text.c_str(), -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  dc->SetBkMode(oldMode);
  dc->SetTextColor(oldText);
  const auto* data = reinterpret_cast<const SepItemData*>(dis->itemData);
  // The separator is drawn on the item's bottom pixel row, in the list only and never in the edit
  // field.
  if (!(dis->itemState & ODS_COMBOBOXEDIT) && data && reinterpret_cast<intptr_t>(data) != CB_ERR &&
      data->separatorAfter) {
    const int left = textRect.left - 2, right = r.right - 1;
    if (right > left) dc->FillSolidRect(left, r.bottom - 1, right - left, 1, lumetra::kSepComboLine);
  }
}

void CSepComboBox::DeleteItem(LPDELETEITEMSTRUCT dis) {
  // Item data of 0 or CB_ERR means no record was allocated.
  if (dis->itemData && static_cast<intptr_t>(dis->itemData) != CB_ERR)
    delete reinterpret_cast<SepItemData*>(dis->itemData);
}

void CSepComboBox::OnDestroy() {
  // The records of items still there, in case their deletion is not reflected
  // to this object once the window goes.
  for (int i = 0; i < GetCount(); ++i) {
    auto* data = reinterpret_cast<SepItemData*>(GetItemData(i));
    if (data && reinterpret_cast<intptr_t>(data) != CB_ERR) {
      delete data;
      // The data is zeroed so that a later DeleteItem for this item does not free the record
      // again.
      SetItemData(i, 0);
    }
  }
  CComboBox::OnDestroy();
}
