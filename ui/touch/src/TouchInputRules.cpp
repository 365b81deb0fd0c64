// The keypad's key table and its text rules, apart from the dialog.
#include <algorithm>

#include "lumetra/TouchInput.h"

namespace lumetra {

const KeypadKey KeypadKeyTable[kKeypadKeyCount] = {
    {3000, L"0", 3, 0},      {3001, L"1", 2, 0},    {3002, L"2", 2, 1},     {3003, L"3", 2, 2},
    {3004, L"4", 1, 0},      {3005, L"5", 1, 1},    {3006, L"6", 1, 2},     {3007, L"7", 0, 0},
    {3008, L"8", 0, 1},      {3009, L"9", 0, 2},    {3010, L"+", 0, 3},     {3011, L"-", 1, 3},
    {3012, L"=", 2, 3},      {3013, L".", 3, 1},    {3014, L"<-", 3, 2},    {3015, L"->", 3, 3},
    {3016, L"OK", 2, 4},     {3017, L"Cancel", 3, 4}, {3018, L"Clear", 0, 4}, {3019, L"Back", 1, 4},
};

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsSign(wchar_t c) { return c == L'+' || c == L'-' || c == L'='; }

}  // namespace

RECT KeypadKeyRect(const KeypadKey& key, bool workstation) {
  if (key.column < 4) {
    const int side = workstation ? 34 : 48;
    const int left = workstation ? key.column * 40 + 10 : key.column * 53 + 11;
    const int top = workstation ? key.row * 36 + 40 : key.row * 47 + 78;
    return {left, top, left + side, top + side};
  }
  // The right-hand column: Clear, Back, OK, Cancel from the top.
  static constexpr int kTopsWorkstation[] = {12, 48, 112, 148}, kTopsTouch[] = {43, 93, 172, 222};
  const int row = std::clamp(key.row, 0, 3);
  const int left = workstation ? 184 : 230, top = workstation ? kTopsWorkstation[row] : kTopsTouch[row];
  return {left, top, left + (workstation ? 60 : 89), top + (workstation ? 34 : 48)};
}

RECT KeypadEditRect(bool workstation) { return workstation ? RECT{10, 12, 167, 33} : RECT{11, 41, 215, 69}; }

wchar_t KeypadSeparator(const std::wstring& initialText) {
  if (initialText.size() <= 2) return L',';
  const wchar_t c = initialText[initialText.size() - 3];
  // A digit or '#' there would stand for a digit at every regrouping; a sign
  // would set the mode at every change.
  return IsDigit(c) || c == L'#' || IsSign(c) ? L',' : c;
}

KeypadUpdate KeypadFilter(const std::wstring& text, bool timecode) {
  KeypadUpdate out;
  for (wchar_t c : text) {
    if (IsDigit(c) || c == L'#') {
      out.text += c;
    } else if (IsSign(c) || c == L'.') {
      if (!timecode)
        out.text += c;
      else if (c != L'.')
        out.mode = c;
    }
  }
  return out;
}

std::wstring KeypadRegroup(const std::wstring& filtered, wchar_t separator) {
  std::wstring digits;
  const bool dropHashes = filtered.size() > 7;
  for (wchar_t c : filtered) {
    if (c != L'#')
      digits += c;
    else if (!dropHashes)
      digits += L"00";
  }
  std::wstring out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A ':' wherever an even number of digits follows.
    if (i > 0 && (digits.size() - i) % 2 == 0) out += L':';
    out += digits[i];
  }
  if (out.size() > 2) out[out.size() - 3] = separator;
  return out;
}

KeypadUpdate KeypadApply(const std::wstring& text, int selStart, int selEnd, bool timecode, wchar_t separator) {
  KeypadUpdate out = KeypadFilter(text, timecode);
  if (timecode) out.text = KeypadRegroup(out.text, separator);
  const int shift = static_cast<int>(out.text.size()) - static_cast<int>(text.size());
  const int length = static_cast<int>(out.text.size());
  out.selStart = std::clamp(selStart + shift, 0, length);
  out.selEnd = std::clamp(selEnd + shift, 0, length);
  return out;
}

int KeypadBackCaret(const std::wstring& text, int selStart, int selEnd) {
  if (selStart == selEnd && selStart > 0 && static_cast<size_t>(selStart) <= text.size() &&
      text[static_cast<size_t>(selStart) - 1] == L':')
    return selStart - 1;
  return selStart;
}

}  // namespace lumetra
