// The keyboard and the keypad on the dialog base.
#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "Look.h"
#include "lumetra/TouchInput.h"
#include "sorvaine/Sorvaine.h"

using namespace lumetra;

namespace {

constexpr int kEditCorner = 10;

// The frame behind an edit: a rounded rectangle, black outline, the edit's
// colour. The workstation look paints with the origin moved up by the
// title band; the frame stays where the edit is.
void PaintEditFrame(CDC* dc, CRect r) {
  r.OffsetRect(dc->GetWindowOrg());
  CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
  CBrush brush(PlendarGetColor(kColourKeypadEdit));
  CPen* oldPen = dc->SelectObject(&pen);
  CBrush* oldBrush = dc->SelectObject(&brush);
  dc->RoundRect(r.left, r.top, r.right, r.bottom, kEditCorner, kEditCorner);
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}

// Brushes of the keypad's colours, made once for the process.
CBrush& KeysBrush() {
  static CBrush* brush = new CBrush(PlendarGetColor(kColourKeypadKeys));
  return *brush;
}
CBrush& EditBrush() {
  static CBrush* brush = new CBrush(PlendarGetColor(kColourKeypadEdit));
  return *brush;
}

// The field comes first when Tab goes round the dialog's controls.
void FirstInTabOrder(CWnd& field) {
  field.SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

COLORREF TitleOfLook() {
  return PlendarGetColor(Look().titleColour);
}

}  // namespace

// ---- CKeyboard ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKeyboard, CTouchDlg)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CKeyboard::CKeyboard(const wchar_t* text, const wchar_t* caption, CWnd* parent)
    : CTouchDlg(kKeyboardTemplate, caption, CSize(100, 100), 0, parent), m_initial(text ? text : L"") {
  SetDlgSize(static_cast<UINT>(Look().keyboardSize.cx), static_cast<UINT>(Look().keyboardSize.cy));
  m_editRect = Look().keyboardEdit;
  SetDlgColor(TitleOfLook(), PlendarGetColor(kColourKeypadKeys));
}

BOOL CKeyboard::OnInitDialog() {
  CTouchDlg::OnInitDialog();
  CRect r = m_editRect;
  r.DeflateRect(2, 2);
  m_edit.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT, r, this, kKeyboardEdit);
  FirstInTabOrder(m_edit);
  m_edit.SetTextMode(TM_PLAINTEXT);
  m_edit.SetBackgroundColor(FALSE, PlendarGetColor(kColourKeypadEdit));
  // The rich edit does not ask its parent for colours: its font is given.
  m_edit.SetFont(PlendarGetFont(kFontKeypad));
  m_edit.SetWindowText(m_initial.GetString());
  m_edit.SetFocus();
  m_edit.SetSel(0, -1);
  for (auto [id, x] : {std::pair{IDOK, 171}, std::pair{IDCANCEL, 256}})
    if (CWnd* button = GetDlgItem(id)) button->SetWindowPos(nullptr, x, 45, 75, 23, SWP_NOZORDER | SWP_SHOWWINDOW);
  return FALSE;
}

HBRUSH CKeyboard::OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
  HBRUSH brush = CTouchDlg::OnCtlColor(dc, wnd, kind);
  if (wnd && wnd->m_hWnd == m_edit.m_hWnd) dc->SelectObject(PlendarGetFont(kFontKeypad));
  return brush;
}

void CKeyboard::CustomPaintings(CDC* dc) { PaintEditFrame(dc, m_editRect); }

void CKeyboard::OnOK() {
  m_edit.GetWindowText(m_result);
  CTouchDlg::OnOK();
}

// ---- CKeypad -----------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKeypad, CTouchDlg)
  ON_COMMAND_RANGE(kKeypadFirstKey, kKeypadLastKey, &CKeypad::OnKey)
  ON_EN_UPDATE(kKeypadEdit, &CKeypad::OnUpdateValue)
  ON_WM_HSCROLL()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CKeypad::CKeypad(const wchar_t* text, const wchar_t* caption, CWnd* parent, int timecode, int withSlider)
    : CTouchDlg(kKeypadTemplate, caption, CSize(100, 100), 0, parent),
      m_initial(text ? text : L""),
      m_timecode(timecode != 0),
      m_withSlider(withSlider != 0) {
  SetDlgSize(static_cast<UINT>(PlendarGetMetrics(kMetricKeypadWidth)),
             static_cast<UINT>(PlendarGetMetrics(kMetricKeypadHeight)));
  SetDlgColor(TitleOfLook(), PlendarGetColor(kColourKeypadKeys));
  if (m_timecode) m_separator = KeypadSeparator(m_initial.GetString());
}

CRect CKeypad::CalcBtnRect(const KeypadKey& key) const { return KeypadKeyRect(key, IsWorkstationMode()); }

CRect CKeypad::GetEditRect() const { return KeypadEditRect(IsWorkstationMode()); }

