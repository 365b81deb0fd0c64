// CDialog: creation from the resource chain under the creation hook, the
// modal loop with the owner disabled, the dialog keyboard, and data exchange.
#include <cwchar>

#include "afx_internal.h"
#include "vlx/ui.h"
#include "win/text.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace {

// The dialog procedure under the object: the object's map has seen each
// message first; what reaches here takes the dialog manager's default.
INT_PTR AfxDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Ends UpdateData's exchange after a failed validation.
struct ExchangeFailed {};

}  // namespace

// Tries the current resource handle first. If that fails, it asks the resource chain, and it
// returns null when no module has the resource.
HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type) {
  HINSTANCE first = AfxGetResourceHandle();
  if (first && FindResourceW(first, name, type)) return first;
  return vlx::ui::FindResourceModule(name, type);
}

IMPLEMENT_DYNAMIC(CDynLinkLibrary, CCmdTarget)

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module) {
  // The code and resources share one module. The state counts as initialised only when the module
  // is not null.
  state.hModule = state.hResource = module;
  state.bInitialized = module != nullptr;
  return state.bInitialized;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL) {
  if (state.hResource) vlx::ui::LeaveResourceChain(state.hResource);
  state.bInitialized = FALSE;
}

// Construction adds the module's resources to the chain and destruction removes them. While this
// object lives, AfxFindResourceHandle can find templates in that module.
CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state) : m_hModule(state.hModule), m_hResource(state.hResource) {
  if (m_hResource) vlx::ui::JoinResourceChain(m_hResource);
}

CDynLinkLibrary::~CDynLinkLibrary() {
  if (m_hResource) vlx::ui::LeaveResourceChain(m_hResource);
}

CDialog::CDialog() = default;

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_lpszTemplateName(MAKEINTRESOURCEW(static_cast<int>(templateId))), m_nIDHelp(templateId), m_pParentWnd(parent) {}

