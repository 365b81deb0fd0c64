// The resource-chain test library's exports.
#pragma once

#include "win/dialog.h"

// Resources of the library: dialogs 22005 ("Library text entry") and 22084
// ("Input"), strings 500 and 22005. The host program also has 22005 (both).
using LibCreateDialogFn = HWND (*)(WORD id, HWND parent);
using LibLoadStringFn = int (*)(UINT id, wchar_t* out, int max);
using LibModuleFn = HINSTANCE (*)();
