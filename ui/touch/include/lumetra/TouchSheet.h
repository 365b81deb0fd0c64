// The property sheet: a column of page names, the active page beside it
// (its frame merged with its name's button), an optional header page and
// label, and up to six wizard buttons whose texts the active page gives.
// The sheet's geometry is a set of plain functions of the metrics.
#pragma once

#include "lumetra/Lumetra.h"

namespace lumetra {

// Templates: the sheet's (empty) and a page's default (an empty child).
constexpr UINT kSheetTemplate = 22019, kPageTemplate = 22020;
// Wizard buttons, the first at the top of the button column.
constexpr UINT kWizardFirstBtn = 22043, kWizardLastBtn = 22048;
// The command range the sheet hands to its active page.
constexpr UINT kWizardFirstCmd = 22043, kWizardLastCmd = 22049;
constexpr int kWizardButtonsMax = 6;

// Theme indices of the sheet.
constexpr int kColourPage = 700, kColourPageOutline = 102, kColourPageName = 104, kColourPageNameDisabled = 106;
constexpr int kFontPageName = 100, kFontSheetLabel = 101;

// The metrics the sheet lays out with: spacing s (113), margin m (114),
// column c (108), row height r (112), insets x (110) and y (111), title band
// b (501), work-area height (107).
struct SheetMetrics {
  int s, m, c, r, x, y, b, workHeight;
};
LUMETRA_API SheetMetrics SheetMetricsOfLook();

// The height the pages get: pageHeight -1 (or any negative) takes what the
// dialog's height leaves; a larger one than the work area leaves is lowered;
// never below 0.
LUMETRA_API int SheetPageHeight(int pageHeight, int dialogHeight, const SheetMetrics& m);
// How many page buttons fit beside pages of that height (never negative).
LUMETRA_API int SheetPageCapacity(int pageHeight, const SheetMetrics& m);
// How many wizard buttons fit in a client area that high: 0 to 6.
LUMETRA_API int SheetWizardButtonCount(int clientHeight, const SheetMetrics& m);
// The page area in the client rectangle; pageHeight below 0 is "not set".
LUMETRA_API CRect SheetPageRect(const CRect& client, int pageTop, bool hasLabel, int pageHeight,
                                const SheetMetrics& m);
// Page button i left of the page area.
LUMETRA_API CRect SheetPageButtonRect(const CRect& pageArea, UINT index, const SheetMetrics& m);

}  // namespace lumetra
