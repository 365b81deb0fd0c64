// The sizes, resources and theme indices that differ between the touch and
// the workstation look, one table each; Look() is the process's (Sorvaine
// fixes the look for the life of the process). Theme values stay in
// Sorvaine: a table names their indices.
#pragma once

#include "lumetra/Lumetra.h"
#include "sorvaine/Sorvaine.h"

namespace lumetra {

// A colour of one look: a theme index, or a fixed colour where that look
// keeps it out of the theme (theme < 0).
struct LookColour {
  int theme;
  COLORREF fixed;
};
inline COLORREF ColourOf(LookColour c) { return c.theme >= 0 ? PlendarGetColor(c.theme) : c.fixed; }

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
  // Slider: where a track picture of another size than the control goes.
  POINT sliderTrackAt;
  // Device lights: the pictures of states 1, 2 and the others; the step
  // from one light's picture to the next beyond its width and a half.
  BitmapId lightOne, lightTwo, lightOther;
  int lightGap;
  // Info bar: the count-down and count-up glyphs.
  BitmapId countDownGlyph, countUpGlyph;
  // Pie chart: the dial's size, the sweep's box, the two images and the
  // label band's rows.
  int pieDial;
  RECT pieSweep;
  BitmapId pieFirst, pieSecond;
  RECT pieLabel;
  // Dialogs: the title band's colour and its buttons' face (theme indices),
  // the body font, the gap right of a title button.
  int titleColour, titleFaceColour, bodyFont, titleButtonGap;
  // On-screen keyboard: the dialog's size and the edit's box.
  SIZE keyboardSize;
  RECT keyboardEdit;
  // Tree: the selection bar's corner radius, how far glyphs and pictures
  // sit right and down of the marker's middle, rows taller than the metric.
  int treeBarCorner, treePictureNudge, treeRowExtra;
  // Property sheet: a page name's indent in its button.
  int pageNameIndent;
  // List box: a picture's left inset, the height it is centred as, and how
  // far above that it sits.
  int listPictureInset, listPictureHeight, listPictureLift;
  // Combo box: the drop-down arrow's corners from the inner face's
  // bottom-left corner.
  POINT comboArrow[3];
  // Audio meter: the band's colour; its arc (start, sweep), how far left of
  // the arc's middle its bottom edge starts, how far above the bottom that
  // edge runs, and how far above the middle its left edge ends.
  LookColour meterBand;
  float meterArcStart, meterArcSweep;
  int meterTipBack, meterBottomLift, meterLeftTop;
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
                                      .sliderTrackAt = POINT{0, 22},
                                      .lightOne = kLightOneTouch,
                                      .lightTwo = kLightTwoTouch,
                                      .lightOther = kLightOtherTouch,
                                      .lightGap = 20,
                                      .countDownGlyph = kCountDownGlyphTouch,
                                      .countUpGlyph = kCountUpGlyphTouch,
                                      .pieDial = kPieDialTouch,
                                      .pieSweep = kPieSweepTouch,
                                      .pieFirst = kPieFirstTouch,
                                      .pieSecond = kPieSecondTouch,
                                      .pieLabel = kPieLabelTouch,
                                      .titleColour = kColourTitleTouch,
                                      .titleFaceColour = kColourTitleFaceTouch,
                                      .bodyFont = kFontBodyTouch,
                                      .titleButtonGap = 1,
                                      .keyboardSize = SIZE{620, 350},
                                      // Below the title band and the OK and Cancel buttons.
                                      .keyboardEdit = RECT{11, 80, 609, 116},
                                      .treeBarCorner = 7,
                                      .treePictureNudge = 0,
                                      .treeRowExtra = 0,
                                      .pageNameIndent = 6,
                                      .listPictureInset = 6,
                                      .listPictureHeight = 16,
                                      .listPictureLift = 1,
                                      .comboArrow = {{-1, 0}, {3, 4}, {7, 0}},
                                      .meterBand = LookColour{-1, 0xDFDFDF},
                                      .meterArcStart = 185.0f,
                                      .meterArcSweep = -70.0f,
                                      .meterTipBack = 11,
                                      .meterBottomLift = 3,
                                      .meterLeftTop = 7};
inline constexpr LookTable kWorkstationLook{.dropDownWidth = 150,
                                            .captionIndent = 2,
                                            .shapeInset = 1,
                                            .meterGlyph = kMeterGlyphWorkstation,
                                            .checkStrip = kCheckStripWorkstation,
                                            .radioStrip = kRadioStripWorkstation,
                                            .comboMenuMinWidth = kComboMenuMinWidthWorkstation,
                                            .sliderFoot = 0,
                                            .sliderLabel = RECT{3, 0, 0, 12},
                                            .sliderTrackAt = POINT{2, 4},
                                            .lightOne = kLightOneWorkstation,
                                            .lightTwo = kLightTwoWorkstation,
                                            .lightOther = kLightOtherWorkstation,
                                            .lightGap = 16,
                                            .countDownGlyph = kCountDownGlyphWorkstation,
                                            .countUpGlyph = kCountUpGlyphWorkstation,
                                            .pieDial = kPieDialWorkstation,
                                            .pieSweep = kPieSweepWorkstation,
                                            .pieFirst = kPieFirstWorkstation,
                                            .pieSecond = kPieSecondWorkstation,
                                            .pieLabel = kPieLabelWorkstation,
                                            .titleColour = kColourTitleWorkstation,
                                            .titleFaceColour = kColourTitleFaceWorkstation,
                                            .bodyFont = kFontBodyWorkstation,
                                            .titleButtonGap = 0,
                                            .keyboardSize = SIZE{346, 115},
                                            .keyboardEdit = RECT{10, 12, 330, 33},
                                            .treeBarCorner = 5,
                                            .treePictureNudge = 1,
                                            .treeRowExtra = 4,
                                            .pageNameIndent = 3,
                                            .listPictureInset = 4,
                                            .listPictureHeight = 12,
                                            .listPictureLift = 0,
                                            .comboArrow = {{-1, 1}, {2, 4}, {5, 1}},
                                            .meterBand = LookColour{kColourMeterBand, 0},
                                            .meterArcStart = 188.0f,
                                            .meterArcSweep = -80.0f,
                                            .meterTipBack = 14,
                                            .meterBottomLift = 0,
                                            .meterLeftTop = -2};

inline const LookTable& Look() { return IsWorkstationMode() ? kWorkstationLook : kTouchLook; }

}  // namespace lumetra
