// Text reaches the keypad's edit typed or pasted, so it can be anything. The
// first line gives the mode ('T' timecode, else a number) and the initial
// text the separator comes from; the rest is the edit's text after a change.
// What the keypad makes of it keeps only what it allows, keeps the selection
// inside the text, and passes the same rule again unchanged (no sign left to
// change the mode).
#include <cstdlib>
#include <string>

#include "lumetra/TouchInput.h"
#include "win/text.h"

namespace {

bool Allowed(wchar_t c, bool timecode, wchar_t separator) {
  if (c >= L'0' && c <= L'9') return true;
  if (timecode) return c == L':' || c == separator;
  return c == L'#' || c == L'+' || c == L'-' || c == L'=' || c == L'.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring input = vlx::text::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  const size_t line = input.find(L'\n');
  const std::wstring first = input.substr(0, line);
  const std::wstring text = line == std::wstring::npos ? std::wstring() : input.substr(line + 1);
  const bool timecode = !first.empty() && first[0] == L'T';
  const wchar_t separator = lumetra::KeypadSeparator(first.empty() ? first : first.substr(1));
  const int length = static_cast<int>(text.size());

  const lumetra::KeypadUpdate once = lumetra::KeypadApply(text, length / 2, length, timecode, separator);
  const int n = static_cast<int>(once.text.size());
  if (once.selStart < 0 || once.selStart > once.selEnd || once.selEnd > n) std::abort();
  for (wchar_t c : once.text)
    if (!Allowed(c, timecode, separator)) std::abort();

  const lumetra::KeypadUpdate twice = lumetra::KeypadApply(once.text, once.selStart, once.selEnd, timecode, separator);
  if (twice.text != once.text || twice.mode != 0) std::abort();
  if (twice.selStart != once.selStart || twice.selEnd != once.selEnd) std::abort();
  return 0;
}
