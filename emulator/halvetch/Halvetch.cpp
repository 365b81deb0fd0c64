// Halvetch: the manager program. Opens the emulator, starts the server's
// services in their order, stops and restarts them, launches the operator
// application; closing the window stops the services and the emulator.
#include "Halvetch.h"

#include "HalvetchDlg.h"
#include "entrypoint/EntryPoint.h"
#include "quasset/Quasset.h"
#include "win/commctrl.h"

CHalvetchApp::CHalvetchApp() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchApp::CHalvetchApp");
  VLX_END_METHOD_A(entry);
}

BOOL CHalvetchApp::InitInstance() {
  VLX_BEGIN_METHOD_A(entry, "CHalvetchApp::InitInstance");
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    SetRegistryKey(L"Local AppWizard-Generated Applications");
    QuassetOpenA("localHost", "Serrat");
    RegisterFrameworkUpdateMsg();
    CHalvetchDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    QuassetClose();
  VLX_END_METHOD_A(entry);
  // No message loop of its own: the program ends with the dialog.
  return FALSE;
}
