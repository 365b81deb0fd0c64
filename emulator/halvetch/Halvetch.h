// The manager program's application object.
#pragma once

#include "afx/afxwin.h"

class CHalvetchApp : public CWinApp {
 public:
  CHalvetchApp();
  BOOL InitInstance() override;
};
