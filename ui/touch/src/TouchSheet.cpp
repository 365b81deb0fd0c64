// The property sheet and its pages.
#include "lumetra/TouchSheet.h"

#include <algorithm>

#include "Draw.h"
#include "Look.h"
#include "sorvaine/Sorvaine.h"
#include "win/resource.h"

using namespace lumetra;

namespace {

constexpr float kPageCorner = 14.0f;

const vlx::ui::ResourceTable kResources({
    {kSheetTemplate, {nullptr, DS_SETFONT | WS_POPUP, 0, L"Tahoma", 8, 0, 0, 221, 151, {}}},
    {kPageTemplate, {nullptr, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, L"Tahoma", 8, 0, 0, 135, 135, {}}},
});

}  // namespace

// ---- CTouchPropertyPage ------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CTouchPropertyPage, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CTouchPropertyPage::CTouchPropertyPage(CWnd* parent) : CTouchPropertyPage(kPageTemplate, L"", parent) {}

CTouchPropertyPage::CTouchPropertyPage(const wchar_t* name, CWnd* parent)
    : CTouchPropertyPage(kPageTemplate, name, parent) {}

CTouchPropertyPage::CTouchPropertyPage(UINT templateId, const wchar_t* name, CWnd* parent)
    : CDialog(templateId, parent),
      m_name(name ? name : L""),
      m_templateId(templateId),
      m_background(PlendarGetColor(kColourPage)) {
  m_brush.CreateSolidBrush(m_background);
}

CTouchPropertyPage::~CTouchPropertyPage() = default;

int CTouchPropertyPage::AddWizardButton(const wchar_t* name) {
  return static_cast<int>(m_wizardNames.Add(CString(name ? name : L"")));
}

void CTouchPropertyPage::ShowWizardButtons(BOOL show) {
  if (show == m_showWizardButtons) return;
  m_showWizardButtons = show;
  // Before a sheet made the page's window there is no sheet to tell.
  if (m_sheet && m_sheet->GetSafeHwnd()) m_sheet->ShowWizardButtons(show);
}

void CTouchPropertyPage::SetBkgndColor(COLORREF colour) {
  if (colour == m_background) return;
  m_background = colour;
  m_brush.DeleteObject();
  m_brush.CreateSolidBrush(colour);
}

BOOL CTouchPropertyPage::InvokeOperations(UINT) { return TRUE; }

HBRUSH CTouchPropertyPage::OnCtlColor(CDC* dc, CWnd*, UINT) {
  dc->SetBkColor(m_background);
  return m_brush;
}

// ---- CTouchPropertySheet -----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CTouchPropertySheet, CTouchDlg)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_SIZE()
  ON_WM_LBUTTONDOWN()
  ON_COMMAND_RANGE(kWizardFirstCmd, kWizardLastCmd, &CTouchPropertySheet::OnWizardButtons)
END_MESSAGE_MAP()

CTouchPropertySheet::CTouchPropertySheet(CWnd* parent) : CTouchDlg(kSheetTemplate, parent) {}

CTouchPropertySheet::CTouchPropertySheet(const wchar_t* caption, const CSize& size, int pageHeight, CWnd* parent)
    : CTouchPropertySheet(kSheetTemplate, caption, size, pageHeight, parent) {}

CTouchPropertySheet::CTouchPropertySheet(UINT templateId, const wchar_t* caption, const CSize& size, int pageHeight,
                                         CWnd* parent)
    : CTouchDlg(templateId, caption, size, 0, parent), m_pageHeight(pageHeight) {
  ComputeCapacity();
}

void CTouchPropertySheet::ComputeCapacity() {
  const SheetMetrics m = SheetMetricsOfLook();
  // A sheet without a size yet may grow to the work area.
  const int dialogHeight = m_size.cy > 0 ? m_size.cy : m.workHeight;
  m_pageHeight = SheetPageHeight(m_pageHeight, dialogHeight, m);
  m_capacity = SheetPageCapacity(m_pageHeight, m);
}

