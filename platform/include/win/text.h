// Text conversions between the in-memory wide text (wchar_t), UTF-8 (files,
// paths, syslog) and UTF-16 (fixed byte layouts).
#pragma once

#include <string>
#include <string_view>

namespace vlx::text {

std::string ToUtf8(std::wstring_view w);
std::wstring FromUtf8(std::string_view s);
std::u16string ToUtf16(std::wstring_view w);
std::wstring FromUtf16(std::u16string_view s);

// Length of a char16_t text terminated within max characters, or max when no
// terminator lies within the field (callers treat that as malformed).
size_t BoundedLength(const char16_t* s, size_t max);

}  // namespace vlx::text
