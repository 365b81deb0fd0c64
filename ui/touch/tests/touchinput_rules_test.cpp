// The keypad's text rules as tables: the filter, the timecode layout with its
// separator, the selection after a change, "Back" before a ':', and where the
// keys sit.
#include <gtest/gtest.h>

#include <string>

#include "lumetra/TouchInput.h"

namespace {

using lumetra::KeypadApply;
using lumetra::KeypadSeparator;

// Rectangles are compared as "left,top,right,bottom" strings, so a mismatch prints all four
// values.
std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Every case fits a rule that reads the third character from the end. In "01:02:03;04" that is ';'
// and in "12.34" it is '.', and both are used. A digit there ("12345"), '#', a sign, or a text
// shorter than three characters ("12", "") gives ','.
TEST(KeypadRulesTest, TheSeparatorComesFromTheInitialTextOnlyWhenItIsNoDigitHashOrSign) {
  struct Case {
    const wchar_t* initial;
    wchar_t separator;
  } cases[] = {
      {L"01:02:03;04", L';'}, {L"00:00:00:00", L':'}, {L"12.34", L'.'}, {L"", L','},
      {L"12", L','},          {L"12345", L','},       {L"1#23", L','},  {L"12+34", L','},
      {L"5-67", L','},        {L"=12", L','},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.initial)));
    EXPECT_EQ(KeypadSeparator(c.initial), c.separator);
  }
}

