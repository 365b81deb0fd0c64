// What the information bar's controls share inside the library.
#pragma once

#include "afx/afxwin.h"

namespace lumetra {

// A plain child window class of the library, for controls that draw themselves.
const wchar_t* InfoPlainClass();

}  // namespace lumetra
