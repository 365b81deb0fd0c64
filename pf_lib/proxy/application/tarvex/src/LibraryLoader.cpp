// Outside libraries by the host's name: the registered absolute path first,
// else the name in the program's folder.
#include "LibraryLoader.h"

#include <string>
#include <vector>

#include "win/libloader.h"
#include "win/registry.h"

namespace tarvex {

namespace {

std::wstring RegisteredPath(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return buffer.data();
}

}  // namespace

void* LoadLibraryByName(const wchar_t* name) {
  if (name == nullptr || *name == L'\0' || std::wstring(name).find(L'/') != std::wstring::npos) return nullptr;
  // Only an absolute registered path: a relative one would depend on the working folder.
  const std::wstring registered = RegisteredPath(name);
  if (!registered.empty() && registered[0] == L'/') return LoadLibraryW(registered.c_str());
  return LoadLibraryW(name);  // the program's own folder
}

void* LibraryExport(void* library, const char* name) {
  return library == nullptr ? nullptr
                            : reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace tarvex
