// Sorvaine: theme colours, fonts and sizes of the operator applications, and
// the choice of look. Exported by name with C linkage.
//
// The look comes from VLX_UI_LOOK ("touch" or "workstation"), else from the
// REG_DWORD "WorkstationMode" under HKLM "Software\Marquent Group\Sorvaine"; it
// is read once and stays for the life of the process. Every value can be
// overridden under that key: "Colors\<index>" and "Metrics\<index>" as
// REG_DWORD, "Fonts\<index>" as REG_SZ "face,height,weight". An unknown index
// answers black, the body font or 0, and is logged once.
#pragma once

#include "afx/afxgdi.h"
#include "win/types.h"

extern "C" {
BOOL IsWorkstationMode();
COLORREF PlendarGetColor(int index);
CFont* PlendarGetFont(int index);
int PlendarGetMetrics(int index);
}