CDialog::CDialog(LPCWSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

CDialog::~CDialog() {
  // Destroys the window only when this object permanently owns the handle. A window that is just
  // mapped to this object is left alone.
  if (m_hWnd && CWnd::FromHandlePermanent(m_hWnd) == this) DestroyWindow();
}

// The creation hook is in place only around CreateDialogParamW, so this dialog, and no later
// window, is tied to the object and gets m_hWnd set. If the handle that comes back is not the
// object's m_hWnd, that window is destroyed and creation fails.
BOOL CDialog::CreateFromTemplate(LPCWSTR name, HWND parent) {
  HINSTANCE module = AfxFindResourceHandle(name, RT_DIALOG);
  if (!module) return FALSE;
  AfxHookWindowCreate(this);
  HWND h = CreateDialogParamW(module, name, parent, &AfxDlgProc, 0);
  AfxUnhookWindowCreate();
  if (!h) return FALSE;
  if (m_hWnd != h) {  // not ours after all: leave it
    ::DestroyWindow(h);
    return FALSE;
  }
  return TRUE;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  return Create(MAKEINTRESOURCEW(static_cast<int>(templateId)), parent);
}

BOOL CDialog::Create(LPCWSTR templateName, CWnd* parent) {
  m_lpszTemplateName = templateName;
  if (parent) m_pParentWnd = parent;
  // Creates the dialog as modeless. A null parent keeps the parent given at construction.
  return CreateFromTemplate(templateName, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
}

INT_PTR CDialog::DoModal() {
  // The owner: the parent's top-level, else the main window.
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!owner && AfxGetMainWnd()) owner = AfxGetMainWnd()->m_hWnd;
  if (owner) owner = ::GetAncestor(owner, GA_ROOT);
  // Records whether this call disabled the owner. An owner that was already disabled therefore
  // stays disabled afterwards.
  const bool disabled = owner && ::IsWindowEnabled(owner);
  if (disabled) ::EnableWindow(owner, FALSE);

  // The result stays -1 when creation fails or when the dialog ends without EndDialog.
  m_nModalResult = -1;
  m_bContinueModal = true;
  if (CreateFromTemplate(m_lpszTemplateName, owner)) {
    // OnInitDialog can call EndDialog while the dialog is being created. In that case the window
    // is never shown and the loop is skipped.
    if (m_bContinueModal) {
      ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
      HWND focus = ::GetFocus();
      if (!focus || (focus != m_hWnd && !::IsChild(m_hWnd, focus))) ::SetActiveWindow(m_hWnd);
      // The nested loop runs until EndDialog clears the flag or the window goes away. Each message
      // passes through AfxPreTranslateMessage before it is dispatched.
      vlx::ui::RunNestedLoop("DoModal", [this] { return !m_bContinueModal || !m_hWnd; },
                             [](MSG& m) { return AfxPreTranslateMessage(&m) != FALSE; });
    }
  }
  m_bContinueModal = false;
  // The owner comes back before the dialog goes, so activation returns to it.
  if (disabled) ::EnableWindow(owner, TRUE);
  if (m_hWnd) {
    if (owner && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(owner);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    DestroyWindow();
  }
  return m_nModalResult;
}

// Sets the result and stops the modal loop. The system's EndDialog is also called on the handle.
void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  m_bContinueModal = false;
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  // Pushes the member values into the controls. Returning TRUE lets the dialog manager give focus
  // to the first tab stop.
  UpdateData(FALSE);
  return TRUE;
}

// A top-level dialog whose template gives no position of its own (0,0, no
// centring or absolute-position style) opens centred on its owner, or on the
// screen when it has none, unless OnInitDialog placed it itself.
bool CDialog::TemplateWantsCentring() const {
  if (!m_lpszTemplateName || (GetStyle() & WS_CHILD)) return false;
  HINSTANCE module = AfxFindResourceHandle(m_lpszTemplateName, RT_DIALOG);
  HRSRC res = module ? FindResourceW(module, m_lpszTemplateName, RT_DIALOG) : nullptr;
  const auto* t = res ? static_cast<const vlx::ui::DialogTemplate*>(LockResource(LoadResource(module, res))) : nullptr;
  // Reads the position and style from the dialog template's header. Child dialogs and dialogs
  // without a template are never centred.
  return t && t->x == 0 && t->y == 0 && !(t->style & (DS_CENTER | DS_ABSALIGN | DS_CONTROL));
}

// Compares the window position before and after OnInitDialog. If OnInitDialog moved the window, it
// is not centred.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
  RECT before{};
  ::GetWindowRect(m_hWnd, &before);
  const LRESULT result = OnInitDialog();
  RECT after{};
  if (m_hWnd && ::GetWindowRect(m_hWnd, &after) && after.left == before.left && after.top == before.top &&
      TemplateWantsCentring())
    CenterWindow();
  return result;
}

void CDialog::OnOK() {
  // If validation fails, the dialog stays open, and Fail has already moved focus to the bad
  // control.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // Keys of a top-level dialog and its controls: the dialog keyboard. A child
  // dialog leaves them to the dialog it sits in.
  if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST || !m_hWnd || (GetStyle() & WS_CHILD)) return FALSE;
  // Keys aimed at a window outside this dialog are left for other handlers.
  if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)) return FALSE;
  // IsDialogMessageW handles Tab, the arrow keys, Enter and Esc. A TRUE result means the key was
  // consumed and must not be dispatched again.
  return ::IsDialogMessageW(m_hWnd, msg);
}

