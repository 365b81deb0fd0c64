// Dialogs that ask the operator for a value: the keyboard (a text line), the
// keypad (numbers and timecodes, with a sign and an optional slider), the
// plain input dialog and the text entry laid over a field of its host.
// The keypad's text rules are plain functions, apart from the dialog.
#pragma once

#include <string>

#include "lumetra/Lumetra.h"

namespace lumetra {

// Templates (the text entry's is the host's) and their controls.
constexpr UINT kKeyboardTemplate = 22025, kKeypadTemplate = 22026, kInputDlgTemplate = 22084;
constexpr UINT kTextEntryTemplate = 22005, kTextEntryEdit = 22028;
constexpr UINT kKeyboardEdit = 1000;
constexpr UINT kKeypadEdit = 2000, kKeypadMode = 2001, kKeypadSlider = 2002;
constexpr UINT kInputDlgEdit = 23046;
constexpr const wchar_t* kInputDlgCaption = L"Input";

// The keypad slider's thumb and its mask (set bits show the thumb).
constexpr BitmapId kKeypadThumb{22023, 35, 19, 8};
constexpr BitmapId kKeypadThumbMask{22024, 35, 19, 1};

// Theme indices the dialogs ask for.
constexpr int kColourKeypadKeys = 800, kColourKeypadEdit = 801;
constexpr int kColourTitleWorkstation = 400, kColourTitleTouch = 200;
constexpr int kMetricKeypadWidth = 560, kMetricKeypadHeight = 561;

// Most characters the keypad's edit takes from typing; the text entry's text.
constexpr int kKeypadTextLimit = 11, kTextEntryMaxChars = 32;

// One key of the keypad: its command id, label and place in the grid.
struct KeypadKey {
  UINT id;
  const wchar_t* label;
  int row;
  int column;
};
constexpr int kKeypadKeyCount = 20;
LUMETRA_API extern const KeypadKey KeypadKeyTable[kKeypadKeyCount];
constexpr UINT kKeypadFirstKey = 3000, kKeypadLastKey = 3019;
// Keys by command id.
enum : UINT {
  kKeyPlus = 3010, kKeyMinus = 3011, kKeyEquals = 3012, kKeyPoint = 3013, kKeyLeft = 3014, kKeyRight = 3015,
  kKeyOk = 3016, kKeyCancel = 3017, kKeyClear = 3018, kKeyBack = 3019
};

// A key's rectangle in the dialog's client area in the given look.
LUMETRA_API RECT KeypadKeyRect(const KeypadKey& key, bool workstation);
// The rectangle of the keypad's edit and mode sign.
LUMETRA_API RECT KeypadEditRect(bool workstation);

// What the keypad makes of its edit's text after a change.
struct KeypadUpdate {
  std::wstring text;
  // The sign typed last in timecode mode ('+', '-' or '='), else 0.
  wchar_t mode = 0;
  int selStart = 0, selEnd = 0;
};

// The separator the keypad puts before a timecode's last pair: taken from
// the initial text's third character from the end when that text is longer
// than 2 characters and the character means nothing else to the keypad (not
// a digit, '#' or a sign); otherwise ','.
LUMETRA_API wchar_t KeypadSeparator(const std::wstring& initialText);
// Keeps the characters the keypad allows. Digits and '#' always; "+-=." only
// outside timecode mode. In timecode mode a sign is taken as the mode (the
// last one wins, reported in mode) and removed, as is '.'.
LUMETRA_API KeypadUpdate KeypadFilter(const std::wstring& text, bool timecode);
// Timecode layout of filtered digits: '#' becomes "00" while at most 7
// characters remain, else goes; pairs from the right joined by ':', the last
// one joined by the separator.
LUMETRA_API std::wstring KeypadRegroup(const std::wstring& filtered, wchar_t separator);
// The whole rule on one change: the filter, the timecode layout, and the
// selection moved by the change of length, kept inside the text.
LUMETRA_API KeypadUpdate KeypadApply(const std::wstring& text, int selStart, int selEnd, bool timecode,
                                     wchar_t separator);
// Where "Back" puts the caret before it deletes: one to the left when nothing
// is selected and a ':' stands before the caret; otherwise where it is.
LUMETRA_API int KeypadBackCaret(const std::wstring& text, int selStart, int selEnd);

}  // namespace lumetra
