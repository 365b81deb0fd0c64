// The COM error type: an HRESULT with its message text, raised by
// _com_raise_error and caught by the second handler of every method.
#pragma once

#include <string>

#include "win/types.h"

class _com_error {
 public:
  explicit _com_error(HRESULT hr, std::wstring description = {});
  HRESULT Error() const noexcept { return hr_; }
  // The system's message text for the code, or the description when one was given.
  const wchar_t* ErrorMessage() const noexcept { return message_.c_str(); }
  const wchar_t* Description() const noexcept { return description_.c_str(); }

 private:
  HRESULT hr_;
  std::wstring description_;
  std::wstring message_;
};

// Throws _com_error(hr).
[[noreturn]] void _com_raise_error(HRESULT hr, void* errorInfo = nullptr);
// Throws _com_error(hr) with a description as its message text.
[[noreturn]] void VlxRaiseComError(HRESULT hr, const std::wstring& description);

namespace vlx {
// Message text of an HRESULT ("Unspecified error", "The parameter is incorrect." ...),
// or "Unknown error 0x%08X" for codes without one.
std::wstring HResultMessage(HRESULT hr);
// "0x80040154 (Class not registered)": a code as a person reads it, in UTF-8.
std::string HResultText(HRESULT hr);
// What a person can do about a code, where that is known ("free space on the
// disk, or write to another one"); nullptr otherwise.
const char* HResultFix(HRESULT hr);
// HResultText and the fix where one is known: what a program prints for a
// code it reports to a person.
std::string HResultExplained(HRESULT hr);
}  // namespace vlx