BOOL CTouchPropertySheet::AddPage(CTouchPropertyPage* page) {
  if (!page) return FALSE;
  if (m_capacity == 0) ComputeCapacity();
  if (m_pages.GetSize() >= m_capacity) return FALSE;
  m_pages.Add(page);
  if (page->GetSafeHwnd()) PlacePages();
  return TRUE;
}

void CTouchPropertySheet::AddHeaderPage(CTouchPropertyPage* page, int height) {
  m_header = page;
  m_headerHeight = height;
}

void CTouchPropertySheet::SetActivePage(const CString& name) {
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i)
    if (m_pages[i]->GetPageName().CompareNoCase(name.GetString()) == 0) {
      m_current = static_cast<UINT>(i);
      break;
    }
  OnPageChange(m_current);
}

void CTouchPropertySheet::EnablePage(const CString& name, BOOL enable) {
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i)
    if (m_pages[i]->GetPageName().CompareNoCase(name.GetString()) == 0) {
      m_pages[i]->EnablePage(enable);
      if (GetSafeHwnd()) {
        CRect button = GetPageButtonRect(static_cast<UINT>(i));
        InvalidateRect(&button);
      }
      return;
    }
}

void CTouchPropertySheet::ShowWizardButtons(BOOL show) {
  for (int i = 0; i < m_wizardCount; ++i) m_wizard[i].ShowWindow(SW_HIDE);
  if (!show || !m_active) return;
  const int n = std::min(static_cast<int>(m_active->GetWizardBtnCount()), m_wizardCount);
  for (int i = 0; i < n; ++i) {
    m_wizard[i].SetWindowTextW(m_active->GetWizardBtnNames()[i].GetString());
    m_wizard[i].ShowWindow(SW_SHOW);
  }
}

CString CTouchPropertySheet::GetWizardBtnNameAt(UINT index) const {
  CString text;
  if (m_active && index < m_active->GetWizardBtnCount() && index < static_cast<UINT>(m_wizardCount))
    m_wizard[index].GetWindowText(text);
  return text;
}

void CTouchPropertySheet::SetWizardBtnNameAt(UINT index, const wchar_t* name) {
  if (m_active && index < m_active->GetWizardBtnCount() && index < static_cast<UINT>(m_wizardCount))
    m_wizard[index].SetWindowTextW(name ? name : L"");
}

void CTouchPropertySheet::ShowPage(UINT index) {
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i)
    if (static_cast<UINT>(i) != index && m_pages[i]->GetSafeHwnd()) m_pages[i]->ShowWindow(SW_HIDE);
  m_active = nullptr;
  if (index >= static_cast<UINT>(m_pages.GetSize())) return;
  m_active = m_pages[index];
  m_active->ShowWindow(SW_SHOW);
  ShowWizardButtons(m_active->ShowWizardButtons());
  // The focus leaves what the change hid (a wizard button would take Return
  // for the new page): for the first control in the tab order, else the sheet.
  HWND focus = ::GetFocus();
  if (focus && ::IsChild(m_hWnd, focus) && !::IsWindowVisible(focus)) {
    if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE))
      SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    else
      SetFocus();
  }
}

void CTouchPropertySheet::StepPage(int step) {
  const int count = static_cast<int>(m_pages.GetSize());
  for (int k = 1; k < count; ++k) {
    const int i = ((static_cast<int>(m_current) + step * k) % count + count) % count;
    if (m_pages[i]->IsEnabled()) {
      OnPageChange(static_cast<UINT>(i));
      return;
    }
  }
}

BOOL CTouchPropertySheet::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && m_hWnd && ::GetKeyState(VK_CONTROL) < 0 &&
      (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd))) {
    int step = 0;
    if (msg->wParam == VK_TAB) step = ::GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
    else if (msg->wParam == VK_NEXT) step = 1;
    else if (msg->wParam == VK_PRIOR) step = -1;
    if (step) {
      StepPage(step);
      return TRUE;
    }
  }
  return CTouchDlg::PreTranslateMessage(msg);
}

