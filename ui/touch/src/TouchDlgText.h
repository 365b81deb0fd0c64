// The dialogs' message panel and body text: font 100 (workstation) or 101 (touch), colour 104
// on the panel's colour 700.
#pragma once

#include "Look.h"
#include "lumetra/TouchDlg.h"
#include "sorvaine/Sorvaine.h"

namespace lumetra {

inline CFont* DialogBodyFont() {
  return PlendarGetFont(Look().bodyFont);
}

// The message panel: a rounded rectangle (14 x 14 corners) in a 1-pixel
// black pen filled with colour 700.
inline void DrawPanel(CDC* dc, const CRect& r) {
  CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
  CBrush brush(PlendarGetColor(kColourList));
  CPen* oldPen = dc->SelectObject(&pen);
  CBrush* oldBrush = dc->SelectObject(&brush);
  dc->RoundRect(r.left, r.top, r.right, r.bottom, 14, 14);
  dc->SelectObject(oldPen);
  dc->SelectObject(oldBrush);
}

// Wrapped text that does not fit shows whole lines, the last one ending in
// "..." (DT_EDITCONTROL): cut at the rectangle's edge, the rest would go
// unnoticed.
inline void DrawPanelText(CDC* dc, const CString& text, CRect rect, UINT format) {
  if (format & DT_WORDBREAK) format |= DT_EDITCONTROL;
  CFont* old = dc->SelectObject(DialogBodyFont());
  dc->SetTextColor(PlendarGetColor(kColourDlgText));
  dc->SetBkColor(PlendarGetColor(kColourList));
  dc->DrawText(text.GetString(), -1, &rect, format);
  dc->SelectObject(old);
}

}  // namespace lumetra
