// Dialogs that ask the operator for a value: the keyboard (a text line), the
// keypad (numbers and timecodes, with a sign and an optional slider), the
// plain input dialog and the text entry laid over a field of its host.
// The keypad's text rules are plain functions, apart from the dialog.
#pragma once

#include <string>

#include "lumetra/TouchDlg.h"
#include "lumetra/TouchSlider.h"

namespace lumetra {

// Templates (the text entry's is the host's) and their controls.
constexpr UINT kKeyboardTemplate = 22025, kKeypadTemplate = 22026, kInputDlgTemplate = 22084;
constexpr UINT kTextEntryTemplate = 22005, kTextEntryEdit = 22028;
constexpr UINT kKeyboardEdit = 1000;
constexpr UINT kKeypadEdit = 2000, kKeypadMode = 2001, kKeypadSlider = 2002;
constexpr UINT kInputDlgEdit = 23046;
constexpr const wchar_t* kInputDlgCaption = L"Input";

// The keypad slider's thumb and its mask (set bits show the thumb).
constexpr BitmapId kKeypadThumb{22023, 35, 19, 8};
constexpr BitmapId kKeypadThumbMask{22024, 35, 19, 1};

// Theme indices the dialogs ask for.
constexpr int kColourKeypadKeys = 800, kColourKeypadEdit = 801;
constexpr int kFontKeypad = 100, kFontKeypadMode = 111;
constexpr int kMetricKeypadWidth = 560, kMetricKeypadHeight = 561;

// Most characters the keypad's edit takes from typing; the text entry's text.
constexpr int kKeypadTextLimit = 11, kTextEntryMaxChars = 32;

// One key of the keypad: its command id, label and place in the grid.
struct KeypadKey {
  UINT id;
  const wchar_t* label;
  int row;
  int column;
};
constexpr int kKeypadKeyCount = 20;
LUMETRA_API extern const KeypadKey KeypadKeyTable[kKeypadKeyCount];
constexpr UINT kKeypadFirstKey = 3000, kKeypadLastKey = 3019;
// Keys by command id.
enum : UINT {
  kKeyPlus = 3010, kKeyMinus = 3011, kKeyEquals = 3012, kKeyPoint = 3013, kKeyLeft = 3014, kKeyRight = 3015,
  kKeyOk = 3016, kKeyCancel = 3017, kKeyClear = 3018, kKeyBack = 3019
};

// A key's rectangle in the dialog's client area in the given look.
LUMETRA_API RECT KeypadKeyRect(const KeypadKey& key, bool workstation);
// The rectangle of the keypad's edit and mode sign.
LUMETRA_API RECT KeypadEditRect(bool workstation);

// What the keypad makes of its edit's text after a change.
struct KeypadUpdate {
  std::wstring text;
  // The sign typed last in timecode mode ('+', '-' or '='), else 0.
  wchar_t mode = 0;
  int selStart = 0, selEnd = 0;
};

// The separator the keypad puts before a timecode's last pair: taken from
// the initial text's third character from the end when that text is longer
// than 2 characters and the character means nothing else to the keypad (not
// a digit, '#' or a sign); otherwise ','.
LUMETRA_API wchar_t KeypadSeparator(const std::wstring& initialText);
// Keeps the characters the keypad allows. Digits and '#' always; "+-=." only
// outside timecode mode. In timecode mode a sign is taken as the mode (the
// last one wins, reported in mode) and removed, as is '.'.
LUMETRA_API KeypadUpdate KeypadFilter(const std::wstring& text, bool timecode);
// Timecode layout of filtered digits: '#' becomes "00" while at most 7
// characters remain, else goes; pairs from the right joined by ':', the last
// one joined by the separator.
LUMETRA_API std::wstring KeypadRegroup(const std::wstring& filtered, wchar_t separator);
// The whole rule on one change: the filter, the timecode layout, and the
// selection moved by the change of length, kept inside the text.
LUMETRA_API KeypadUpdate KeypadApply(const std::wstring& text, int selStart, int selEnd, bool timecode,
                                     wchar_t separator);
// Where "Back" puts the caret before it deletes: one to the left when nothing
// is selected and a ':' stands before the caret; otherwise where it is.
LUMETRA_API int KeypadBackCaret(const std::wstring& text, int selStart, int selEnd);

}  // namespace lumetra

