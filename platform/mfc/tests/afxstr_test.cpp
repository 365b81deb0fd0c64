// CString: formatting that never reads formatted text as a format again,
// numbered inserts, comparisons, UTF-8 round trips, buffers and resources.
#include "afx/afxstr.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "win/resource.h"

namespace {

// The program's strings, first on the resource chain.
vlx::ui::ResourceTable g_resources(std::vector<vlx::ui::DialogResource>{},
                                     {{500, L"Closing in %1!d! seconds"}, {501, L"%d items"}, {502, L"caf\u00e9"}});

TEST(CStringFormat, ConversionsAndMismatchedArgumentsPrintPlaceholders) {
  CString name(L"clip");
  CStringA narrow("caf\xC3\xA9");
  struct Case {
    std::wstring got, want;
  };
  auto f = [](auto... args) {
    CString s;
    s.Format(args...);
    return std::wstring(s.GetString());
  };
  const Case cases[] = {
      {f(L"%d items", 3), L"3 items"},
      {f(L"%s has %d", name, 7), L"clip has 7"},            // CString as %s
      {f(L"%s", narrow), L"caf\u00e9"},                      // 8-bit text decoded from UTF-8
      {f(L"%s", "x"), L"x"},                                 // narrow literal under %s
      {f(L"%05.1f|%-4d|%x", 2.25, 12, -1), L"002.2|12  |ffffffff"},
      {f(L"%d and %d", 1), L"1 and (?)"},                    // missing argument
      {f(L"%d", L"text"), L"(?)"},                           // text where a number is wanted
      {f(L"%s", 42), L"(?)"},                                // number where text is wanted
      {f(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
      {f(L"100%%"), L"100%"},
      {f(L"%n%s", L"a"), L"%na"},                            // %n never writes
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CStringFormat, FormattedTextIsNeverReadAsAFormatAgain) {
  CString s(L"%s%s%s%d");
  s.Format(L"[%s]", s);  // the string formats itself into itself
  EXPECT_STREQ(s, L"[%s%s%s%d]");
  s.AppendFormat(L"+%d", 5);
  EXPECT_STREQ(s, L"[%s%s%s%d]+5");
  CStringA a;
  a.Format("%s=%d", L"w\u00e9", 2);
  EXPECT_STREQ(a, "w\xC3\xA9=2");
}

TEST(CStringFormatMessage, InsertsByNumberWithTheirForms) {
  struct Case {
    const wchar_t* format;
    std::wstring want;
  };
  auto fm = [](const wchar_t* format) {
    CString s;
    s.FormatMessage(format, 12, L"ten", 3.5);
    return std::wstring(s.GetString());
  };
  const Case cases[] = {
      {L"Closing in %1!d! seconds", L"Closing in 12 seconds"},
      {L"%2 then %1!d!", L"ten then 12"},                  // plain %2 is %2!s!
      {L"%2!-5s!|%1!04x!|%3!.2f!", L"ten  |000c|3.50"},
      {L"%1", L"(?)"},                                     // plain insert of a number as text
      {L"%2!d!", L"(?)"},                                  // text under a number form
      {L"%4 and %99!d!", L"(?) and (?)"},                  // inserts beyond the arguments
      {L"100%% sure%. %!", L"100% sure. !"},
      {L"a%nb%rc", L"a\r\nb\rc"},
      {L"cut%0here", L"cut"},
      {L"%1!d", L"(?)!d"},                                 // no closing mark: a text insert
  };
  for (const auto& c : cases) EXPECT_EQ(fm(c.format), c.want) << c.format;

  CString s;
  s.FormatMessage(L"%1!s!", L"%1!d!%2");  // inserted text stays as it is
  EXPECT_STREQ(s, L"%1!d!%2");
  CStringA a;
  a.FormatMessage("%1 %2!d!", L"\u00e9", 4);
  EXPECT_STREQ(a, "\xC3\xA9 4");
}

TEST(CStringCompare, OrdinalAndCaseBlind) {
  struct Case {
    const wchar_t *a, *b;
    int cmp, nocase;
  };
  const Case cases[] = {
      {L"abc", L"abc", 0, 0},       {L"abc", L"ABC", 1, 0},   {L"a", L"B", 1, -1},
      {L"ab", L"abc", -1, -1},      {L"", L"", 0, 0},         {L"_", L"A", 1, -1},   // folded to lower case, as on the original
      {L"\u00e9t\u00e9", L"\u00c9T\u00c9", 1, 0},              // beyond ASCII
      {L"Zeta", L"alpha", -1, 1},
  };
  for (const auto& c : cases) {
    CString a(c.a);
    EXPECT_EQ(a.Compare(c.b) > 0 ? 1 : a.Compare(c.b) < 0 ? -1 : 0, c.cmp) << c.a << " " << c.b;
    int n = a.CompareNoCase(c.b);
    EXPECT_EQ(n > 0 ? 1 : n < 0 ? -1 : 0, c.nocase) << c.a << " " << c.b;
  }
  CString x(L"b");
  EXPECT_TRUE(x == L"b");
  EXPECT_TRUE(L"b" == x);
  EXPECT_TRUE(x != CString(L"B"));
  EXPECT_TRUE(CString(L"a") < x);
  EXPECT_TRUE(x < L"c");
  EXPECT_EQ(x.CompareNoCase(nullptr), 1);
}

TEST(CStringA, Utf8RoundTripThroughBothWidths) {
  const std::wstring texts[] = {L"", L"plain", L"caf\u00e9 \u20ac \U0001F600", L"\u65e5\u672c"};
  for (const auto& t : texts) {
    CStringA a(t.c_str());
    CString w(a);
    EXPECT_EQ(std::wstring(w.GetString()), t);
    CString back;
    back = a.GetString();
    EXPECT_EQ(std::wstring(back.GetString()), t);
    CStringA again;
    again = w;
    EXPECT_STREQ(again, a);
  }
  CStringA e("\xE2\x82\xAC");
  EXPECT_EQ(e.GetLength(), 3);  // bytes
  EXPECT_EQ(CString(e).GetLength(), 1);
  CString bad("\xFFok");  // a byte that starts no sequence
  EXPECT_STREQ(bad, L"\uFFFDok");
}

TEST(CStringEdit, PartsSearchAndChanges) {
  CString s(L"  Hello, World  ");
  EXPECT_STREQ(CString(s).Trim(), L"Hello, World");
  EXPECT_STREQ(CString(s).TrimLeft(), L"Hello, World  ");
  EXPECT_STREQ(CString(s).TrimRight(), L"  Hello, World");
  EXPECT_STREQ(CString(L"xxaxx").Trim(L'x'), L"a");
  EXPECT_STREQ(CString(L"-+a+-").Trim(L"+-"), L"a");
  EXPECT_STREQ(CString(L"\r\n").Trim(), L"");

  CString h(L"Hello");
  struct Case {
    CString got;
    const wchar_t* want;
  };
  const Case cases[] = {
      {h.Left(2), L"He"},   {h.Left(-1), L""},     {h.Left(99), L"Hello"}, {h.Right(3), L"llo"},
      {h.Right(99), L"Hello"}, {h.Mid(1), L"ello"}, {h.Mid(1, 3), L"ell"},  {h.Mid(4, 99), L"o"},
      {h.Mid(9), L""},      {h.Mid(-3, 2), L"He"}, {h.Mid(2, -1), L""},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);

  EXPECT_EQ(h.Find(L'l'), 2);
  EXPECT_EQ(h.Find(L'l', 3), 3);
  EXPECT_EQ(h.Find(L"lo"), 3);
  EXPECT_EQ(h.Find(L"lo", 4), -1);
  EXPECT_EQ(h.Find(L'H', 9), -1);
  EXPECT_EQ(h.Find(L"", 5), 5);
  EXPECT_EQ(h.Find(L"", 6), -1);
  EXPECT_EQ(h.ReverseFind(L'l'), 3);
  EXPECT_EQ(h.ReverseFind(L'z'), -1);
  EXPECT_EQ(h.FindOneOf(L"ol"), 2);

  CString r(L"a.b.c");
  EXPECT_EQ(r.Replace(L".", L"::"), 2);
  EXPECT_STREQ(r, L"a::b::c");
  EXPECT_EQ(r.Replace(L"", L"x"), 0);
  EXPECT_EQ(r.Replace(L"::", nullptr), 2);
  EXPECT_STREQ(r, L"abc");
  EXPECT_EQ(r.Replace(L'b', L'B'), 1);
  EXPECT_EQ(r.Remove(L'a'), 1);
  EXPECT_STREQ(r, L"Bc");
  EXPECT_EQ(r.Insert(1, L"--"), 4);
  EXPECT_EQ(r.Insert(99, L'!'), 5);
  EXPECT_EQ(r.Insert(-4, L'<'), 6);
  EXPECT_STREQ(r, L"<B--c!");
  EXPECT_EQ(r.Delete(2, 2), 4);
  EXPECT_EQ(r.Delete(3, 99), 3);
  EXPECT_EQ(r.Delete(9), 3);
  EXPECT_STREQ(r, L"<Bc");

  CString u(L"Stra\u00dfe \u00e9A");
  EXPECT_STREQ(CString(u).MakeUpper(), L"STRA\u00dfE \u00c9A");
  EXPECT_STREQ(CString(u).MakeLower(), L"stra\u00dfe \u00e9a");
  EXPECT_STREQ(CStringA("ab\xC3\xA9Z").MakeUpper(), "AB\xC3\xA9Z");  // 8-bit: ASCII letters only

  CString cat = CString(L"a") + L"b" + L'c' + CString(L"d");
  cat += L"e";
  cat += L'f';
  cat += "g";
  EXPECT_STREQ(cat, L"abcdefg");
  EXPECT_STREQ(L"<" + cat, L"<abcdefg");
  EXPECT_STREQ(CString(L'-', 3), L"---");
  EXPECT_STREQ(CString(L"abcdef", 3), L"abc");
}

TEST(CStringBuffer, GetBufferReleaseBufferAndIndexes) {
  CString s(L"abc");
  wchar_t* p = s.GetBuffer(11);
  wcscpy(p, L"longer text");  // 11 characters and the terminator
  s.ReleaseBuffer();
  EXPECT_STREQ(s, L"longer text");
  EXPECT_EQ(s.GetLength(), 11);
  p = s.GetBuffer();
  p[3] = 0;
  s.ReleaseBuffer();
  EXPECT_STREQ(s, L"lon");
  p = s.GetBufferSetLength(5);
  p[3] = L'x';
  p[4] = L'y';
  s.ReleaseBuffer(5);
  EXPECT_STREQ(s, L"lonxy");
  s.GetBuffer(8);
  s.ReleaseBuffer(2);
  EXPECT_STREQ(s, L"lo");

  EXPECT_EQ(s.GetAt(1), L'o');
  EXPECT_EQ(s[0], L'l');
  EXPECT_EQ(s.GetAt(2), L'\0');  // the terminator, as on the original
  s.SetAt(0, L'L');
  EXPECT_STREQ(s, L"Lo");
  EXPECT_THROW(s.GetAt(3), std::out_of_range);
  EXPECT_THROW(s.GetAt(-1), std::out_of_range);
  EXPECT_THROW(s.SetAt(2, L'x'), std::out_of_range);
  EXPECT_STREQ(s, L"Lo");
  EXPECT_FALSE(s.IsEmpty());
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  const wchar_t* raw = s;
  EXPECT_STREQ(raw, L"");
}

}  // namespace

namespace {

TEST(CStringResources, LoadFormatAndFormatMessageFromTheChain) {
  CString s(L"unchanged");
  EXPECT_FALSE(s.LoadString(999));
  EXPECT_STREQ(s, L"unchanged");
  ASSERT_TRUE(s.LoadString(502));
  EXPECT_STREQ(s, L"caf\u00e9");
  CStringA a;
  ASSERT_TRUE(a.LoadString(502));
  EXPECT_STREQ(a, "caf\xC3\xA9");
  EXPECT_TRUE(s.LoadString(vlx::ui::ProgramModule(), 500));

  s.Format(501u, 3);
  EXPECT_STREQ(s, L"3 items");
  s.FormatMessage(500u, 12);
  EXPECT_STREQ(s, L"Closing in 12 seconds");
  s.FormatMessage(500u);
  EXPECT_STREQ(s, L"Closing in (?) seconds");
  s.Format(999u, 1);
  EXPECT_STREQ(s, L"");

  // A string id in place of text (MAKEINTRESOURCE) loads the string.
  EXPECT_STREQ(CString(reinterpret_cast<const wchar_t*>(uintptr_t{502})), L"caf\u00e9");
  EXPECT_STREQ(CStringA(reinterpret_cast<const char*>(uintptr_t{502})), "caf\xC3\xA9");
  EXPECT_STREQ(CString(reinterpret_cast<const wchar_t*>(uintptr_t{999})), L"");
  s = reinterpret_cast<const char*>(uintptr_t{501});
  EXPECT_STREQ(s, L"%d items");
}

}  // namespace