void CTouchPropertySheet::OnPageChange(UINT index) {
  if (index >= static_cast<UINT>(m_pages.GetSize())) return;
  m_current = index;
  // Before the window exists, OnInitDialog shows the page.
  if (!GetSafeHwnd()) return;
  ShowPage(index);
  CRect area = GetPageRect();
  area.top += m_headerHeight;
  InvalidateRect(&area);
  const int y = PlendarGetMetrics(111), c = PlendarGetMetrics(108);
  CRect client;
  GetClientRect(&client);
  CRect column(y, client.top, y + c + 1, client.bottom);
  InvalidateRect(&column);
}

CRect CTouchPropertySheet::GetPageRect() const {
  CRect client;
  GetClientRect(&client);
  return SheetPageRect(client, m_pageTop, !m_label.IsEmpty(), m_pageHeight, SheetMetricsOfLook());
}

CRect CTouchPropertySheet::GetPageButtonRect(UINT index) const {
  return SheetPageButtonRect(GetPageRect(), index, SheetMetricsOfLook());
}

int CTouchPropertySheet::OnCreate(LPCREATESTRUCT cs) {
  const int result = CTouchDlg::OnCreate(cs);
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i) {
    CTouchPropertyPage* page = m_pages[i];
    page->m_sheet = this;
    page->Create(page->GetTemplateID(), this);
  }
  if (m_header) {
    m_header->m_sheet = this;
    m_header->Create(m_header->GetTemplateID(), this);
  }
  return result;
}

void CTouchPropertySheet::PlacePages() {
  if (!GetSafeHwnd()) return;
  CRect area = GetPageRect();
  area.DeflateRect(4, 4);
  if (m_header && m_header->GetSafeHwnd())
    m_header->SetWindowPos(nullptr, area.left, area.top, area.Width(), m_headerHeight, SWP_NOZORDER);
  const int top = area.top + (m_header ? m_headerHeight : 0);
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i)
    if (m_pages[i]->GetSafeHwnd())
      m_pages[i]->SetWindowPos(nullptr, area.left, top, area.Width(), std::max(0, area.bottom - top), SWP_NOZORDER);
}

BOOL CTouchPropertySheet::OnInitDialog() {
  CTouchDlg::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  m_wizardCount = SheetWizardButtonCount(client.Height(), SheetMetricsOfLook());
  for (int i = 0; i < m_wizardCount; ++i) {
    const UINT id = kWizardFirstBtn + static_cast<UINT>(i);
    m_wizard[i].Create(L"", WS_CHILD | WS_TABSTOP | BS_OWNERDRAW, CRect(0, 0, 1, 1), this, id);
    InsertTouchBtn(&m_wizard[i], id, i + 1, FALSE);
    m_wizard[i].ShowWindow(SW_HIDE);
  }
  const COLORREF back = PlendarGetColor(kColourPage);
  if (m_header && m_header->GetSafeHwnd()) {
    m_header->SetBkgndColor(back);
    m_header->ShowWindow(SW_SHOW);
  }
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i) m_pages[i]->SetBkgndColor(back);
  // A disabled page is not opened: the next enabled one is, or none.
  const UINT count = static_cast<UINT>(m_pages.GetSize());
  UINT shown = count;
  for (UINT step = 0; step < count && shown == count; ++step) {
    const UINT i = (m_current + step) % count;
    if (m_pages[i]->IsEnabled()) shown = i;
  }
  if (shown < count) m_current = shown;
  ShowPage(shown);
  PlacePages();
  return TRUE;
}

void CTouchPropertySheet::OnDestroy() {
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i)
    if (m_pages[i]->GetSafeHwnd()) m_pages[i]->UpdateData(TRUE);
  if (m_header && m_header->GetSafeHwnd()) m_header->UpdateData(TRUE);
  CTouchDlg::OnDestroy();
}

void CTouchPropertySheet::OnSize(UINT type, int cx, int cy) {
  CTouchDlg::OnSize(type, cx, cy);
  PlacePages();
}