// After filtering, the digits are regrouped in pairs from the right: the last pair follows the
// separator and earlier pairs follow ':'. For example, the nine digits of "01:02:03;045" become
// 0:10:20:30;45, and the caret moves from 12 to the end, 13.
TEST(KeypadRulesTest, EachChangeIsFilteredRegroupedAndKeepsTheCaretInTheText) {
  struct Case {
    const char* what;
    const wchar_t* text;  // the edit's text after the change
    int selStart, selEnd;
    bool timecode;
    wchar_t separator;
    const wchar_t* result;
    wchar_t mode;
    int resultStart, resultEnd;
  } cases[] = {
      {"a digit typed after the separator's pair", L"01:02:03;045", 12, 12, true, L';', L"0:10:20:30;45", 0, 13, 13},
      {"a digit deleted before it", L"01:02:03;0", 10, 10, true, L';', L"0:10:20;30", 0, 10, 10},
      {"the separator typed over", L"01:02:03;;04", 10, 10, true, L';', L"01:02:03;04", 0, 9, 9},
      {"'#' while at most 7 remain becomes 00", L"12:34#", 6, 6, true, L':', L"12:34:00", 0, 8, 8},
      {"'#' as the eighth character goes", L"1:23:45:67#", 11, 11, true, L':', L"1:23:45:67", 0, 10, 10},
      {"typing the first digits", L"123", 3, 3, true, L',', L"1,23", 0, 4, 4},
      {"two pasted colons go (number)", L"12::34", 4, 4, false, L',', L"1234", 0, 2, 2},
      {"two pasted colons go (timecode)", L"1::2", 3, 3, true, L':', L"12", 0, 1, 1},
      {"signs set the mode and go", L"12-34", 3, 3, true, L':', L"12:34", L'-', 3, 3},
      {"the last sign wins", L"+1=2", 4, 4, true, L':', L"12", L'=', 2, 2},
      {"'.' goes in timecode mode", L"1.2", 2, 2, true, L':', L"12", 0, 1, 1},
      {"signs and '.' stay outside timecode mode", L"-1.5=+", 6, 6, false, L',', L"-1.5=+", 0, 6, 6},
      {"letters and spaces go", L"a1 b2\tc", 7, 7, false, L',', L"12", 0, 2, 2},
      {"a selection before removed text stays at 0", L"ab12", 0, 1, false, L',', L"12", 0, 0, 0},
      {"the selection kept inside the text", L"1x:y:z2", 1, 7, true, L':', L"12", 0, 0, 2},
      {"everything removed", L"ab", 1, 2, true, L':', L"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The caret keeps its place among the kept characters. In "12::34" the caret at 4 follows the
    // two digits 1 and 2, so once the colons go it is at 2.
    const lumetra::KeypadUpdate u = KeypadApply(c.text, c.selStart, c.selEnd, c.timecode, c.separator);
    EXPECT_EQ(u.text, c.result);
    EXPECT_EQ(u.mode, c.mode);
    EXPECT_EQ(u.selStart, c.resultStart);
    EXPECT_EQ(u.selEnd, c.resultEnd);
  }
}

// Each digit typed at the end of a timecode whose initial text carried a
// digit where the separator goes: the value's digits stay the ones typed.
TEST(KeypadRulesTest, ADigitInTheSeparatorPlaceNeverReplacesTypedDigits) {
  // "12345" has a digit where the separator is read, so the separator is ','.
  const wchar_t separator = KeypadSeparator(L"12345");
  std::wstring text;
  for (wchar_t d : std::wstring(L"9876543")) {
    // Only the text is checked, so the selection passed is 0, 0. Each round feeds back the
    // regrouped text plus the next digit.
    text = KeypadApply(text + d, 0, 0, true, separator).text;
    std::wstring digits;
    for (wchar_t c : text)
      if (c >= L'0' && c <= L'9') digits += c;
    // Regrouping must never drop or reorder a typed digit: after k keys, the digits are the first
    // k of 9876543.
    EXPECT_EQ(digits, std::wstring(L"9876543").substr(0, digits.size())) << testing::PrintToString(text);
  }
  EXPECT_EQ(text, L"9:87:65,43");
}

// Keys typed one by one at the end of the text, as the keypad's edit gets
// them, from an initial text the first key replaces ('#' is the "." key).
std::wstring TypeInto(const std::wstring& initial, const std::wstring& keys) {
  // The text starts empty rather than at the initial text, which only supplies the separator.
  const wchar_t separator = KeypadSeparator(initial);
  std::wstring text;
  for (wchar_t k : keys) {
    text += k;
    const int end = static_cast<int>(text.size());
    // The caret is passed at the end of the text, where the keypad's edit has it after each key.
    text = KeypadApply(text, end, end, true, separator).text;
  }
  return text;
}

// For "12#3" with ';': "12", then '#' adds 00 to give 12;00, then 3 gives the five digits 12003 as
// 1:20;03.
TEST(KeypadRulesTest, TimecodesTypedKeyByKey) {
  struct Case {
    const wchar_t* initial;
    const wchar_t* keys;
    const wchar_t* result;
  } cases[] = {
      {L"00:00:00:00", L"1234567#", L"1:23:45:67"},  // the point as the eighth character goes
      {L"00:00:00:00", L"123456#", L"12:34:56:00"},  // and stands for 00 before
      {L"00:00:00;00", L"12#3", L"1:20;03"},
      {L"00:00:00;00", L"1#", L"1;00"},
      {L"", L"10#", L"10,00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.keys)));
    EXPECT_EQ(TypeInto(c.initial, c.keys), c.result);
  }
}

// KeypadBackCaret moves an empty selection one step left only when the character before it is ':'.
// The keypad's Back then removes the digit before the colon instead of the colon itself.
TEST(KeypadRulesTest, BackStepsOverAColonBeforeTheCaretOnly) {
  struct Case {
    const wchar_t* text;
    int selStart, selEnd, caret;
  } cases[] = {
      {L"12:34", 3, 3, 2},   // after the ':'
      {L"12:34", 5, 5, 5},   // after a digit
      {L"12:34", 2, 3, 2},   // a selection: no step
      {L":12", 0, 0, 0},     // at the start there is nothing before the caret
      {L":12:34:56", 0, 0, 0},
      {L"", 0, 0, 0},
      {L"12;34", 3, 3, 3},   // only ':' is stepped over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)) + " at " + std::to_string(c.selStart));
    EXPECT_EQ(lumetra::KeypadBackCaret(c.text, c.selStart, c.selEnd), c.caret);
  }
}

TEST(KeypadRulesTest, KeyTableAndRectanglesInBothLooks) {
  struct Row {
    UINT id;
    const wchar_t* label;
    int row, column;
  } expected[] = {
      {3000, L"0", 3, 0},  {3001, L"1", 2, 0},  {3002, L"2", 2, 1},      {3003, L"3", 2, 2},
      {3004, L"4", 1, 0},  {3005, L"5", 1, 1},  {3006, L"6", 1, 2},      {3007, L"7", 0, 0},
      {3008, L"8", 0, 1},  {3009, L"9", 0, 2},  {3010, L"+", 0, 3},      {3011, L"-", 1, 3},
      {3012, L"=", 2, 3},  {3013, L".", 3, 1},  {3014, L"<-", 3, 2},     {3015, L"->", 3, 3},
      {3016, L"OK", 2, 4}, {3017, L"Cancel", 3, 4}, {3018, L"Clear", 0, 4}, {3019, L"Back", 1, 4},
  };
  // The key table is ordered by id from 3000, which the second loop relies on when it indexes by
  // id - 3000.
  for (int i = 0; i < lumetra::kKeypadKeyCount; ++i) {
    const lumetra::KeypadKey& k = lumetra::KeypadKeyTable[i];
    SCOPED_TRACE(k.id);
    EXPECT_EQ(k.id, expected[i].id);
    EXPECT_STREQ(k.label, expected[i].label);
    EXPECT_EQ(k.row, expected[i].row);
    EXPECT_EQ(k.column, expected[i].column);
  }
  struct Place {
    UINT id;
    RECT workstation, touch;
  } places[] = {
      {3007, {10, 40, 44, 74}, {11, 78, 59, 126}},        // 7: row 0, column 0
      {3015, {130, 148, 164, 182}, {170, 219, 218, 267}},  // ->: row 3, column 3
      {3018, {184, 12, 244, 46}, {230, 43, 319, 91}},      // Clear
      {3019, {184, 48, 244, 82}, {230, 93, 319, 141}},     // Back
      {3016, {184, 112, 244, 146}, {230, 172, 319, 220}},  // OK
      {3017, {184, 148, 244, 182}, {230, 222, 319, 270}},  // Cancel
  };
  // In the workstation look, keys are 34 pixels square, with columns 40 apart and rows 36 apart,
  // so "->" at row 3, column 3 is at 10 + 3 * 40 = 130 and 40 + 3 * 36 = 148. In the touch look,
  // keys are 48 square, 53 and 47 apart, giving 11 + 159 = 170 and 78 + 141 = 219.
  for (const Place& p : places) {
    SCOPED_TRACE(p.id);
    const lumetra::KeypadKey& k = lumetra::KeypadKeyTable[p.id - 3000];
    // The second argument true selects the workstation rectangle; false selects the touch one.
    EXPECT_EQ(Text(lumetra::KeypadKeyRect(k, true)), Text(p.workstation));
    EXPECT_EQ(Text(lumetra::KeypadKeyRect(k, false)), Text(p.touch));
  }
}

}  // namespace
