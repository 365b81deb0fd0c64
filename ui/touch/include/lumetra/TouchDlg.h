// The dialog base of the touch library and the dialogs built on it: message
// boxes, the modeless box, the countdown and the calendar. In the touch look
// a dialog draws its own rounded window with a title band, a caption and a
// close (or menu) button, and can be dragged by the band; in the workstation
// look it is an ordinary captioned dialog.
#pragma once

#include "afx/afxdate.h"
#include "afx/afxdlg.h"
#include "lumetra/TouchBmpBtn.h"
#include "lumetra/TouchBtn.h"
#include "lumetra/TouchCheck.h"
#include "lumetra/TouchEdit.h"
#include "lumetra/TouchMenuBtn.h"

namespace lumetra {

// Dialog templates of the library ("Tahoma" 8).
constexpr UINT kTemplateTouchDlg = 22003;      // 186 x 95, no controls
constexpr UINT kTemplateMessageBox = 22004;    // 269 x 121, the seven buttons
constexpr UINT kTemplateModelessBox = 22047;   // 186 x 95, no controls
constexpr UINT kTemplateCountdown = 22081;     // 221 x 98, no controls
constexpr UINT kTemplateCalendar = 22027;      // 107 x 90, the month calendar

// Control ids.
constexpr UINT kIdYes = 22029, kIdNo = 22030, kIdAbort = 22031, kIdRetry = 22032, kIdIgnore = 22033;
constexpr UINT kIdMenuButton = 22034, kIdCloseButton = 22035;
constexpr UINT kIdRename = 22038, kIdRenameAll = 22039, kIdReplace = 22040, kIdFileNameEdit = 22041;
constexpr UINT kIdMonthCalendar = 22042;

// The close button's glyph.
constexpr BitmapId kCloseGlyph{22018, 9, 9, 1};

// Results of the message box's own buttons.
constexpr int kResultAbort = 3, kResultRetry = 4, kResultIgnore = 5, kResultYes = 6, kResultNo = 7;

// Flags of the dialogs: the base's two bits, the message box's button set
// and icon.
constexpr UINT kDlgHasMenu = 0x1, kDlgNoTitleButton = 0x2;
constexpr UINT kButtonsOk = 0x10000, kButtonsOkCancel = 0x20000, kButtonsYesNo = 0x40000,
               kButtonsAbortRetryIgnore = 0x80000, kButtonSetMask = 0xF0000;
constexpr UINT kIconError = 0x100000, kIconWarning = 0x200000, kIconInformation = 0x300000,
               kIconQuestion = 0x400000, kIconCustom = 0x500000, kIconMask = 0xF00000;

// The countdown's timer.
constexpr UINT kCountdownTimer = 20, kCountdownPeriodMs = 1000;

// Theme indices the dialogs ask for (the title band's by look: Lumetra.h).
constexpr int kColourDlgBody = 101, kColourDlgOutline = 102, kColourDlgText = 104, kColourHighlightText = 105;
constexpr int kColourOptionFace = 300, kColourPlainButtonFace = 306, kColourCaption = 603;
constexpr int kFontCaption = 108;
constexpr int kMetricWorkAreaLeft = 104, kMetricWorkAreaTop = 105, kMetricWorkAreaWidth = 106;
constexpr int kMetricColumnWidth = 108, kMetricInsetX = 110, kMetricInsetY = 111, kMetricSpacing = 113,
              kMetricMargin = 114, kMetricOptionHeight = 115, kMetricTitleBand = 501;
constexpr int kMetricMsgBoxWidth = 550, kMetricMsgBoxHeight = 551, kMetricLargeMsgBoxWidth = 552,
              kMetricLargeMsgBoxHeight = 553;

// The title buttons' face: each channel of the title colour 25 lighter,
// capped at 255.
LUMETRA_API COLORREF TitleButtonFace(COLORREF title);

}  // namespace lumetra

