// The plain input dialog and the text entry over a field of the host.
#include "lumetra/TouchInput.h"
#include "sorvaine/Sorvaine.h"

using namespace lumetra;

// ---- CInputDlg ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CInputDlg, CDialog)

CInputDlg::CInputDlg(const wchar_t* caption, const wchar_t* text, CWnd* parent)
    : CDialog(kInputDlgTemplate, parent), m_caption(caption ? caption : L""), m_text(text ? text : L"") {}

BOOL CInputDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(m_caption.GetString());
  m_edit.SubclassDlgItem(kInputDlgEdit, this);
  if (m_limit) m_edit.SetLimitText(m_limit);
  m_edit.SetFont(PlendarGetFont(kFontKeypad), FALSE);
  m_edit.SetWindowText(m_text.GetString());
  m_edit.SetSel(0, -1);
  m_edit.SetFocus();
  return FALSE;
}

void CInputDlg::OnOK() {
  m_edit.GetWindowText(m_text);
  CDialog::OnOK();
}

// ---- CTextEntryDlg -----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CTextEntryDlg, CDialog)
  ON_WM_LBUTTONDOWN()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CTextEntryDlg::CTextEntryDlg(const CString& text, const CRect& rect, CWnd* parent)
    : CDialog(kTextEntryTemplate, parent), m_text(text), m_target(rect) {}

void CTextEntryDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kTextEntryEdit, m_edit);
  DDX_Text(dx, kTextEntryEdit, m_text);
  DDV_MaxChars(dx, m_text, kTextEntryMaxChars);
}

BOOL CTextEntryDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_edit.SetFocus();
  m_edit.SetSel(0, -1);
  CRect window, edit;
  GetWindowRect(&window);
  SetWindowPos(nullptr, m_target.left, m_target.top, m_target.Width(), window.Height(), SWP_NOZORDER);
  m_edit.GetWindowRect(&edit);
  m_edit.SetWindowPos(nullptr, 0, 0, m_target.Width(), edit.Height(), SWP_NOZORDER | SWP_NOMOVE);
  SetCapture();
  return FALSE;
}

BOOL CTextEntryDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    OnOK();
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

void CTextEntryDlg::OnLButtonDown(UINT flags, CPoint point) {
  CRect edit;
  m_edit.GetWindowRect(&edit);
  ClientToScreen(&point);
  if (!edit.PtInRect(point)) {
    OnCancel();
    return;
  }
  Default();
}

void CTextEntryDlg::OnDestroy() {
  if (::GetCapture() == m_hWnd) ReleaseCapture();
  CDialog::OnDestroy();
}
