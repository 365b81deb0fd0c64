// Settings a test writes into its registry: one value each, with the key and
// its parents made when missing.
#include "vlxtest/registry.h"

namespace vlxtest {

namespace {

LONG SetValue(HKEY root, const std::wstring& subKey, const wchar_t* name, DWORD type, const BYTE* data,
              DWORD size) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(key, name, 0, type, data, size);
  RegCloseKey(key);
  return rc;
}

}  // namespace

LONG SetRegDword(HKEY root, const std::wstring& subKey, const wchar_t* name, DWORD value) {
  return SetValue(root, subKey, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetRegText(HKEY root, const std::wstring& subKey, const wchar_t* name, const std::wstring& text) {
  // The stored text keeps its terminating null, as Win32 callers write it.
  return SetValue(root, subKey, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace vlxtest