// Posted to the countdown's parent when the countdown ends.
constexpr UINT WM_COUNTDOWN_EXPIRED = WM_USER + 50;

class LUMETRA_API CTouchDlg : public CDialog {
 public:
  explicit CTouchDlg(CWnd* parent = nullptr);
  CTouchDlg(UINT templateId, CWnd* parent);
  CTouchDlg(UINT templateId, const wchar_t* caption, const CSize& size, UINT flags, CWnd* parent);
  CTouchDlg(const wchar_t* caption, const CSize& size, UINT flags, CWnd* parent);
  ~CTouchDlg() override;

  virtual void OnButtonClose();
  virtual void CustomPaintings(CDC* dc);

  // Clamped to the work area; positions the window centred in it.
  void SetDlgSize(UINT width, UINT height);
  CSize GetDlgSize() const { return m_size; }
  void SetCaption(const wchar_t* caption);
  void SetDlgColor(COLORREF title, COLORREF body);
  void GetDlgColor(COLORREF* title, COLORREF* face, COLORREF* body) const;
  void SetHasMenu() { m_hasMenu = TRUE; }
  void SetMovable(BOOL movable) { m_movable = movable; }
  void SetPageTop(int top) { m_pageTop = top; }
  // -1 without a menu button.
  int InsertItemToMenu(int index, UINT flags, UINT command, const wchar_t* text, void* data);
  void SetMenuCmdRange(UINT first, UINT last);
  void GetTouchDlgClientRect(RECT* out) const;
  // The message panel of a client rectangle.
  CRect GetMsgRect(const CRect& client) const;
  // Binds the button to the dialog item and places it in the button column:
  // position 1, 2, ... from the top, -1, -2, ... from the bottom.
  BOOL InsertTouchBtn(CTouchBtn* button, UINT id, int position, BOOL highlighted);
  void InitializeButton(CTouchBtn* button, UINT id, BOOL highlighted);

  BOOL OnInitDialog() override;

  BOOL IsDragging() const { return m_dragging; }
  BOOL HasMoved() const { return m_moved; }
  CTouchBmpBtn& CloseButton() { return m_closeBtn; }
  CTouchMenuBtn& MenuButton() { return m_menuBtn; }

 protected:
  void CalcPosition();
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnCaptureChanged(CWnd* wnd);
  afx_msg void OnPaint();
  afx_msg void OnButtonMenu();
  DECLARE_MESSAGE_MAP()

 public:
  CSize m_size{0, 0};
  CBrush m_bodyBrush, m_titleBrush;
  BOOL m_hasMenu = FALSE;
  BOOL m_showTitleButton = TRUE;
  BOOL m_dragging = FALSE, m_moved = FALSE;
  BOOL m_movable = TRUE;
  COLORREF m_titleColour = 0, m_faceColour = 0, m_bodyColour = 0;
  CString m_caption;
  POINT m_pressPoint{0, 0};
  CTouchBmpBtn m_closeBtn;
  CTouchMenuBtn m_menuBtn;
  int m_pageTop = 0;

 private:
  void TakeLookColours();
  CRect TitleButtonRect() const;
  void PaintTouchFrame(CDC* dc);
};

// A message box: an icon, the message and one to three buttons in the
// column on the right; returns the pressed button's result.
class LUMETRA_API CTouchMessageBox : public CTouchDlg {
 public:
  explicit CTouchMessageBox(CWnd* parent = nullptr);
  CTouchMessageBox(const wchar_t* text, const wchar_t* caption, UINT value, UINT flags, CWnd* parent);

  BOOL OnInitDialog() override;
  void CustomPaintings(CDC* dc) override;

  const CRect& GetTextRect() const { return m_textRect; }
  UINT GetButtonSet() const { return m_flags & lumetra::kButtonSetMask; }
  UINT GetIcon() const { return m_flags & lumetra::kIconMask; }

