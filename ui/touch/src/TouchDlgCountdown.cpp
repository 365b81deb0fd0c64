// CTouchCountdownDlg: a message with a line counting the seconds down to
// an end tick. Ticks are compared by unsigned differences, so a countdown
// across the tick count's wrap runs its full length.
#include "TouchDlgText.h"
#include "win/resource.h"

using namespace lumetra;

BEGIN_MESSAGE_MAP(CTouchCountdownDlg, CTouchDlg)
  ON_WM_SHOWWINDOW()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CTouchCountdownDlg::CTouchCountdownDlg(CWnd* parent) : CTouchDlg(kTemplateCountdown, parent) {}

CTouchCountdownDlg::CTouchCountdownDlg(const wchar_t* caption, const CSize& size, UINT flags, CWnd* parent)
    : CTouchDlg(kTemplateCountdown, caption, size, flags, parent) {}

BOOL CTouchCountdownDlg::OnInitDialog() {
  CTouchDlg::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  const int s = PlendarGetMetrics(kMetricSpacing);
  m_textRect = GetMsgRect(client);
  m_textRect.DeflateRect(52, s, PlendarGetMetrics(kMetricMargin), s + 30);
  m_lineRect = CRect(m_textRect.left, m_textRect.bottom, m_textRect.right, m_textRect.bottom + 20);
  return TRUE;
}

void CTouchCountdownDlg::OnShowWindow(BOOL show, UINT status) {
  CTouchDlg::OnShowWindow(show, status);
  if (show)
    SetTimer(m_timer, kCountdownPeriodMs);
  else
    KillTimer(m_timer);
}

void CTouchCountdownDlg::OnTimer(UINT_PTR id) {
  if (id != m_timer) {
    CTouchDlg::OnTimer(id);
    return;
  }
  KillTimer(m_timer);
  const DWORD now = GetTickCount();
  // Strictly between start and end, by unsigned differences so that a
  // countdown across the wrap of the 32-bit tick count runs its full length.
  // An end before the start (a window wider than half the tick range) or a
  // tick at the start itself is outside: the countdown expires.
  const DWORD length = m_endTick - m_startTick;
  const DWORD elapsed = now - m_startTick;
  if (length < 0x80000000u && elapsed != 0 && elapsed < length) {
    // The host's text; a missing one gives an empty line.
    CString format;
    format.LoadString(vlx::ui::ProgramModule(), m_countdownMessage);
    m_countdownText.FormatMessage(format.GetString(), static_cast<UINT>((m_endTick - now) / 1000));
    // The workstation look paints everything a band higher.
    CRect dirty = m_lineRect;
    if (IsWorkstationMode()) dirty.OffsetRect(0, -PlendarGetMetrics(kMetricTitleBand));
    InvalidateRect(&dirty);
    SetTimer(m_timer, kCountdownPeriodMs);
  } else {
    HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : ::GetParent(m_hWnd);
    ::PostMessageW(parent, WM_COUNTDOWN_EXPIRED, 0, 0);
  }
}

void CTouchCountdownDlg::CustomPaintings(CDC* dc) {
  CTouchDlg::CustomPaintings(dc);
  CRect client;
  GetClientRect(&client);
  const CRect panel = GetMsgRect(client);
  dc->DrawIcon(panel.left + 10, panel.top + 10, LoadIcon(nullptr, IDI_ERROR));
  DrawPanelText(dc, m_text, m_textRect, DT_WORDBREAK | DT_END_ELLIPSIS);
  DrawPanelText(dc, m_countdownText, m_lineRect, DT_WORDBREAK | DT_END_ELLIPSIS);
}
