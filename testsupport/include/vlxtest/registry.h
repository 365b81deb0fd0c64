// Test support: settings a test writes into its machine registry before the
// code under test reads them. Tests of the registry itself call it directly.
#pragma once

#include <string>

#include "win/registry.h"

namespace vlxtest {

// Each writes one value under root\subKey, creating the key and its parents
// when missing; a null name writes the key's default value. They return the
// registry's code, ERROR_SUCCESS once the value is written.
LONG SetRegDword(HKEY root, const std::wstring& subKey, const wchar_t* name, DWORD value);
LONG SetRegText(HKEY root, const std::wstring& subKey, const wchar_t* name, const std::wstring& text);

}  // namespace vlxtest
