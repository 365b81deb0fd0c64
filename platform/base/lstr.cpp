// The lstrcmp family: a fixed approximation of the original's word order.
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>

#include "win/text.h"

namespace {

// Classes in sort order: punctuation and symbols, digits, letters.
int Class(wchar_t c) {
  if (std::iswdigit(static_cast<wint_t>(c))) return 1;
  if (std::iswalpha(static_cast<wint_t>(c))) return 2;
  return 0;
}

bool Ignored(wchar_t c) { return c == L'-' || c == L'\''; }

int Sign(long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Compares ignoring case (and, when skipHyphens, hyphens and apostrophes).
int Primary(const std::wstring& a, const std::wstring& b, bool skipHyphens) {
  size_t i = 0, j = 0;
  for (;;) {
    if (skipHyphens) {
      while (i < a.size() && Ignored(a[i])) ++i;
      while (j < b.size() && Ignored(b[j])) ++j;
    }
    const bool endA = i == a.size(), endB = j == b.size();
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);  // a shorter text first
    const wchar_t x = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(a[i])));
    const wchar_t y = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(b[j])));
    if (x != y) {
      const int cx = Class(x), cy = Class(y);
      return cx != cy ? Sign(cx - cy) : Sign(static_cast<long>(x) - static_cast<long>(y));
    }
    ++i;
    ++j;
  }
}

int Compare(const wchar_t* pa, const wchar_t* pb, bool ignoreCase) {
  const std::wstring a = pa ? pa : L"", b = pb ? pb : L"";
  if (int r = Primary(a, b, true)) return r;
  if (!ignoreCase) {
    // Equal but for case (and hyphens): the first difference of case
    // decides, lower case first.
    size_t i = 0, j = 0;
    for (;;) {
      while (i < a.size() && Ignored(a[i])) ++i;
      while (j < b.size() && Ignored(b[j])) ++j;
      if (i == a.size() || j == b.size()) break;
      const bool la = std::iswlower(static_cast<wint_t>(a[i])), lb = std::iswlower(static_cast<wint_t>(b[j]));
      if (a[i] != b[j] && la != lb) return la ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // Equal but for hyphens and apostrophes: fewer of them first.
  auto count = [](const std::wstring& s) { return std::count_if(s.begin(), s.end(), Ignored); };
  if (const auto ca = count(a), cb = count(b); ca != cb) return ca < cb ? -1 : 1;
  return Primary(a, b, false);
}

}  // namespace

int lstrcmpW(const wchar_t* a, const wchar_t* b) { return Compare(a, b, false); }
int lstrcmpiW(const wchar_t* a, const wchar_t* b) { return Compare(a, b, true); }
int lstrlenW(const wchar_t* s) { return s ? static_cast<int>(std::wcslen(s)) : 0; }

int lstrcmpA(const char* a, const char* b) {
  return Compare(vlx::text::FromUtf8(a ? a : "").c_str(), vlx::text::FromUtf8(b ? b : "").c_str(), false);
}
int lstrcmpiA(const char* a, const char* b) {
  return Compare(vlx::text::FromUtf8(a ? a : "").c_str(), vlx::text::FromUtf8(b ? b : "").c_str(), true);
}
int lstrlenA(const char* s) { return s ? static_cast<int>(std::char_traits<char>::length(s)) : 0; }
