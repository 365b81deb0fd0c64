// The program's entry of a framework program: the application object's
// InitInstance, Run and ExitInstance (AfxWinMain).
#include "afx/afxwin.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
