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
  SetDlgSize(static_cast<UINT>(min.Width() + 2 * GetSystemMetrics(SM_CXFIXEDFRAME) + 2 * x),
             static_cast<UINT>(min.Height() + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME) +
                               2 * y));
  m_month.SetCurSel(&m_date);
  m_month.SetWindowPos(nullptr, x, y, min.Width(), min.Height(), SWP_NOZORDER | SWP_SHOWWINDOW);
  return TRUE;
}

void CTouchCalendar::OnSelect(NMHDR* header, LRESULT* result) {
  m_date = reinterpret_cast<NMSELCHANGE*>(header)->stSelStart;
  *result = 0;
  EndDialog(IDOK);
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
