// CTouchInputMessageBox, the message box asking for a new file name and one
// of Rename, RenameAll or Replace; both constructors size the box alike.
#include "TouchDlgText.h"
#include "lumetra/TouchInput.h"

using namespace lumetra;

namespace {

constexpr const wchar_t* kKeyboardCaption = L"Enter File Name";

struct Option {
  UINT id;
  const wchar_t* label;
  const wchar_t* selection;
};
constexpr Option kOptions[] = {
    {kIdRename, L"Rename", L"Rename"},
    {kIdRenameAll, L"Rename All", L"RenameAll"},
    {kIdReplace, L"Replace", L"Replace"},
};

}  // namespace

BEGIN_MESSAGE_MAP(CTouchInputMessageBox, CTouchMessageBox)
  ON_COMMAND(kIdFileNameEdit, &CTouchInputMessageBox::OnEditClicked)
  ON_COMMAND_RANGE(kIdRename, kIdReplace, &CTouchInputMessageBox::OnOption)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CTouchInputMessageBox::CTouchInputMessageBox(CWnd* parent) : CTouchMessageBox(parent) {
  m_size = CSize(PlendarGetMetrics(kMetricLargeMsgBoxWidth), 188);
}

CTouchInputMessageBox::CTouchInputMessageBox(const wchar_t* text, const wchar_t* caption, UINT value, UINT flags,
                                             CWnd* parent)
    : CTouchMessageBox(text, caption, value, flags, parent) {
  m_size = CSize(PlendarGetMetrics(kMetricLargeMsgBoxWidth), 188);
}

BOOL CTouchInputMessageBox::OnInitDialog() {
  CTouchMessageBox::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  CRect panel = GetMsgRect(client);
  const int s = PlendarGetMetrics(kMetricSpacing), x = PlendarGetMetrics(kMetricInsetX);
  const bool ws = IsWorkstationMode();
  // The workstation look paints its panel a title band higher (its frame
  // has the caption): the edit and the options go where it is seen.
  if (ws) panel.OffsetRect(0, -PlendarGetMetrics(kMetricTitleBand));
  CRect edit;
  if (ws) {
    const int top = panel.bottom - x - s - 45;
    edit = CRect(58, top, 313, top + 20);
  } else {
    const int top = panel.bottom - x - s - 60;
    edit = CRect(panel.left + 52, top, panel.left + 257, top + 25);
  }
  m_edit.Create(m_newFileName.GetString(), edit, this, kIdFileNameEdit);
  m_edit.SetFont(PlendarGetFont(kFontBodyWorkstation));

  // The options in a row under the edit, "Rename" checked.
  CRect option = edit;
  option.OffsetRect(ws ? -2 : -10, ws ? 25 : 30);
  option.right = option.left + (ws ? 90 : 98);
  option.bottom = option.top + PlendarGetMetrics(kMetricOptionHeight);
  CTouchRadioBtn* buttons[] = {&m_rename, &m_renameAll, &m_replace};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      option.OffsetRect(ws ? (i == 1 ? 90 : 98) : (i == 1 ? 98 : 120), 0);
      option.right = option.left + (ws ? option.Width() : (i == 1 ? 120 : 98));
    }
    CTouchRadioBtn& b = *buttons[i];
    b.Create(kOptions[i].label, WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0), option, this,
             kOptions[i].id);
    b.SetFont(PlendarGetFont(kFontButton));
    b.SetColor(PlendarGetColor(kColourOptionFace), PlendarGetColor(kColourList), PlendarGetColor(kColourDlgText));
  }
  m_rename.SetCheck(TRUE);
  return TRUE;
}

void CTouchInputMessageBox::OnEditClicked() {
  // A press on the edit comes twice (the edit's own command and the static's
  // click notification): the second arrives while the keyboard is open.
  if (m_keyboardOpen) return;
  m_keyboardOpen = TRUE;
  CString current;
  m_edit.GetWindowText(current);
  CKeyboard keyboard(current.GetString(), kKeyboardCaption, this);
  const INT_PTR result = keyboard.DoModal();
  m_keyboardOpen = FALSE;
  if (result != IDOK) return;
  m_newFileName = keyboard.GetText();
  m_edit.SetWindowTextW(m_newFileName.GetString());
}

void CTouchInputMessageBox::OnOption(UINT id) {
  for (const Option& o : kOptions)
    if (o.id == id) m_selection = o.selection;
}

HBRUSH CTouchInputMessageBox::OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
  const UINT id = wnd && wnd->m_hWnd != m_hWnd ? static_cast<UINT>(wnd->GetDlgCtrlID()) : 0;
  if (id < kIdRename || id > kIdFileNameEdit) return CTouchMessageBox::OnCtlColor(dc, wnd, kind);
  // One brush for every input box of the process.
  static CBrush* panel = new CBrush(PlendarGetColor(kColourList));
  dc->SetBkColor(PlendarGetColor(kColourList));
  return *panel;
}
