// The sizes, resources and theme indices that differ between the touch and
// the workstation look, one table each; Look() is the process's (Sorvaine
// fixes the look for the life of the process). Theme values stay in
// Sorvaine: a table names their indices.
#pragma once

#include "lumetra/InfoBar.h"
#include "lumetra/Lumetra.h"
#include "lumetra/TouchCombo.h"
#include "sorvaine/Sorvaine.h"

namespace lumetra {

struct LookTable {
  // Text button: its drop-down's width; a left-aligned caption's indent.
  int dropDownWidth, captionIndent;
  // Bitmap button: the shape's inset from the client edge; the meter glyph.
  int shapeInset;
  BitmapId meterGlyph;
  // Check box and radio button marks (touch look) or the system's.
  BitmapId checkStrip, radioStrip;
  // Combo box: the least width of its menu.
  int comboMenuMinWidth;
  // Vertical slider: room kept below the thumb's travel; the label's box
  // (right edge: the control's).
  int sliderFoot;
  RECT sliderLabel;
  // Pie chart: the dial's size and the sweep's box.
  int pieDial;
  RECT pieSweep;
};

inline constexpr LookTable kTouchLook{200, 4, 3, kMeterGlyphTouch, kCheckStripTouch, kRadioStripTouch,
                                      kComboMenuMinWidthTouch, 16, RECT{6, 0, 0, 15}, kPieDialTouch,
                                      kPieSweepTouch};
inline constexpr LookTable kWorkstationLook{150, 2, 1, kMeterGlyphWorkstation, kCheckStripWorkstation,
                                            kRadioStripWorkstation, kComboMenuMinWidthWorkstation, 0,
                                            RECT{3, 0, 0, 12}, kPieDialWorkstation, kPieSweepWorkstation};

inline const LookTable& Look() { return IsWorkstationMode() ? kWorkstationLook : kTouchLook; }

}  // namespace lumetra
