// Text conversions between the in-memory wide text (wchar_t), UTF-8 (files,
// paths, syslog) and UTF-16 (fixed byte layouts).
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace vlx::text {

std::string ToUtf8(std::wstring_view w);
std::wstring FromUtf8(std::string_view s);
std::u16string ToUtf16(std::wstring_view w);
std::wstring FromUtf16(std::u16string_view s);

// Length of a char16_t text terminated within max characters, or max when no
// terminator lies within the field (callers treat that as malformed).
size_t BoundedLength(const char16_t* s, size_t max);

// The text on one line of a log or a listing: backslash, line breaks, tabs
// and other control characters as escapes (\\ \n \r \t \xHH); with
// quoteMark also '"' as \".
std::string EscapeControls(std::string_view s, bool quoteMark = false);

}  // namespace vlx::text

// String comparison as the original's lstrcmp family (vlx_platform). The
// original sorts by the user's locale in "word" order; this is a fixed
// approximation of it (see platform/README.md): punctuation and symbols
// before digits before letters; letters compare ignoring case first, and on a
// tie the first difference of case decides, lower case first ("a" < "B" <
// "b"); hyphens and apostrophes count only when all else is equal. Results
// are -1, 0 or 1. Null is an empty text. The A forms take UTF-8.
int lstrcmpW(const wchar_t* a, const wchar_t* b);
int lstrcmpiW(const wchar_t* a, const wchar_t* b);
int lstrlenW(const wchar_t* s);
int lstrcmpA(const char* a, const char* b);
int lstrcmpiA(const char* a, const char* b);
int lstrlenA(const char* s);
inline int lstrcmp(const wchar_t* a, const wchar_t* b) { return lstrcmpW(a, b); }
inline int lstrcmpi(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b); }
inline int lstrlen(const wchar_t* s) { return lstrlenW(s); }
