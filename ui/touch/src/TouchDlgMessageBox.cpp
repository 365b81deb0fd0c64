// CTouchMessageBox and CTouchModelessMsgBox: an icon, the message and up to
// three buttons in the right-hand column; the modal box returns the pressed
// button's result.
#include <algorithm>

#include "TouchDlgText.h"
#include "win/resource.h"

using namespace lumetra;

namespace {

// The icon of the flags: a system icon, the host's own (low 16 bits of the
// value) or none.
HICON IconOf(UINT icon, UINT value) {
  switch (icon) {
    case kIconError:
      return LoadIcon(nullptr, IDI_ERROR);
    case kIconWarning:
      return LoadIcon(nullptr, IDI_WARNING);
    case kIconInformation:
      return LoadIcon(nullptr, IDI_INFORMATION);
    case kIconQuestion:
      return LoadIcon(nullptr, IDI_QUESTION);
    case kIconCustom:
      return LoadIcon(vlx::ui::ProgramModule(), MAKEINTRESOURCEW(value & 0xFFFF));
    default:
      return nullptr;
  }
}

}  // namespace

BEGIN_MESSAGE_MAP(CTouchMessageBox, CTouchDlg)
  ON_COMMAND(kIdYes, &CTouchMessageBox::OnYes)
  ON_COMMAND(kIdNo, &CTouchMessageBox::OnNo)
  ON_COMMAND(kIdAbort, &CTouchMessageBox::OnAbort)
  ON_COMMAND(kIdRetry, &CTouchMessageBox::OnRetry)
  ON_COMMAND(kIdIgnore, &CTouchMessageBox::OnIgnore)
END_MESSAGE_MAP()

CTouchMessageBox::CTouchMessageBox(CWnd* parent) : CTouchDlg(kTemplateMessageBox, parent) {}

CTouchMessageBox::CTouchMessageBox(const wchar_t* text, const wchar_t* caption, UINT value, UINT flags,
                                   CWnd* parent)
    : CTouchDlg(kTemplateMessageBox, caption,
                (flags & kButtonsAbortRetryIgnore)
                    ? CSize(PlendarGetMetrics(kMetricLargeMsgBoxWidth), PlendarGetMetrics(kMetricLargeMsgBoxHeight))
                    : CSize(PlendarGetMetrics(kMetricMsgBoxWidth), PlendarGetMetrics(kMetricMsgBoxHeight)),
                flags, parent),
      m_value(value),
      m_flags(flags),
      m_text(text ? text : L"") {}

BOOL CTouchMessageBox::OnInitDialog() {
  CTouchDlg::OnInitDialog();
  switch (GetButtonSet()) {
    case kButtonsOk:
      InsertTouchBtn(&m_ok, IDOK, -1, TRUE);
      break;
    case kButtonsOkCancel:
      InsertTouchBtn(&m_cancel, IDCANCEL, -1, FALSE);
      InsertTouchBtn(&m_ok, IDOK, -2, TRUE);
      break;
    case kButtonsYesNo:
      InsertTouchBtn(&m_no, kIdNo, -1, FALSE);
      InsertTouchBtn(&m_yes, kIdYes, -2, TRUE);
      break;
    case kButtonsAbortRetryIgnore:
      InsertTouchBtn(&m_ignore, kIdIgnore, -1, FALSE);
      InsertTouchBtn(&m_retry, kIdRetry, -2, TRUE);
      InsertTouchBtn(&m_abort, kIdAbort, -3, FALSE);
      break;
    default:
      break;
  }

  CRect client;
  GetClientRect(&client);
  CRect inset = GetMsgRect(client);
  inset.DeflateRect(52, 12, 6, 12);
  CRect measured = inset;
  {
    CClientDC dc(this);
    CFont* old = dc.SelectObject(DialogBodyFont());
    dc.DrawText(m_text.GetString(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_WORD_ELLIPSIS);
    dc.SelectObject(old);
  }
  m_textRect = CRect(measured.left, measured.top, inset.right, measured.bottom);
  const int excess = measured.Height() - inset.Height();
  if (excess > 0) {
    // Grown downwards as far as the work area allows; the buttons stay.
    CRect window;
    GetWindowRect(&window);
    const int wanted = (IsWorkstationMode() ? window.Height() : client.Height()) + excess;
    const int limit = PlendarGetMetrics(kMetricWorkAreaHeight);
    SetDlgSize(static_cast<UINT>(window.Width()), static_cast<UINT>(std::min(wanted, limit)));
    if (wanted > limit) m_textRect.bottom -= wanted - limit;
  }
  return TRUE;
}

void CTouchMessageBox::CustomPaintings(CDC* dc) {
  CTouchDlg::CustomPaintings(dc);
  CRect client;
  GetClientRect(&client);
  const CRect panel = GetMsgRect(client);
  if (HICON icon = IconOf(GetIcon(), m_value)) dc->DrawIcon(panel.left + 12, panel.top + 12, icon);
  DrawPanelText(dc, m_text, m_textRect, DT_WORDBREAK | DT_WORD_ELLIPSIS | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void CTouchMessageBox::OnYes() { EndDialog(kResultYes); }
void CTouchMessageBox::OnNo() { EndDialog(kResultNo); }
void CTouchMessageBox::OnAbort() { EndDialog(kResultAbort); }
void CTouchMessageBox::OnRetry() { EndDialog(kResultRetry); }
void CTouchMessageBox::OnIgnore() { EndDialog(kResultIgnore); }

// ----------------------------------------------------------- CTouchModelessMsgBox

CTouchModelessMsgBox::CTouchModelessMsgBox(CWnd* parent) : CTouchDlg(kTemplateModelessBox, parent) {
  m_size = CSize(PlendarGetMetrics(kMetricMsgBoxWidth) - 80, PlendarGetMetrics(kMetricMsgBoxHeight) - 10);
}

void CTouchModelessMsgBox::SetMessage(CString text) {
  m_text = text;
  if (GetSafeHwnd()) Invalidate();
}

CRect CTouchModelessMsgBox::GetMsgRect(const CRect& client) const {
  const int x = PlendarGetMetrics(kMetricInsetX), s = PlendarGetMetrics(kMetricSpacing);
  const int m = PlendarGetMetrics(kMetricMargin);
  return CRect(client.left + x + m, client.top + x + PlendarGetMetrics(kMetricTitleBand) + s + 1,
               client.right - x - m - 1, client.bottom - x - s);
}

void CTouchModelessMsgBox::CustomPaintings(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  const CRect panel = GetMsgRect(client);
  DrawPanel(dc, panel);
  m_textRect = panel;
  m_textRect.DeflateRect(12, 12);
  DrawPanelText(dc, m_text, m_textRect, DT_WORDBREAK | DT_END_ELLIPSIS);
}
