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
  // Device lights: the pictures of states 1, 2 and the others.
  BitmapId lightOne, lightTwo, lightOther;
  // Pie chart: the dial's size, the sweep's box, the two images and the
  // label band's rows.
  int pieDial;
  RECT pieSweep;
  BitmapId pieFirst, pieSecond;
  RECT pieLabel;
};

inline constexpr LookTable kTouchLook{.dropDownWidth = 200,
                                      .captionIndent = 4,
                                      .shapeInset = 3,
                                      .meterGlyph = kMeterGlyphTouch,
                                      .checkStrip = kCheckStripTouch,
                                      .radioStrip = kRadioStripTouch,
                                      .comboMenuMinWidth = kComboMenuMinWidthTouch,
                                      .sliderFoot = 16,
                                      .sliderLabel = RECT{6, 0, 0, 15},
                                      .lightOne = kLightOneTouch,
                                      .lightTwo = kLightTwoTouch,
                                      .lightOther = kLightOtherTouch,
                                      .pieDial = kPieDialTouch,
                                      .pieSweep = kPieSweepTouch,
                                      .pieFirst = kPieFirstTouch,
                                      .pieSecond = kPieSecondTouch,
                                      .pieLabel = kPieLabelTouch};
inline constexpr LookTable kWorkstationLook{.dropDownWidth = 150,
                                            .captionIndent = 2,
                                            .shapeInset = 1,
                                            .meterGlyph = kMeterGlyphWorkstation,
                                            .checkStrip = kCheckStripWorkstation,
                                            .radioStrip = kRadioStripWorkstation,
                                            .comboMenuMinWidth = kComboMenuMinWidthWorkstation,
                                            .sliderFoot = 0,
                                            .sliderLabel = RECT{3, 0, 0, 12},
                                            .lightOne = kLightOneWorkstation,
                                            .lightTwo = kLightTwoWorkstation,
                                            .lightOther = kLightOtherWorkstation,
                                            .pieDial = kPieDialWorkstation,
                                            .pieSweep = kPieSweepWorkstation,
                                            .pieFirst = kPieFirstWorkstation,
                                            .pieSecond = kPieSecondWorkstation,
                                            .pieLabel = kPieLabelWorkstation};

inline const LookTable& Look() { return IsWorkstationMode() ? kWorkstationLook : kTouchLook; }

}  // namespace lumetra
