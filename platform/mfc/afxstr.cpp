// CString and CStringA: conversions, case, trimming and FormatMessage inserts.
#include "afx/afxstr.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <stdexcept>

#include "win/resource.h"
#include "win/text.h"

namespace vlx::afx {

namespace {

// Case mapping of all of Unicode: the "C" locale maps ASCII only.
locale_t UnicodeLocale() {
  // Built once for the whole program and kept; it is null where the system lacks that locale, and
  // each caller then falls back to the current C locale's functions.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

template <typename Char>
std::basic_string<Char> Placeholder() {
  // The text "(?)", which stands in for an insert whose number exceeds the arguments given.
  return {'(', '?', ')'};
}

template <typename Char>
std::basic_string<Char> Inserts(const Char* format, const fmt::Arg* args, size_t count) {
  std::basic_string<Char> out;
  if (!format) return out;
  const Char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    ++p;
    // A % at the very end of the format is dropped and ends the text.
    if (*p == 0) break;
    if (*p == '0') break;  // %0 ends the message without a line break
    if (*p >= '1' && *p <= '9') {
      // One or two digits make the insert number, so %1 to %99; a third digit is copied as text,
      // so "%123" gives insert 12 followed by "3".
      size_t n = static_cast<size_t>(*p++ - '0');
      if (*p >= '0' && *p <= '9') n = n * 10 + static_cast<size_t>(*p++ - '0');
      std::basic_string<Char> form{'%'};
      // With "%1!d!" the first argument is read through %d, and the scan resumes after the second
      // '!'.
      if (*p == '!') {
        const Char* end = p + 1;
        while (*end && *end != '!') ++end;
        if (*end == '!') {
          form.append(p + 1, end);
          p = end + 1;
        } else {
          form += 's';  // no closing mark: the insert as text, the rest as it stands
        }
      } else {
        form += 's';
      }
      // The insert's own form reads this argument and, for '*' widths, the
      // ones after it; it never sees the formatted text again.
      if (n > count) out += Placeholder<Char>();
      else out += FormatText(kNoFormatLimit, form.c_str(), args + (n - 1), count - (n - 1));
      continue;
    }
    if (*p == 'n') out += Char('\r'), out += Char('\n');
    else if (*p == 'r') out += Char('\r');
    else out += *p;  // %%, %., %!, "% " and any other character: the character itself
    ++p;
  }
  return out;
}

}  // namespace

// Narrow text is read and written as UTF-8.
std::wstring Widen(std::string_view s) { return text::FromUtf8(s); }
std::string Narrow(std::wstring_view s) { return text::ToUtf8(s); }

wchar_t ToUpper(wchar_t c) {
  locale_t loc = UnicodeLocale();
  return static_cast<wchar_t>(loc ? towupper_l(static_cast<wint_t>(c), loc) : std::towupper(static_cast<wint_t>(c)));
}
wchar_t ToLower(wchar_t c) {
  locale_t loc = UnicodeLocale();
  return static_cast<wchar_t>(loc ? towlower_l(static_cast<wint_t>(c), loc) : std::towlower(static_cast<wint_t>(c)));
}
// The narrow forms change ASCII letters only; bytes of UTF-8 sequences pass unchanged.
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsSpace(wchar_t c) {
  locale_t loc = UnicodeLocale();
  return loc ? iswspace_l(static_cast<wint_t>(c), loc) != 0 : std::iswspace(static_cast<wint_t>(c)) != 0;
}
// Space, tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::wstring FormatInserts(const wchar_t* format, const fmt::Arg* args, size_t count) {
  return Inserts(format, args, count);
}
std::string FormatInserts(const char* format, const fmt::Arg* args, size_t count) {
  return Inserts(format, args, count);
}

bool LoadStringResource(HINSTANCE module, UINT id, std::wstring* out) {
  // Length 0: a read-only pointer to the text in place of a copy.
  const wchar_t* text = nullptr;
  const int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  // n is the text's length; the resource text need not end in a terminator, so it is copied by
  // that length.
  if (n <= 0 || !text) return false;
  out->assign(text, static_cast<size_t>(n));
  return true;
}

// The message gives both the index and the length it fell outside of.
void ThrowBadIndex(int index, size_t length) {
  throw std::out_of_range("CString: index " + std::to_string(index) + " outside a text of " + std::to_string(length) +
                          " characters");
}

}  // namespace vlx::afx

template <typename CharT>
int CStringT<CharT>::CompareNoCase(PCXSTR other) const {
  // A null other compares as the empty string.
  View b = other ? View(other) : View();
  size_t n = std::min(s_.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as lower case, so '_' sorts after letters as on the original.
    auto x = vlx::afx::ToLower(s_[i]), y = vlx::afx::ToLower(b[i]);
    using U = std::make_unsigned_t<CharT>;
    // Compared unsigned, so characters above 127 sort after ASCII ones; when one text is a prefix
    // of the other, the shorter sorts first.
    if (x != y) return static_cast<U>(x) < static_cast<U>(y) ? -1 : 1;
  }
  return s_.size() == b.size() ? 0 : (s_.size() < b.size() ? -1 : 1);
}

template <typename CharT>
int CStringT<CharT>::Replace(PCXSTR oldText, PCXSTR newText) {
  // An empty or null search text replaces nothing and returns 0; a null newText deletes each
  // match.
  if (!oldText || !*oldText) return 0;
  View from(oldText);
  View to = newText ? View(newText) : View();
  String out;
  int n = 0;
  size_t pos = 0;
  for (;;) {
    // Matches are found left to right without overlap: in "aaa", replacing "aa" with "b" gives
    // "ba" and returns 1.
    size_t hit = s_.find(from, pos);
    if (hit == String::npos) break;
    out.append(s_, pos, hit - pos);
    out += to;
    pos = hit + from.size();
    ++n;
  }
  if (n) {
    out.append(s_, pos);
    s_ = std::move(out);
  }
  return n;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::MakeUpper() {
  for (auto& c : s_) c = vlx::afx::ToUpper(c);
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::MakeLower() {
  for (auto& c : s_) c = vlx::afx::ToLower(c);
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && vlx::afx::IsSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && vlx::afx::IsSpace(s_[n - 1])) --n;
  s_.resize(n);
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimLeft(View set) {
  size_t i = s_.find_first_not_of(set);
  // A text made only of characters in set is emptied.
  s_.erase(0, i == String::npos ? s_.size() : i);
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimRight(View set) {
  size_t i = s_.find_last_not_of(set);
  s_.resize(i == String::npos ? 0 : i + 1);
  return *this;
}

template <typename CharT>
BOOL CStringT<CharT>::LoadString(HINSTANCE module, UINT id) {
  std::wstring text;
  if (!vlx::afx::LoadStringResource(module, id, &text)) return FALSE;
  // The narrow string gets the text converted to UTF-8 by Narrow.
  if constexpr (std::is_same_v<CharT, wchar_t>) s_ = std::move(text);
  else s_ = vlx::afx::Narrow(text);
  return TRUE;
}

// The members defined here exist only for wchar_t and char.
template class CStringT<wchar_t>;
template class CStringT<char>;
