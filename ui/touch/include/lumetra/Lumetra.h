// Lumetra: the touch-screen control library. Every control has two looks,
// chosen at each construction, layout and paint by IsWorkstationMode
// (Sorvaine). Notifications are posted to the parent, never sent; a
// WM_COMMAND about a control carries its id and only the low 16 bits of its
// window handle, so the parent's framework routes it by id.
#pragma once

#include "afx/afxwin.h"
#include "corvantis/FrameworkUpdateMsg.h"

#define LUMETRA_API __attribute__((visibility("default")))

namespace lumetra {

// Bitmap resources of the library: id, size, bits per pixel.
struct BitmapId {
  UINT id;
  int cx, cy, bpp;
};
constexpr BitmapId kMeterGlyphWorkstation{22058, 15, 13, 1};
constexpr BitmapId kMeterGlyphTouch{22008, 16, 15, 1};
constexpr BitmapId kMenuBtnGlyph{22014, 10, 5, 1};
constexpr BitmapId kCheckStripTouch{22016, 48, 16, 4};
constexpr BitmapId kCheckStripWorkstation{22080, 48, 16, 4};
constexpr BitmapId kRadioStripTouch{22017, 48, 16, 4};
constexpr BitmapId kRadioStripWorkstation{22079, 48, 16, 4};
constexpr BitmapId kEditGlyph{22061, 4, 4, 1};
constexpr COLORREF kStripMask = 0xFF00FF;

// Theme indices (Sorvaine).
constexpr int kFontBodyWorkstation = 100, kFontBodyTouch = 101, kFontButton = 111;
constexpr int kColourMeterBand = 311, kColourList = 700, kColourSliderHover = 854;
constexpr int kMetricWorkAreaHeight = 107, kMetricRowHeight = 112;

// The resources and theme indices of the controls above this header that
// differ between the looks, here so that the per-look tables can name them
// without including those controls.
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

// Timers: ids and periods in milliseconds.
constexpr UINT kHoverTimer = 1, kLongPressTimer = 2, kRepeatTimer = 2, kBlinkTimer = 501, kBitmapTextTimer = 10;
constexpr UINT kHoverFirstMs = 50, kHoverPollMs = 100, kLongPressMs = 900;
constexpr UINT kRepeatDelaysMs[] = {400, 200, 100, 100, 100};
constexpr UINT kRepeatLaterMs = 50;

// Ids.
constexpr UINT kMenuRowFirstId = 5000, kSeparatorId = 0xFFFF;
constexpr UINT kDropDownFirstCmd = 100, kDropDownLastCmd = 355;

// Window titles.
constexpr const wchar_t* kTouchMenuTitle = L"TouchMenu";
constexpr const wchar_t* kScrollButtonTitle = L"VScroll";
constexpr const wchar_t* kBitmapTextTitle = L"BitmapText";
constexpr const wchar_t* kSliderTitle = L"TouchSliderCtl";

// The message other applications watch for framework updates; registered when
// the library loads.
constexpr const wchar_t* kFrameworkUpdateMsgName = corvantis::kFrameworkUpdateMsgNameW;
LUMETRA_API UINT FrameworkUpdateMsg();

// Colour arithmetic shared by the controls: each channel plus or minus a step,
// capped at 255 above 234 or floored at 0.
LUMETRA_API COLORREF Lighter(COLORREF c);
LUMETRA_API COLORREF Darker(COLORREF c, int step);
// Glyphs and texts drawn in a colour that hardly differs from what lies under
// them would vanish: Legible gives `wanted` when it shows on `under`, else
// `instead`, else black or white, whichever shows.
LUMETRA_API bool Shows(COLORREF colour, COLORREF under);
LUMETRA_API COLORREF Legible(COLORREF wanted, COLORREF under, COLORREF instead);
// The contrast of two colours, 1 (the same) to 21 (black and white), by their
// relative luminance.
LUMETRA_API double ContrastRatio(COLORREF a, COLORREF b);
// Halfway between two colours: a muted (disabled) form of a that still shows on b.
LUMETRA_API COLORREF Mix(COLORREF a, COLORREF b);
// A face's outline: 40 darker, or 30 darker than the back when the face is white.
inline COLORREF OutlineOf(COLORREF face, COLORREF back) {
  return (face & 0xFFFFFF) == 0xFFFFFF ? Darker(back, 30) : Darker(face, 40);
}
// lParam of a control's own WM_COMMAND: the low 16 bits of its handle.
// Whether the pointer is over the window itself (not a window above it).
LUMETRA_API bool PointerOver(HWND self);
// Repaints the window at once when state differs from previous; remembers it.
LUMETRA_API void RepaintOnChange(HWND self, UINT state, UINT& previous);
// The off-screen bitmap a control paints into, made again when its size is
// not `size`; false (nothing to draw) for an empty size.
LUMETRA_API bool FitOffscreen(CBitmap& bitmap, CDC& screen, CSize size);
// Passes a mouse message on to the parent, in its client coordinates.
LUMETRA_API void PostMouseToParent(HWND self, UINT msg, UINT flags, POINT point);
inline LPARAM ShortHandle(HWND h) { return static_cast<LPARAM>(reinterpret_cast<uintptr_t>(h) & 0xFFFF); }

}  // namespace lumetra

// Private messages.
constexpr UINT WM_RADIOBTN_GROUP = 0x7400;
constexpr UINT WM_TOUCHLIST_TOPCHANGED = WM_USER + 20;
constexpr UINT WM_TOUCHSLIDER_RELEASED = WM_USER + 61;
constexpr UINT WM_TOUCHSLIDER_HOVER = WM_USER + 62;
constexpr UINT WM_TOUCHSLIDER_LEAVE = WM_USER + 63;
constexpr UINT WM_MSGLIST_NAVKEY = WM_USER + 200;