BOOL CKeypad::OnInitDialog() {
  CTouchDlg::OnInitDialog();
  CFont* font = PlendarGetFont(kFontKeypad);
  // Made in reading order (row by row, left to right), which Tab follows.
  std::array<int, kKeypadKeyCount> order{};
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const CRect ra = CalcBtnRect(KeypadKeyTable[a]), rb = CalcBtnRect(KeypadKeyTable[b]);
    return std::make_pair(ra.top, ra.left) < std::make_pair(rb.top, rb.left);
  });
  for (int i : order) {
    const KeypadKey& key = KeypadKeyTable[i];
    m_keys[i].Create(key.label, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CalcBtnRect(key), this, key.id);
    if (key.id != kKeyLeft && key.id != kKeyRight) m_keys[i].SetFont(font);
  }
  const CRect edit = GetEditRect();
  m_edit.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_RIGHT,
                CRect(edit.left + 50, edit.top + 2, edit.right - 2, edit.bottom - 2), this, kKeypadEdit);
  FirstInTabOrder(m_edit);
  m_edit.SetLimitText(kKeypadTextLimit);
  m_edit.SetFont(font);
  m_mode.Create(L"=", WS_CHILD | WS_VISIBLE | SS_CENTER, CRect(edit.left + 2, edit.top + 2, edit.left + 50, edit.bottom - 2),
                this, kKeypadMode);
  m_mode.SetFont(PlendarGetFont(kFontKeypadMode));
  CRect client;
  GetClientRect(&client);
  m_slider.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                  CRect(client.left + 16, client.Height() - 33, client.right - 16, client.Height() - 4), this,
                  kKeypadSlider);
  m_slider.SetBackgroundColor(PlendarGetColor(kColourKeypadKeys));
  m_thumb.LoadBitmap(kKeypadThumb.id);
  m_thumbMask.LoadBitmap(kKeypadThumbMask.id);
  m_slider.SetBitmaps(nullptr, nullptr, &m_thumb, &m_thumbMask);
  // The slider serves timecodes only.
  if (!(m_withSlider && m_timecode)) {
    m_slider.ShowWindow(SW_HIDE);
    m_mode.SetWindowText(L"+");
    GetDlgItem(kKeyEquals)->EnableWindow(FALSE);
  }
  if (m_timecode) {
    GetDlgItem(kKeyPlus)->EnableWindow(FALSE);
    GetDlgItem(kKeyMinus)->EnableWindow(FALSE);
    m_mode.SetWindowText(L"=");
  }
  // Set last, so the keypad's rules lay the initial text out.
  m_edit.SetWindowText(m_initial.GetString());
  m_edit.SetFocus();
  m_edit.SetSel(0, -1);
  return FALSE;
}

void CKeypad::SetText(const CString& text) {
  m_edit.SetWindowText(text.GetString());
  m_edit.SetSel(0, -1);
}

void CKeypad::OnKey(UINT id) {
  const std::wstring label = KeypadKeyTable[id - kKeypadFirstKey].label;
  switch (id) {
    case kKeyPlus:
    case kKeyMinus:
    case kKeyEquals: m_mode.SetWindowText(label.c_str()); return;
    case kKeyPoint:
      m_edit.SetFocus();
      m_edit.PostMessage(WM_CHAR, m_timecode ? L'#' : L'.');
      return;
    case kKeyLeft:
    case kKeyRight:
      m_edit.SetFocus();
      m_edit.PostMessage(WM_KEYDOWN, id == kKeyLeft ? VK_LEFT : VK_RIGHT);
      return;
    case kKeyClear: m_edit.SetWindowText(L""); return;
    case kKeyBack: {
      int start = 0, end = 0;
      m_edit.GetSel(start, end);
      CString text;
      m_edit.GetWindowText(text);
      const int caret = KeypadBackCaret(text.GetString(), start, end);
      if (caret != start) m_edit.SetSel(caret, caret);
      m_edit.PostMessage(WM_CHAR, L'\b');
      return;
    }
    case kKeyOk: OnOK(); return;
    case kKeyCancel: OnCancel(); return;
    default: m_edit.PostMessage(WM_CHAR, label[0]); return;
  }
}

void CKeypad::OnUpdateValue() {
  if (m_selfUpdate) {
    m_selfUpdate = FALSE;
    return;
  }
  CString text;
  m_edit.GetWindowText(text);
  int start = 0, end = 0;
  m_edit.GetSel(start, end);
  const KeypadUpdate u = KeypadApply(text.GetString(), start, end, m_timecode, m_separator);
  if (u.mode) m_mode.SetWindowText(std::wstring(1, u.mode).c_str());
  m_selfUpdate = TRUE;
  m_edit.SetWindowText(u.text.c_str());
  m_edit.SetSel(u.selStart, u.selEnd);
}

void CKeypad::OnHScroll(UINT, UINT, CScrollBar*) {
  // The slider's movements, passed on to the keypad's parent.
  const int pos = m_slider.GetPos();
  const WORD high = pos < 0 || pos > 0xFFFF ? 0xFFFF : static_cast<WORD>(pos);
  if (CWnd* parent = GetParent()) parent->PostMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, high), 0);
}

HBRUSH CKeypad::OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
  const UINT id = wnd && wnd->m_hWnd != m_hWnd ? static_cast<UINT>(wnd->GetDlgCtrlID()) : 0;
  if (id == kKeypadEdit || id == kKeypadMode) {
    dc->SetBkMode(TRANSPARENT);
    dc->SetBkColor(PlendarGetColor(kColourKeypadEdit));
    return EditBrush();
  }
  if (id >= kKeypadFirstKey && id <= kKeypadFirstKey + kKeypadKeyCount) {
    dc->SetBkColor(PlendarGetColor(kColourKeypadKeys));
    return KeysBrush();
  }
  return CTouchDlg::OnCtlColor(dc, wnd, kind);
}

void CKeypad::CustomPaintings(CDC* dc) { PaintEditFrame(dc, GetEditRect()); }

void CKeypad::OnOK() {
  m_edit.GetWindowText(m_result);
  m_mode.GetWindowText(m_resultMode);
  CTouchDlg::OnOK();
}

void CKeypad::OnCancel() {
  m_result.Empty();
  m_resultMode.Empty();
  CTouchDlg::OnCancel();
}
