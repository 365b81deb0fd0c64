// An image list of one red square for the tab and tree tests: its pixels are
// easy to find on the screen.
#pragma once

#include <vector>

#include "afx/afxwin.h"

namespace vlxtest {

inline bool MakeRedSquare(CImageList& images, int size) {
  if (!images.Create(size, size, ILC_COLOR24 | ILC_MASK, 1, 1)) return false;
  CBitmap red;
  std::vector<DWORD> pixels(static_cast<size_t>(size) * size, 0x00FF0000);
  red.CreateBitmap(size, size, 1, 32, pixels.data());
  return images.Add(&red, RGB(0, 255, 0)) == 0;
}

}  // namespace vlxtest