// A text line with OK and Cancel.
class LUMETRA_API CKeyboard : public CTouchDlg {
 public:
  CKeyboard(const wchar_t* text, const wchar_t* caption, CWnd* parent);
  // The text at OK; empty otherwise.
  CString GetText() const { return m_result; }
  const CRect& GetEditRect() const { return m_editRect; }

  BOOL OnInitDialog() override;
  void CustomPaintings(CDC* dc) override;

 protected:
  void OnOK() override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  DECLARE_MESSAGE_MAP()

 public:
  CString m_initial, m_result;
  CRichEditCtrl m_edit;
  CRect m_editRect;
};

// Twenty keys for numbers and timecodes, a sign ("+", "-" or "=") and, in
// timecode mode, an optional slider whose movements reach the parent.
class LUMETRA_API CKeypad : public CTouchDlg {
 public:
  CKeypad(const wchar_t* text, const wchar_t* caption, CWnd* parent, int timecode, int withSlider);

  CString GetText() const { return m_result; }
  CString GetMode() const { return m_resultMode; }
  void SetText(const CString& text);
  void InitializeSlider(int pos, int fillPos, int min, int max) { m_slider.Initialize(pos, fillPos, min, max); }
  void GetSliderRange(int& min, int& max) const { m_slider.GetRange(min, max); }
  void SetSliderPos(int pos) { m_slider.SetPos(pos); }
  void SetSliderRange(int min, int max) { m_slider.SetRange(min, max); }
  CRect CalcBtnRect(const lumetra::KeypadKey& key) const;
  CRect GetEditRect() const;
  wchar_t GetSeparator() const { return m_separator; }

  BOOL OnInitDialog() override;
  void CustomPaintings(CDC* dc) override;

 protected:
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnKey(UINT id);
  afx_msg void OnUpdateValue();
  afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  DECLARE_MESSAGE_MAP()

 public:
  CButton m_keys[lumetra::kKeypadKeyCount];
  CEdit m_edit;
  CStatic m_mode;
  CTouchSliderCtl m_slider;
  CBitmap m_thumb, m_thumbMask;
  CString m_initial, m_result, m_resultMode;
  BOOL m_selfUpdate = FALSE;
  wchar_t m_separator = L',';
  BOOL m_timecode = FALSE, m_withSlider = FALSE;
};

// A plain captioned dialog with one edit.
class LUMETRA_API CInputDlg : public CDialog {
  DECLARE_DYNAMIC(CInputDlg)
 public:
  CInputDlg(const wchar_t* caption, const wchar_t* text, CWnd* parent);
  // Before DoModal; without it the edit takes the system's default limit.
  void SetLimitText(UINT limit) { m_limit = limit; }
  CString GetInputText() const { return m_text; }

  BOOL OnInitDialog() override;

 protected:
  void OnOK() override;

 public:
  CEdit m_edit;
  CString m_caption, m_text;
  UINT m_limit = 0;
};

// An edit laid over a rectangle of the screen (a field of its host); a
// touch outside it cancels, Enter takes the text (at most 32 characters).
// The template (22005 with edit 22028) is the host's.
class LUMETRA_API CTextEntryDlg : public CDialog {
 public:
  CTextEntryDlg(const CString& text, const CRect& rect, CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

 protected:
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnDestroy();
  BOOL PreTranslateMessage(MSG* msg) override;
  DECLARE_MESSAGE_MAP()

 public:
  CEdit m_edit;
  CString m_text;
  CRect m_target;
};