 protected:
  afx_msg void OnYes();
  afx_msg void OnNo();
  afx_msg void OnAbort();
  afx_msg void OnRetry();
  afx_msg void OnIgnore();
  DECLARE_MESSAGE_MAP()

 public:
  CTouchBtn m_ok, m_cancel, m_yes, m_retry, m_no, m_ignore, m_abort;
  UINT m_value = 0;
  UINT m_flags = 0;
  CRect m_textRect;
  CString m_text;
};

// A message box that asks for a new file name (typed on the keyboard the edit
// opens) and one of "Rename", "RenameAll" or "Replace".
class LUMETRA_API CTouchInputMessageBox : public CTouchMessageBox {
 public:
  explicit CTouchInputMessageBox(CWnd* parent = nullptr);
  CTouchInputMessageBox(const wchar_t* text, const wchar_t* caption, UINT value, UINT flags, CWnd* parent);

  void SetNewFileName(CString name) { m_newFileName = name; }
  CString GetNewFileName() const { return m_newFileName; }
  CString GetSelection() const { return m_selection; }

  BOOL OnInitDialog() override;

 protected:
  afx_msg void OnEditClicked();
  afx_msg void OnOption(UINT id);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  DECLARE_MESSAGE_MAP()

 public:
  CTouchEdit m_edit;
  CTouchRadioBtn m_rename, m_renameAll, m_replace;
  CString m_newFileName;
  CString m_selection = L"Rename";
  BOOL m_keyboardOpen = FALSE;
};

// A message box the host creates modeless (template 22047).
class LUMETRA_API CTouchModelessMsgBox : public CTouchDlg {
 public:
  explicit CTouchModelessMsgBox(CWnd* parent = nullptr);
  void SetMessage(CString text);
  // Its own panel: the column of the base is not kept free.
  CRect GetMsgRect(const CRect& client) const;
  void CustomPaintings(CDC* dc) override;

  CRect m_textRect;
  CString m_text;
};

// A message with a line counting down the seconds to an end tick; the
// parent gets WM_COUNTDOWN_EXPIRED when it runs out.
class LUMETRA_API CTouchCountdownDlg : public CTouchDlg {
 public:
  explicit CTouchCountdownDlg(CWnd* parent = nullptr);
  CTouchCountdownDlg(const wchar_t* caption, const CSize& size, UINT flags, CWnd* parent);

  void SetMessage(const CString& text) { m_text = text; }
  // A string resource of the host with the remaining seconds as insert %1.
  void SetCountdownMessage(UINT stringId) { m_countdownMessage = stringId; }
  void SetStartTick(DWORD tick) { m_startTick = tick; }
  void SetEndTick(DWORD tick) { m_endTick = tick; }
  const CString& GetCountdownText() const { return m_countdownText; }

  BOOL OnInitDialog() override;
  void CustomPaintings(CDC* dc) override;

 protected:
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 public:
  CRect m_textRect, m_lineRect;
  UINT_PTR m_timer = lumetra::kCountdownTimer;
  DWORD m_startTick = 0, m_endTick = 0;
  UINT m_countdownMessage = 0;
  CString m_text, m_countdownText;
};

// A month calendar; a click on a day ends it with IDOK.
class LUMETRA_API CTouchCalendar : public CTouchDlg {
 public:
  // Today's date.
  explicit CTouchCalendar(CWnd* parent = nullptr);
  CTouchCalendar(const COleDateTime& date, CWnd* parent);

  BOOL GetCurSel(SYSTEMTIME* out) const;
  BOOL GetCurSel(COleDateTime& out) const;
  BOOL GetCurSel(CTime& out) const;

  BOOL OnInitDialog() override;
  void CustomPaintings(CDC* dc) override;

 protected:
  void OnOK() override;
  afx_msg void OnSelect(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 public:
  CMonthCalCtrl m_month;
  SYSTEMTIME m_date{};
};