// Moves focus to the next tab stop after the one that has focus; PrevDlgCtrl moves the other way.
void CDialog::NextDlgCtrl() const { ::SetFocus(::GetNextDlgTabItem(m_hWnd, ::GetFocus(), FALSE)); }
void CDialog::PrevDlgCtrl() const { ::SetFocus(::GetNextDlgTabItem(m_hWnd, ::GetFocus(), TRUE)); }
void CDialog::GotoDlgCtrl(CWnd* ctl) {
  if (ctl) ::SetFocus(ctl->m_hWnd);
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

// ---- Data exchange --------------------------------------------------------------------------------

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  // FALSE copies the members into the controls. TRUE reads the controls back and validates them.
  // The first Fail throws, skipping the remaining exchanges, but values exchanged before that
  // point have already been written.
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const ExchangeFailed&) {
    return FALSE;
  }
  return TRUE;
}

// Remembers the control so that Fail and MaxChars know which one to act on. The edit flag is
// cleared until PrepareEditCtrl sets it.
HWND CDataExchange::PrepareCtrl(int id) {
  m_idLastControl = id;
  m_bEditLastControl = FALSE;
  return ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
}

HWND CDataExchange::PrepareEditCtrl(int id) {
  HWND h = PrepareCtrl(id);
  m_bEditLastControl = TRUE;
  return h;
}

// Only when saving does Fail focus the last control, selecting all its text if it is an edit
// control, so the user can type a new value. It always throws.
void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_idLastControl) {
    HWND ctl = ::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl);
    if (ctl) {
      ::SetFocus(ctl);
      if (m_bEditLastControl) ::SendMessageW(ctl, EM_SETSEL, 0, -1);
    }
  }
  throw ExchangeFailed{};
}

namespace {

template <typename Text>
void ExchangeText(CDataExchange* dx, int id, Text& value) {
  // A control id that does not exist is skipped silently.
  CWnd* ctl = CWnd::FromHandle(dx->PrepareEditCtrl(id));
  if (!ctl) return;
  if (dx->m_bSaveAndValidate)
    ctl->GetWindowText(value);
  else
    ctl->SetWindowText(value.GetString());
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) { ExchangeText(dx, id, value); }
void DDX_Text(CDataExchange* dx, int id, CStringA& value) { ExchangeText(dx, id, value); }

namespace {

// When loading, the number is written as decimal text. When saving, the text is parsed in base 10.
// Trailing spaces and tabs are allowed, but something must parse and nothing else may follow. The
// result must fit a 32-bit int, or a 32-bit unsigned. Any '-' is rejected for unsigned input,
// because wcstoull accepts minus signs. For example, "42 " passes, while "-5" and "4294967296"
// fail as UINT.
void ExchangeNumber(CDataExchange* dx, int id, long long* value, bool isSigned) {
  HWND h = dx->PrepareEditCtrl(id);
  if (!h) return;
  if (!dx->m_bSaveAndValidate) {
    const std::wstring text = std::to_wstring(*value);
    ::SetWindowTextW(h, text.c_str());
    return;
  }
  wchar_t buf[64] = {};
  ::GetWindowTextW(h, buf, static_cast<int>(std::size(buf)));
  wchar_t* end = nullptr;
  errno = 0;
  const long long v = isSigned ? std::wcstoll(buf, &end, 10) : static_cast<long long>(std::wcstoull(buf, &end, 10));
  while (end && (*end == L' ' || *end == L'\t')) ++end;
  const bool ok = end != buf && end && *end == 0 && errno == 0 &&
                  (isSigned ? v >= INT32_MIN && v <= INT32_MAX : v >= 0 && v <= static_cast<long long>(UINT32_MAX)) &&
                  !(!isSigned && std::wcschr(buf, L'-'));
  if (!ok) {
    AfxMessageBox(isSigned ? L"Please enter an integer." : L"Please enter a positive integer.", MB_ICONEXCLAMATION);
    dx->Fail();
  }
  *value = v;
}

}  // namespace

// The int goes through a long long. When validation fails, Fail throws before value is assigned,
// so value keeps its old contents.
void DDX_Text(CDataExchange* dx, int id, int& value) {
  long long v = value;
  ExchangeNumber(dx, id, &v, true);
  value = static_cast<int>(v);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
  long long v = value;
  ExchangeNumber(dx, id, &v, false);
  value = static_cast<UINT>(v);
}

// BM_GETCHECK returns 0 for unchecked, 1 for checked and 2 for indeterminate.
void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND h = dx->PrepareCtrl(id);
  if (!h) return;
  if (dx->m_bSaveAndValidate)
    value = static_cast<int>(::SendMessageW(h, BM_GETCHECK, 0, 0));
  else
    ::SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// Subclasses the control only the first time, when the object has no handle yet. A missing control
// or a failed subclass fails the exchange in either direction.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.m_hWnd) return;
  HWND h = dx->PrepareCtrl(id);
  if (!h || !control.SubclassWindow(h)) dx->Fail();
}

