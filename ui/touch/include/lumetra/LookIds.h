// The resources and theme indices of the info bar, the dialogs and the combo
// box that differ between the touch and the workstation look. They stand
// apart from those controls' headers so that the per-look tables
// (src/Look.h) can name them without including the controls; the base
// controls' own (check marks, the meter glyph, the body font) are in
// Lumetra.h.
#pragma once

#include "lumetra/Lumetra.h"

namespace lumetra {

// Information bar: the counter's count-down and count-up arrows.
constexpr BitmapId kCountDownGlyphWorkstation{22053, 7, 6, 1};
constexpr BitmapId kCountUpGlyphWorkstation{22054, 7, 6, 1};
constexpr BitmapId kCountDownGlyphTouch{22044, 7, 6, 1};
constexpr BitmapId kCountUpGlyphTouch{22045, 7, 6, 1};

// Device lights by state: 1, 2 and any other.
constexpr BitmapId kLightOneWorkstation{22057, 9, 9, 8};
constexpr BitmapId kLightTwoWorkstation{22056, 9, 9, 8};
constexpr BitmapId kLightOtherWorkstation{22055, 9, 9, 8};
constexpr BitmapId kLightOneTouch{22010, 14, 14, 8};
constexpr BitmapId kLightTwoTouch{22009, 14, 14, 8};
constexpr BitmapId kLightOtherTouch{22011, 14, 14, 8};

// Pie chart: the dial still to sweep (first) and swept (second), the dial's
// size, the sweep's box and the label band's rows.
constexpr BitmapId kPieFirstWorkstation{22059, 60, 48, 8};
constexpr BitmapId kPieSecondWorkstation{22060, 60, 48, 8};
constexpr BitmapId kPieFirstTouch{22013, 80, 67, 8};
constexpr BitmapId kPieSecondTouch{22012, 80, 67, 8};
constexpr int kPieDialWorkstation = 46, kPieDialTouch = 64;
constexpr RECT kPieSweepWorkstation{6, 1, 52, 44}, kPieSweepTouch{9, 2, 69, 62};
constexpr RECT kPieLabelWorkstation{0, 48, 0, 60}, kPieLabelTouch{0, 65, 0, 83};

// Dialogs: the title band's colour and its buttons' face.
constexpr int kColourTitleTouch = 200, kColourTitleFaceTouch = 201;
constexpr int kColourTitleWorkstation = 400, kColourTitleFaceWorkstation = 401;

// The narrowest the combo's menu gets.
constexpr int kComboMenuMinWidthWorkstation = 100, kComboMenuMinWidthTouch = 125;

}  // namespace lumetra
