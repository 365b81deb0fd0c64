#include "LibraryLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "win/registry.h"
#include "win/text.h"

namespace tarvex {

namespace {

std::wstring RegisteredPath(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Libraries", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  buffer.back() = L'\0';
  return buffer.data();
}

std::string BesideProgram(const std::wstring& name) {
  std::string stem = vlx::text::ToUtf8(name);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.resize(dot);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.rfind('/'));
  return dir + "/lib" + stem + ".so";
}

}  // namespace

void* LoadLibraryByName(const wchar_t* name) {
  if (name == nullptr || *name == L'\0' || std::wstring(name).find(L'/') != std::wstring::npos) return nullptr;
  const std::wstring registered = RegisteredPath(name);
  // Only absolute paths: a relative one would depend on the working folder.
  const std::string path = !registered.empty() ? vlx::text::ToUtf8(registered) : BesideProgram(name);
  if (path.empty() || path[0] != '/') return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibraryExport(void* library, const char* name) {
  return library == nullptr ? nullptr : dlsym(library, name);
}

}  // namespace tarvex
