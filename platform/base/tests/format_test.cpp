// The printf-style formatter of the Win32 text functions: each conversion,
// width and size prefix as the Windows runtime prints it, wide and narrow.
#include "win/format.h"

#include <gtest/gtest.h>

#include <string>

#include "win/types.h"

using vlx::Format;

namespace {

struct WideCase {
  const char* name;
  std::wstring got;
  std::wstring want;
};

TEST(VlxFormat, WideConversionTable) {
  const wchar_t wideText[] = L"wide";
  const char narrowText[] = "narrow";
  const std::string utf8 = "gr\xC3\xBC\xC3\x9F";  // "grüß"
  const std::wstring wstr = L"wstr";
  const char16_t* utf16 = u"utf16-\u00e9";
  const wchar_t* nullWide = nullptr;
  const char* nullNarrow = nullptr;
  int n = 42;
  const WideCase cases[] = {
      {"plain", Format(511, L"no directives"), L"no directives"},
      {"percent", Format(511, L"100%% done"), L"100% done"},
      {"int", Format(511, L"%d %i", -5, 7), L"-5 7"},
      {"width", Format(511, L"[%5d][%-5d][%05d]", 42, 42, 42), L"[   42][42   ][00042]"},
      {"plus space", Format(511, L"[%+d][% d]", 3, 3), L"[+3][ 3]"},
      {"unsigned", Format(511, L"%u", 4000000000u), L"4000000000"},
      {"hex", Format(511, L"%x %X %#x %08X", 255, 255, 255, 0xBEEF), L"ff FF 0xff 0000BEEF"},
      {"hresult hex", Format(511, L"0x%08x", E_FAIL), L"0x80004005"},
      {"negative 32-bit hex", Format(511, L"%x", -1), L"ffffffff"},
      {"negative long hex", Format(511, L"%lx", -2L), L"fffffffe"},
      {"I64 hex", Format(511, L"%I64x", static_cast<LONGLONG>(-1)), L"ffffffffffffffff"},
      {"ll of big", Format(511, L"%lld %llu", -9000000000LL, 18000000000ULL), L"-9000000000 18000000000"},
      {"I64d", Format(511, L"%I64d", static_cast<LONGLONG>(1) << 40), L"1099511627776"},
      {"h truncates", Format(511, L"%hu %hd", 70000, 65535), L"4464 -1"},
      {"octal", Format(511, L"%o", 8), L"10"},
      {"char", Format(511, L"[%c][%c][%3c]", L'x', 'y', L'z'), L"[x][y][  z]"},
      {"char from int", Format(511, L"%c", 0x263A), L"\u263A"},
      {"float", Format(511, L"%.2f %e %g", 3.14159, 1.5, 0.25), L"3.14 1.500000e+00 0.25"},
      {"float width", Format(511, L"[%8.3f][%-8.1f]", 2.5, 2.5), L"[   2.500][2.5     ]"},
      {"float from int", Format(511, L"%.1f", 3), L"3.0"},
      {"wide %s", Format(511, L"%s", wideText), L"wide"},
      {"narrow %s", Format(511, L"%s", narrowText), L"narrow"},
      {"narrow %S", Format(511, L"%S", narrowText), L"narrow"},
      {"utf-8 %s", Format(511, L"%s", utf8), L"gr\u00fc\u00df"},
      {"wstring %s", Format(511, L"%s", wstr), L"wstr"},
      {"utf-16 %s", Format(511, L"%s", utf16), L"utf16-\u00e9"},
      {"hs ls ws", Format(511, L"%hs %ls %ws", "a", L"b", L"c"), L"a b c"},
      {"string width", Format(511, L"[%6s][%-6s]", L"ab", L"ab"), L"[    ab][ab    ]"},
      {"string precision", Format(511, L"[%.3s][%.2S]", L"abcdef", "xyz"), L"[abc][xy]"},
      {"star width", Format(511, L"[%*d][%-*d][%*d]", 4, 1, 3, 2, -3, 5), L"[   1][2  ][5  ]"},
      {"star precision", Format(511, L"[%.*s][%.*f]", 2, L"abcd", 1, 2.25), L"[ab][2.2]"},
      {"null wide", Format(511, L"%s", nullWide), L"(null)"},
      {"null narrow", Format(511, L"%S", nullNarrow), L"(null)"},
      {"nullptr", Format(511, L"%s", nullptr), L"(null)"},
      {"missing", Format(511, L"a=%d b=%s", 1), L"a=1 b=(?)"},
      {"int for %s", Format(511, L"%s", 5), L"(?)"},
      {"text for %d", Format(511, L"%d", L"five"), L"(?)"},
      {"float for %x", Format(511, L"%x", 1.0), L"(?)"},
      {"text for %c", Format(511, L"%c", "c"), L"(?)"},
      {"pointer", Format(511, L"%p", reinterpret_cast<void*>(0xABCD)), L"000000000000ABCD"},
      {"pointer as %x", Format(511, L"%x", reinterpret_cast<void*>(0x1234)), L"1234"},
      {"bool", Format(511, L"%d", true), L"1"},
      {"%n not written", Format(511, L"x%ny", &n), L"x%ny"},
      {"unknown kept", Format(511, L"%y%", 1), L"%y%"},
      {"text with percent arg", Format(511, L"[%s]", L"50% %s %d %n"), L"[50% %s %d %n]"},
      {"chars limit", Format(5, L"%s-%d", L"abcdef", 1), L"abcde"},
      {"zero limit", Format(0, L"abc"), L""},
      {"null format", Format<wchar_t>(10, nullptr), L""},
      {"huge width bounded", Format(8, L"%999999999d", 1), L"        "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

struct NarrowCase {
  const char* name;
  std::string got;
  std::string want;
};

TEST(VlxFormat, NarrowConversionTable) {
  const std::wstring wide = L"gr\u00fc\u00df";
  const NarrowCase cases[] = {
      {"narrow %s", Format(511, "[%s]", "abc"), "[abc]"},
      {"wide %S to utf-8", Format(511, "%S", wide), "gr\xC3\xBC\xC3\x9F"},
      {"wide %s to utf-8", Format(511, "%s", L"w"), "w"},
      {"int", Format(511, "%d-%04x", -3, 0xAB), "-3-00ab"},
      {"char", Format(511, "%c%c", 'a', L'\u00e9'), "a\xC3\xA9"},
      {"width counts characters", Format(511, "[%5S]", L"\u00e9"), "[    \xC3\xA9]"},
      {"missing", Format(511, "%s"), "(?)"},
      // The limit never splits a UTF-8 sequence: "aé" cut at 2 bytes is "a".
      {"cut utf-8", Format(2, "a\xC3\xA9"), "a"},
      {"precision utf-8", Format(511, "%.2S", L"\u00e9\u00e9"), "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(VlxFormat, FixedArraysAreNeverReadPastTheirEnd) {
  // A field without terminator: only its own characters are printed.
  char field[4] = {'a', 'b', 'c', 'd'};
  wchar_t wfield[3] = {L'x', L'y', L'z'};
  char16_t ufield[2] = {u'u', u'v'};
  EXPECT_EQ(Format(511, L"%s|%s|%s|", field, wfield, ufield), L"abcd|xyz|uv|");
  char shorter[8] = "ab";
  EXPECT_EQ(Format(511, L"%s|", shorter), L"ab|");
}

TEST(VlxFormat, StringWrappersPrintTheirText) {
  struct Wrapper {
    const wchar_t* text;
    operator const wchar_t*() const { return text; }
  };
  struct NarrowWrapper {
    operator const char*() const { return "n"; }
  };
  EXPECT_EQ(Format(511, L"[%s][%s][%s]", Wrapper{L"bstr"}, Wrapper{nullptr}, NarrowWrapper{}), L"[bstr][(null)][n]");
}

TEST(VlxFormat, CutAtMaxCharsKeepsThePrefix) {
  std::wstring big(600, L'x');
  std::wstring out = Format(511, L"%s", big);
  EXPECT_EQ(out.size(), 511u);
  EXPECT_EQ(out, big.substr(0, 511));
  out = Format(511, L"%s%s", big, L"tail");
  EXPECT_EQ(out.size(), 511u);
  // Padding is cut the same way.
  EXPECT_EQ(Format(3, L"%10d", 5), L"   ");
}

TEST(VlxFormat, ResultIsNeverReadAsAFormatAgain) {
  // A text holding directives passes through untouched, also when it is
  // formatted again as an argument.
  std::wstring once = Format(511, L"%s", L"%s%d%n%%");
  EXPECT_EQ(once, L"%s%d%n%%");
  EXPECT_EQ(Format(511, L"%s", once), L"%s%d%n%%");
}

TEST(VlxFormat, Utf8CutPoint) {
  const std::string s = "a\xE2\x82\xAC" "b";  // a € b
  EXPECT_EQ(vlx::Utf8CutPoint(s, 10), s.size());
  EXPECT_EQ(vlx::Utf8CutPoint(s, 1), 1u);
  EXPECT_EQ(vlx::Utf8CutPoint(s, 2), 1u);
  EXPECT_EQ(vlx::Utf8CutPoint(s, 3), 1u);
  EXPECT_EQ(vlx::Utf8CutPoint(s, 4), 4u);
  // Not UTF-8: cut at the byte limit.
  EXPECT_EQ(vlx::Utf8CutPoint("\x80\x80\x80\x80\x80", 4), 4u);
}

}  // namespace
