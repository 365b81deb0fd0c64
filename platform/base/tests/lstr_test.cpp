// lstrcmp and lstrcmpi order words as Windows does (case second, punctuation
// and digits before letters), not by code points.
#include <gtest/gtest.h>

#include "win/text.h"

namespace {

struct Order {
  const wchar_t* a;
  const wchar_t* b;
  int cmp;   // lstrcmpW
  int cmpi;  // lstrcmpiW
};

TEST(Lstrcmp, WordOrderTable) {
  const Order cases[] = {
      {L"a", L"B", -1, -1},          // case ignored first: not code-point order
      {L"B", L"b", 1, 0},            // tie broken by case, lower first
      {L"a", L"b", -1, -1},
      {L"abc", L"ABC", -1, 0},
      {L"Abc", L"aBc", 1, 0},        // first difference of case decides
      {L"abc", L"abd", -1, -1},
      {L"ab", L"abc", -1, -1},       // a prefix first
      {L"", L"a", -1, -1},
      {L"", L"", 0, 0},
      {L"Zebra", L"apple", 1, 1},
      {L"9", L"a", -1, -1},          // digits before letters
      {L"_", L"0", -1, -1},          // punctuation before digits
      {L"~", L"A", -1, -1},          // even past the letters in code points
      {L"co-op", L"coop", 1, 1},     // hyphens count only at the end
      {L"co-op", L"cop", -1, -1},
      {L"it's", L"its", 1, 1},
      {L"Item 10", L"item 9", -1, -1},  // no numeric order
  };
  for (const Order& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.a << "\" vs \"" << c.b << "\"");
    EXPECT_EQ(lstrcmpW(c.a, c.b), c.cmp);
    EXPECT_EQ(lstrcmpW(c.b, c.a), -c.cmp);
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.cmpi);
    EXPECT_EQ(lstrcmpiW(c.b, c.a), -c.cmpi);
  }
}

TEST(Lstrcmp, NarrowFormsLengthsAndNull) {
  EXPECT_EQ(lstrcmpA("a", "B"), -1);
  EXPECT_EQ(lstrcmpA("B", "b"), 1);
  EXPECT_EQ(lstrcmpiA("B", "b"), 0);
  EXPECT_EQ(lstrcmpW(nullptr, L""), 0);
  EXPECT_EQ(lstrcmpW(nullptr, L"a"), -1);
  EXPECT_EQ(lstrlenW(L"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenA("\xc3\xa9t\xc3\xa9"), 5);  // bytes
}

}  // namespace