void CTouchPropertySheet::OnLButtonDown(UINT flags, CPoint point) {
  CPoint screen = point;
  ClientToScreen(&screen);
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i) {
    CRect button = GetPageButtonRect(static_cast<UINT>(i));
    ClientToScreen(&button);
    if (button.PtInRect(screen) && m_pages[i]->IsEnabled() && static_cast<UINT>(i) != m_current) {
      OnPageChange(static_cast<UINT>(i));
      break;
    }
  }
  CTouchDlg::OnLButtonDown(flags, point);
}

void CTouchPropertySheet::OnWizardButtons(UINT id) {
  if (m_active) m_active->InvokeOperations(id - kWizardFirstCmd);
}

void CTouchPropertySheet::CustomPaintings(CDC* dc) {
  // Painted where the pages and their buttons are, in both looks.
  const CPoint origin = dc->SetWindowOrg(0, 0);
  const CRect area = GetPageRect();
  if (m_active) {
    const CRect b = GetPageButtonRect(m_current);
    const float r = static_cast<float>(b.Height()), k = kPageCorner;
    const float bl = static_cast<float>(b.left), bt = static_cast<float>(b.top), bb = static_cast<float>(b.bottom);
    const float l = static_cast<float>(area.left), t = static_cast<float>(area.top);
    const float ri = static_cast<float>(area.right - 1), bo = static_cast<float>(area.bottom - 1);
    Gdiplus::GraphicsPath path;
    path.AddLine(bl + r / 2, bt, l - k, bt);
    path.AddArc(l - 2 * k, bt - 2 * k, 2 * k, 2 * k, 90.0f, -90.0f);  // concave, up to the page
    path.AddArc(l, t, 2 * k, 2 * k, 180.0f, 90.0f);
    path.AddArc(ri - 2 * k, t, 2 * k, 2 * k, 270.0f, 90.0f);
    path.AddArc(ri - 2 * k, bo - 2 * k, 2 * k, 2 * k, 0.0f, 90.0f);
    path.AddArc(l, bo - 2 * k, 2 * k, 2 * k, 90.0f, 90.0f);
    path.AddArc(l - 2 * k, bb, 2 * k, 2 * k, 0.0f, -90.0f);  // concave, back to the button
    path.AddLine(l - k, bb, bl + r / 2, bb);
    path.AddArc(bl, bt, r, r, 90.0f, 180.0f);
    path.CloseFigure();
    Gdiplus::Graphics g(dc->m_hDC);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    Gdiplus::SolidBrush fill(Opaque(PlendarGetColor(kColourPage)));
    g.FillPath(&fill, &path);
    Gdiplus::Pen pen(Opaque(PlendarGetColor(kColourPageOutline)), 1.0f);
    g.DrawPath(&pen, &path);
  }
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  CFont* oldFont = dc->SelectObject(PlendarGetFont(kFontSheetLabel));
  dc->SetTextColor(PlendarGetColor(kColourPageName));
  if (!m_label.IsEmpty()) {
    CRect label(area.left, area.top - 17, area.right, area.top);
    dc->DrawText(m_label.GetString(), -1, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  dc->SelectObject(PlendarGetFont(kFontPageName));
  for (INT_PTR i = 0; i < m_pages.GetSize(); ++i) {
    CRect button = GetPageButtonRect(static_cast<UINT>(i));
    const CString& name = m_pages[i]->m_name;
    CRect measured(0, 0, button.Width(), 0);
    dc->DrawText(name.GetString(), -1, &measured, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    CRect text(button.left + Look().pageNameIndent, button.top + (button.Height() - measured.Height()) / 2,
               button.right, button.bottom);
    dc->SetTextColor(PlendarGetColor(m_pages[i]->IsEnabled() ? kColourPageName : kColourPageNameDisabled));
    dc->DrawText(name.GetString(), -1, &text, DT_SINGLELINE | DT_NOPREFIX);
  }
  dc->SelectObject(oldFont);
  dc->SetBkMode(oldMode);
  dc->SetWindowOrg(origin);
}
