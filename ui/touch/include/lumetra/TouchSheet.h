// The property sheet: a column of page names, the active page beside it
// (its frame merged with its name's button), an optional header page and
// label, and up to six wizard buttons whose texts the active page gives.
// The sheet's geometry is a set of plain functions of the metrics.
#pragma once

#include "afx/afxcoll.h"
#include "lumetra/TouchDlg.h"

namespace lumetra {

// Templates: the sheet's (empty) and a page's default (an empty child).
constexpr UINT kSheetTemplate = 22019, kPageTemplate = 22020;
// Wizard buttons, the first at the top of the button column.
constexpr UINT kWizardFirstBtn = 22043, kWizardLastBtn = 22048;
// The command range the sheet hands to its active page.
constexpr UINT kWizardFirstCmd = 22043, kWizardLastCmd = 22049;
constexpr int kWizardButtonsMax = 6;

// Theme indices of the sheet.
constexpr int kColourPage = 700, kColourPageOutline = 102, kColourPageName = 104, kColourPageNameDisabled = 106;
constexpr int kFontPageName = 100, kFontSheetLabel = 101;

// The metrics the sheet lays out with: spacing s (113), margin m (114),
// column c (108), row height r (112), insets x (110) and y (111), title band
// b (501), work-area height (107).
struct SheetMetrics {
  int s, m, c, r, x, y, b, workHeight;
};
LUMETRA_API SheetMetrics SheetMetricsOfLook();

// The height the pages get: pageHeight -1 (or any negative) takes what the
// dialog's height leaves; a larger one than the work area leaves is lowered;
// never below 0.
LUMETRA_API int SheetPageHeight(int pageHeight, int dialogHeight, const SheetMetrics& m);
// How many page buttons fit beside pages of that height (never negative).
LUMETRA_API int SheetPageCapacity(int pageHeight, const SheetMetrics& m);
// How many wizard buttons fit in a client area that high: 0 to 6.
LUMETRA_API int SheetWizardButtonCount(int clientHeight, const SheetMetrics& m);
// The page area in the client rectangle; pageHeight below 0 is "not set".
LUMETRA_API CRect SheetPageRect(const CRect& client, int pageTop, bool hasLabel, int pageHeight,
                                const SheetMetrics& m);
// Page button i left of the page area.
LUMETRA_API CRect SheetPageButtonRect(const CRect& pageArea, UINT index, const SheetMetrics& m);

}  // namespace lumetra

class CTouchPropertySheet;

// One page of a sheet: a child dialog from its own template, with a name for
// its button and the names of the wizard buttons it wants.
class LUMETRA_API CTouchPropertyPage : public CDialog {
 public:
  explicit CTouchPropertyPage(CWnd* parent = nullptr);
  CTouchPropertyPage(const wchar_t* name, CWnd* parent);
  CTouchPropertyPage(UINT templateId, const wchar_t* name, CWnd* parent);
  ~CTouchPropertyPage() override;

  void SetPageName(const CString& name) { m_name = name; }
  CString GetPageName() const { return m_name; }
  void SetTemplateID(UINT id) { m_templateId = id; }
  UINT GetTemplateID() const { return m_templateId; }
  void EnablePage(BOOL enable) { m_enabled = enable; }
  BOOL IsEnabled() const { return m_enabled; }
  // Appends a wizard button's name; its index.
  int AddWizardButton(const wchar_t* name);
  CStringArray& GetWizardBtnNames() { return m_wizardNames; }
  UINT GetWizardBtnCount() const { return static_cast<UINT>(m_wizardNames.GetSize()); }
  BOOL ShowWizardButtons() const { return m_showWizardButtons; }
  // A change reaches the sheet the page is on (none before it is on one).
  void ShowWizardButtons(BOOL show);
  void SetBkgndColor(COLORREF colour);
  COLORREF GetBkgndColor() const { return m_background; }
  // A wizard button of the sheet was pressed while this page was active.
  virtual BOOL InvokeOperations(UINT index);

  // The sheet that made the page's window (null before).
  CTouchPropertySheet* m_sheet = nullptr;

 protected:
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  DECLARE_MESSAGE_MAP()

 public:
  CBrush m_brush;
  CString m_name;
  CStringArray m_wizardNames;
  UINT m_templateId = lumetra::kPageTemplate;
  BOOL m_showWizardButtons = TRUE;
  BOOL m_enabled = TRUE;
  COLORREF m_background;
};

class LUMETRA_API CTouchPropertySheet : public CTouchDlg {
 public:
  explicit CTouchPropertySheet(CWnd* parent = nullptr);
  CTouchPropertySheet(const wchar_t* caption, const CSize& size, int pageHeight, CWnd* parent);
  CTouchPropertySheet(UINT templateId, const wchar_t* caption, const CSize& size, int pageHeight, CWnd* parent);

  // FALSE (nothing added) when the page buttons are full.
  BOOL AddPage(CTouchPropertyPage* page);
  void AddHeaderPage(CTouchPropertyPage* page, int height);
  void SetLabel(CString label) { m_label = label; }
  void SetPageHeight(UINT height) { m_pageHeight = static_cast<int>(height); }
  CTouchPropertyPage* GetActivePage() const { return m_active; }
  CArray<CTouchPropertyPage*, CTouchPropertyPage*>& GetPropertyPages() { return m_pages; }
  // By name, ignoring case; nothing when no page has it.
  void SetActivePage(const CString& name);
  void EnablePage(const CString& name, BOOL enable);
  void ShowWizardButtons(BOOL show);
  CString GetWizardBtnNameAt(UINT index) const;
  void SetWizardBtnNameAt(UINT index, const wchar_t* name);
  // Shows page index (an index outside the pages is ignored).
  virtual void OnPageChange(UINT index);
  CRect GetPageRect() const;
  CRect GetPageButtonRect(UINT index) const;
  UINT GetCurrentIndex() const { return m_current; }
  int GetPageCapacity() const { return m_capacity; }
  int GetWizardButtonCount() const { return m_wizardCount; }

  BOOL OnInitDialog() override;
  void CustomPaintings(CDC* dc) override;
  // Ctrl+Tab and Ctrl+Page Down show the next enabled page, Ctrl+Shift+Tab
  // and Ctrl+Page Up the previous one, as property sheets do.
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnDestroy();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnWizardButtons(UINT id);
  DECLARE_MESSAGE_MAP()

 public:
  UINT m_current = 0;
  int m_headerHeight = 0;
  int m_capacity = 0;  // 0: not computed yet
  int m_wizardCount = 0;
  CString m_label;
  CTouchBtn m_wizard[lumetra::kWizardButtonsMax];
  CArray<CTouchPropertyPage*, CTouchPropertyPage*> m_pages;
  CTouchPropertyPage* m_active = nullptr;
  CTouchPropertyPage* m_header = nullptr;
  int m_pageHeight = -1;  // -1: as high as the dialog allows

 private:
  void ComputeCapacity();
  void PlacePages();
  void ShowPage(UINT index);
  void StepPage(int step);
};
