// CDialog: dialogs from templates of the resource chain, modal (DoModal, with
// the owner disabled while it runs) or modeless (Create), with data exchange
// between members and controls (UpdateData, DoDataExchange, DDX_*, DDV_*).
#pragma once

#include "afx/afxstr.h"
#include "afx/afxwnd.h"
#include "win/dialog.h"

class CDataExchange;

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CDialog(LPCWSTR templateName, CWnd* parent = nullptr);
  ~CDialog() override;

  // The template from the resource chain (the program first, then the
  // libraries); -1 when it cannot be made. The owner (the parent's
  // top-level, else the main window) is disabled while the dialog runs.
  virtual INT_PTR DoModal();
  // Modeless (a WS_CHILD template makes a child dialog of parent).
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  virtual BOOL Create(LPCWSTR templateName, CWnd* parent = nullptr);
  // Ends DoModal with result; a modeless dialog only keeps it.
  void EndDialog(int result);
  // The framework's part: the members into the controls (UpdateData(FALSE)).
  virtual BOOL OnInitDialog();
  BOOL PreTranslateMessage(MSG* msg) override;

  // Focus to the next (previous) tab stop, or to ctl.
  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd* ctl);
  void SetDefID(UINT id) { SendMessage(DM_SETDEFID, id); }
  DWORD GetDefID() const { return static_cast<DWORD>(SendMessage(DM_GETDEFID)); }
  BOOL MapDialogRect(RECT* r) const { return ::MapDialogRect(m_hWnd, r); }

  LPCWSTR m_lpszTemplateName = nullptr;
  UINT m_nIDHelp = 0;
  CWnd* m_pParentWnd = nullptr;

 protected:
  // IDOK: the controls into the members (UpdateData(TRUE)), then EndDialog.
  virtual void OnOK();
  virtual void OnCancel();
  afx_msg LRESULT HandleInitDialog(WPARAM, LPARAM);

  int m_nModalResult = -1;
  bool m_bContinueModal = false;
  DECLARE_MESSAGE_MAP()

 private:
  BOOL CreateFromTemplate(LPCWSTR name, HWND parent);
  bool TemplateWantsCentring() const;
};

// One exchange between a dialog's members and its controls.
class CDataExchange {
 public:
  CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  // The control the next validation speaks of.
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // The validation failed: focus (and, for an edit, select) the last control
  // and end the exchange (UpdateData returns FALSE).
  [[noreturn]] void Fail();

  int m_idLastControl = 0;
  BOOL m_bEditLastControl = FALSE;
};

void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, CStringA& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Check(CDataExchange* dx, int id, int& value);
// Longer text: the framework's standard message "Enter no more than N
// characters.", and the exchange fails with the edit's text selected.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int max);
void DDV_MaxChars(CDataExchange* dx, const CStringA& value, int max);
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);

// A message box of the application (its name as the caption) over its
// active window.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = UINT(-1));
// The first module of the resource chain holding the resource: the resource
// handle (AfxSetResourceHandle) first, then the program, then the libraries
// in the order they joined.
HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type);

// Extension libraries: a library made of framework classes (exported with
// AFX_EXT_CLASS) joins the resource chain when it loads, by its resource
// table or, without one, through these calls from its start-up code.
struct AFX_EXTENSION_MODULE {
  BOOL bInitialized = FALSE;
  HMODULE hModule = nullptr;
  HMODULE hResource = nullptr;
};
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module);
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL all = FALSE);
// Made once by the library: its module joins the chain for the object's life.
class CDynLinkLibrary : public CCmdTarget {
  DECLARE_DYNAMIC(CDynLinkLibrary)
 public:
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state);
  ~CDynLinkLibrary() override;
  HMODULE m_hModule;
  HMODULE m_hResource;
};
