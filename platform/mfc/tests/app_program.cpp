// A framework program with only an application object: prints its sequence;
// the argument "run" makes InitInstance succeed and Run end on WM_QUIT 5.
#include <cstdio>
#include <cwchar>

#include "afx/afxwin.h"

class CProgramApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    std::printf("InitInstance\n");
    const bool run = std::wcscmp(m_lpCmdLine, L"run") == 0;
    if (run) PostQuitMessage(5);
    return run;
  }
  int Run() override {
    std::printf("Run\n");
    return CWinApp::Run();
  }
  int ExitInstance() override {
    std::printf("ExitInstance\n");
    return CWinApp::ExitInstance() + 3;
  }
};

CProgramApp theApp;
