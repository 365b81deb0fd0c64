// What the information bar's controls share inside the library.
#pragma once

#include "afx/afxwin.h"

namespace lumetra {

// A plain child window class of the library, for controls that draw themselves.
const wchar_t* InfoPlainClass();

// Makes the off-screen bitmap again when the size differs from the one it
// was made at; false (nothing to draw) for an empty size.
bool FitOffscreen(CBitmap& bitmap, CSize& made, CDC& screen, CSize size);

}  // namespace lumetra
