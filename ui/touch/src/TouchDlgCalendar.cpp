// CTouchCalendar, a month calendar in a touch dialog; a click on a day ends
// it with IDOK, and so does Return with the day the keys moved to.
#include "lumetra/TouchDlg.h"
#include "sorvaine/Sorvaine.h"

using namespace lumetra;

namespace {

constexpr const wchar_t* kCalendarCaption = L"Calendar";
const CSize kCalendarSize(320, 320);

SYSTEMTIME DateOf(const COleDateTime& date) {
  SYSTEMTIME st{};
  date.GetAsSystemTime(st);
  return st;
}

}  // namespace

BEGIN_MESSAGE_MAP(CTouchCalendar, CTouchDlg)
  ON_NOTIFY(MCN_SELECT, kIdMonthCalendar, &CTouchCalendar::OnSelect)
END_MESSAGE_MAP()

CTouchCalendar::CTouchCalendar(CWnd* parent) : CTouchCalendar(COleDateTime::GetCurrentTime(), parent) {}

CTouchCalendar::CTouchCalendar(const COleDateTime& date, CWnd* parent)
    : CTouchDlg(kTemplateCalendar, kCalendarCaption, kCalendarSize, 0, parent), m_date(DateOf(date)) {}

BOOL CTouchCalendar::OnInitDialog() {
  CTouchDlg::OnInitDialog();
  m_month.SubclassDlgItem(kIdMonthCalendar, this);
  CRect min;
  m_month.GetMinReqRect(&min);
  const int x = PlendarGetMetrics(kMetricInsetX), y = PlendarGetMetrics(kMetricInsetY);
  int top = y, width = min.Width() + 2 * x, height = 0;
  if (IsWorkstationMode()) {
    width += 2 * GetSystemMetrics(SM_CXFIXEDFRAME);
    height = min.Height() + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME) + 2 * y;
  } else {
    // No system frame here: the month goes under the title band, so the
    // caption and the close button stay in sight.
    top = y + PlendarGetMetrics(kMetricTitleBand) + 1;
    height = min.Height() + top + y;
  }
  SetDlgSize(static_cast<UINT>(width), static_cast<UINT>(height));
  m_month.SetCurSel(&m_date);
  m_month.SetWindowPos(nullptr, x, top, min.Width(), min.Height(), SWP_NOZORDER | SWP_SHOWWINDOW);
  return TRUE;
}

// A calendar has no message panel.
void CTouchCalendar::CustomPaintings(CDC*) {}

void CTouchCalendar::OnSelect(NMHDR* header, LRESULT* result) {
  m_date = reinterpret_cast<NMSELCHANGE*>(header)->stSelStart;
  *result = 0;
  EndDialog(IDOK);
}

// Return: the day the arrow keys chose is the answer, as a click's would be.
void CTouchCalendar::OnOK() {
  SYSTEMTIME chosen{};
  if (m_month.GetSafeHwnd() && m_month.GetCurSel(&chosen)) m_date = chosen;
  CTouchDlg::OnOK();
}

BOOL CTouchCalendar::GetCurSel(SYSTEMTIME* out) const {
  if (!out) return FALSE;
  *out = m_date;
  return TRUE;
}

BOOL CTouchCalendar::GetCurSel(COleDateTime& out) const {
  out = COleDateTime(m_date);
  return out.GetStatus() == COleDateTime::valid;
}

BOOL CTouchCalendar::GetCurSel(CTime& out) const {
  out = CTime(m_date);
  return TRUE;
}
