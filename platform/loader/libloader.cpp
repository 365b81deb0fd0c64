// LoadLibrary / GetProcAddress / FreeLibrary over dlopen, from absolute paths
// or the program's own folder only, of files that pass the trusted-file checks.
#include "win/libloader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include "vlx/trustedfile.h"
#include "win/text.h"

namespace {

thread_local std::string t_lastError;

// Handles given out, with the count of loads not yet freed.
std::mutex g_mutex;
std::map<void*, long> g_loaded;

bool Fail(DWORD error, std::string why) {
  t_lastError = std::move(why);
  SetLastError(error);
  return false;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The files a bare name may stand for, in the order they are tried.
std::vector<std::string> Candidates(std::string name) {
  if (name.find('.') == std::string::npos) name += ".dll";
  std::vector<std::string> names{name};
  if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".dll") {
    const std::string stem = name.substr(0, name.size() - 4);
    names.push_back("lib" + stem + ".so");
    names.push_back(stem + ".so");
    if (Lower(stem) != stem) {
      names.push_back("lib" + Lower(stem) + ".so");
      names.push_back(Lower(stem) + ".so");
    }
  }
  return names;
}

// The checked file a name stands for: an absolute path as given, a bare name
// in the program's folder (the first candidate that exists). False when
// there is none that may be loaded (the error is set).
bool Open(const std::string& name, vlx::TrustedFile* file) {
  std::string why;
  if (name.front() == '/') {
    switch (vlx::OpenTrustedFile(name, file, &why)) {
      case ERROR_SUCCESS: return true;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND: return Fail(ERROR_MOD_NOT_FOUND, name + ": no such file");
      default: return Fail(ERROR_ACCESS_DENIED, "not loaded: " + why);
    }
  }
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos)
    return Fail(ERROR_INVALID_PARAMETER, name + ": a relative path is not searched (give an absolute path or a file name)");
  const std::string folder = vlx::ProgramFolder();
  if (folder.empty()) return Fail(ERROR_MOD_NOT_FOUND, "the program's folder is unknown");
  for (const std::string& candidate : Candidates(name)) {
    const DWORD error = vlx::OpenTrustedFile(folder + "/" + candidate, file, &why);
    if (error == ERROR_SUCCESS) return true;
    // A file that is there but may not be trusted is refused, not passed over.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return Fail(ERROR_ACCESS_DENIED, "not loaded: " + why);
  }
  return Fail(ERROR_MOD_NOT_FOUND, name + ": not in the program's folder " + folder);
}

HMODULE Load(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    Fail(ERROR_INVALID_PARAMETER, "no library name");
    return nullptr;
  }
  vlx::TrustedFile file;
  if (!Open(name, &file)) return nullptr;
  std::string why;
  void* handle = vlx::LoadTrustedLibrary(std::move(file), RTLD_NOW | RTLD_LOCAL, &why);
  if (!handle) {
    Fail(ERROR_BAD_FORMAT, why);
    return nullptr;
  }
  std::lock_guard lock(g_mutex);
  ++g_loaded[handle];
  t_lastError.clear();
  return handle;
}

}  // namespace

namespace vlx {

std::string ProgramFolder() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  const size_t slash = buffer.rfind('/');
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash == 0 ? 1 : slash);
}

std::string LastLoaderError() { return t_lastError; }

}  // namespace vlx

HMODULE LoadLibraryA(const char* fileName) { return Load(fileName ? fileName : ""); }

HMODULE LoadLibraryW(const wchar_t* fileName) { return Load(fileName ? vlx::text::ToUtf8(fileName) : ""); }

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  {
    std::lock_guard lock(g_mutex);
    if (!module || !g_loaded.count(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Ordinals (values below 0x10000 in place of a name) are not supported.
  if (!procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(module, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  {
    std::lock_guard lock(g_mutex);
    auto it = g_loaded.find(module);
    if (!module || it == g_loaded.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) g_loaded.erase(it);
  }
  vlx::UnloadTrustedLibrary(module);
  return TRUE;
}