namespace {

// Relies on the exchange just before it for the same control. When loading, it sets EM_LIMITTEXT
// on that edit control so typing stops at max. When saving, text longer than max fails.
void MaxChars(CDataExchange* dx, int length, int max) {
  if (!dx->m_bSaveAndValidate || length <= max) {
    if (!dx->m_bSaveAndValidate && dx->m_idLastControl && dx->m_bEditLastControl)
      ::SendMessageW(::GetDlgItem(dx->m_pDlgWnd->m_hWnd, dx->m_idLastControl), EM_LIMITTEXT,
                     static_cast<WPARAM>(max), 0);
    return;
  }
  const std::wstring text = L"Enter no more than " + std::to_wstring(max) + L" characters.";
  AfxMessageBox(text.c_str(), MB_ICONEXCLAMATION);
  dx->Fail();
}

}  // namespace

void DDV_MaxChars(CDataExchange* dx, const CString& value, int max) { MaxChars(dx, value.GetLength(), max); }

void DDV_MaxChars(CDataExchange* dx, const CStringA& value, int max) {
  // Counts wide characters after UTF-8 decoding, not bytes.
  MaxChars(dx, static_cast<int>(vlx::text::FromUtf8(value.GetString()).size()), max);
}

// Checks only when saving. Both bounds are inclusive.
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
  if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) return;
  const std::wstring text =
      L"Enter an integer between " + std::to_wstring(min) + L" and " + std::to_wstring(max) + L".";
  AfxMessageBox(text.c_str(), MB_ICONEXCLAMATION);
  dx->Fail();
}

// ---- CWnd's dialog helpers -------------------------------------------------------------------------

void CWnd::CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
  return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }

CWnd* CWnd::GetNextDlgGroupItem(CWnd* ctl, BOOL previous) const {
  return FromHandle(::GetNextDlgGroupItem(m_hWnd, ctl ? ctl->m_hWnd : nullptr, previous));
}

CWnd* CWnd::GetNextDlgTabItem(CWnd* ctl, BOOL previous) const {
  return FromHandle(::GetNextDlgTabItem(m_hWnd, ctl ? ctl->m_hWnd : nullptr, previous));
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
  CWinApp* app = AfxGetApp();
  // The caption comes from the caller, then the application name, then an empty string.
  return ::MessageBoxW(m_hWnd, text, caption ? caption : app ? app->m_pszAppName : L"", type);
}

// ---- Message boxes ------------------------------------------------------------------------------------

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
  CWinApp* app = AfxGetApp();
  // The owner is the active window, else the main window, else none. The help id is ignored.
  HWND owner = ::GetActiveWindow();
  if (!owner && AfxGetMainWnd()) owner = AfxGetMainWnd()->m_hWnd;
  return ::MessageBoxW(owner, text, app ? app->m_pszAppName : L"", type);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT helpId) {
  return AfxMessageBox(vlx::text::FromUtf8(text ? text : "").c_str(), type, helpId);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  CString text;
  text.LoadString(stringId);
  return AfxMessageBox(text.GetString(), type, helpId);
}
