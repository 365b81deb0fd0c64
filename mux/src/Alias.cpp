// Alias records of QuickTime data references, made by the QuickTime library,
// which is loaded once, at run time.
#include "mux/Alias.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "win/format.h"
#include "win/types.h"
#include "win/libloader.h"

namespace vlx::mp4 {

namespace {

// The QuickTime library's entry points (Mac toolbox types: OSErr is a
// 16-bit result, a Handle a pointer to the data pointer).
using Handle = char**;
using InitializeQTMLFn = int16_t (*)(long flags);
using NewAliasMinimalFromFullPathFn = int16_t (*)(short fullPathLength, const void* fullPath, const unsigned char* zoneName,
                                                  const unsigned char* serverName, Handle* alias);
using DisposeHandleFn = void (*)(Handle handle);

struct QuickTimeLibrary {
  std::mutex lock;
  HMODULE module = nullptr;
  NewAliasMinimalFromFullPathFn newAlias = nullptr;
  DisposeHandleFn dispose = nullptr;
  bool disposeLooked = false;
};

QuickTimeLibrary& Library() {
  static QuickTimeLibrary library;
  return library;
}

std::string WinError(const char* format) {
  const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
  return vlx::Format(255, format, static_cast<unsigned>(hr));
}

// Loads the library once for the process and keeps it loaded.
void LoadQuickTime(QuickTimeLibrary& lib) {
  if (lib.newAlias != nullptr) return;
  if (lib.module == nullptr) {
    HMODULE module = LoadLibraryA("qtmlClient.dll");
    if (module == nullptr) throw std::runtime_error(WinError("Failed loading qtmlClient.dll: Error 0x%0x"));
    auto init = reinterpret_cast<InitializeQTMLFn>(GetProcAddress(module, "InitializeQTML"));
    if (init == nullptr) throw std::runtime_error(WinError("Unable to get function InitializeQTML! Error 0x%0x"));
    const int16_t err = init(0);
    if (err != 0) throw std::runtime_error(vlx::Format(255, "Unable to initialize QTML. Error %d", static_cast<int>(err)));
    lib.module = module;
  }
  auto newAlias = reinterpret_cast<NewAliasMinimalFromFullPathFn>(GetProcAddress(lib.module, "NewAliasMinimalFromFullPath"));
  if (newAlias == nullptr) throw std::runtime_error(WinError("Unable to get function NewAliasMinimalFromFullPath! Error 0x%0x"));
  lib.newAlias = newAlias;
}

int CountSeparators(std::wstring_view path) { return static_cast<int>(std::count(path.begin(), path.end(), L'\\')); }

}  // namespace

AliasLevels RelativeAliasLevels(const std::wstring& mediaPathIn, const std::wstring& moviePathIn) {
  std::wstring mediaPath = mediaPathIn;
  std::wstring moviePath = moviePathIn;
  std::replace(mediaPath.begin(), mediaPath.end(), L'/', L'\\');
  std::replace(moviePath.begin(), moviePath.end(), L'/', L'\\');
  size_t common = 0;
  while (common < mediaPath.size() && common < moviePath.size() && mediaPath[common] == moviePath[common]) ++common;
  std::wstring_view prefix(mediaPath.data(), common);
  const size_t cut = prefix.rfind(L'\\');
  prefix = cut == std::wstring_view::npos ? std::wstring_view() : prefix.substr(0, cut + 1);
  AliasLevels levels;
  levels.from = std::max(1, CountSeparators(moviePath) - CountSeparators(prefix));
  levels.to = std::max(1, CountSeparators(mediaPath) - CountSeparators(prefix));
  return levels;
}

void AdjustAliasRecord(std::vector<uint8_t>& record, const AliasLevels& levels) {
  // A run of more than three 0xFF bytes between zero bytes: the unknown levels.
  for (size_t i = 1; i + 1 < record.size(); ++i) {
    if (record[i] != 0xFF || record[i - 1] != 0x00) continue;
    size_t end = i;
    while (end < record.size() && record[end] == 0xFF) ++end;
    // Runs up to byte 80 lie in the names and dates; the levels come later.
    if (end - i > 3 && end < record.size() && record[end] == 0x00 && i > 80) {
      record[i] = 0;
      record[i + 1] = static_cast<uint8_t>(levels.from);
      record[i + 2] = 0;
      record[i + 3] = static_cast<uint8_t>(levels.to);
      break;
    }
    i = end;
  }
  // Extra information: u16 tag, u16 length, data padded to an even length.
  for (size_t p = 150; p + 4 <= record.size();) {
    const unsigned tag = (record[p] << 8) | record[p + 1];
    const size_t length = static_cast<size_t>((record[p + 2] << 8) | record[p + 3]);
    if (tag == 0xFFFF) break;
    if (tag == 14 || tag == 16 || tag == 18 || tag == 19) record[p + 1] = static_cast<uint8_t>(tag + 64);
    p += 4 + length + (length & 1);
  }
}

std::unique_ptr<Alis> MakeAlias(const std::wstring& mediaPath, const std::wstring& moviePath) {
  if (mediaPath.empty()) return std::make_unique<Alis>();
  try {
    QuickTimeLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.lock);
    LoadQuickTime(lib);
    const std::string path = Utf8(mediaPath);
    if (path.size() + 1 > 260) throw std::runtime_error("NewAliasMinimalFromFullPath failed for " + path + " (path too long)");
    const unsigned char empty[1] = {0};
    Handle handle = nullptr;
    const int16_t err = lib.newAlias(static_cast<short>(path.size() + 1), path.c_str(), empty, empty, &handle);
    if (err != 0 || handle == nullptr || *handle == nullptr) {
      throw std::runtime_error(vlx::Format(511, "NewAliasMinimalFromFullPath failed for %s (error: %d)", path, static_cast<int>(err)));
    }
    // The record states its own size (u16 at byte 4).
    const auto* data = reinterpret_cast<const uint8_t*>(*handle);
    const size_t size = static_cast<size_t>((data[4] << 8) | data[5]);
    std::vector<uint8_t> record(data, data + size);
    if (!lib.disposeLooked) {
      lib.dispose = reinterpret_cast<DisposeHandleFn>(GetProcAddress(lib.module, "DisposeHandle"));
      lib.disposeLooked = true;
      if (lib.dispose == nullptr) DebugText(L"Unable to get function DisposeHandle! Error 0x" + vlx::Format(31, L"%0x", static_cast<unsigned>(HRESULT_FROM_WIN32(GetLastError()))));
    }
    if (lib.dispose != nullptr) lib.dispose(handle);
    AdjustAliasRecord(record, RelativeAliasLevels(mediaPath, moviePath));
    return std::make_unique<Alis>(std::move(record));
  } catch (const std::runtime_error&) {
    DebugText(vlx::Format(511, L"Alias creation failed %s", mediaPath));
    throw;
  }
}

}  // namespace vlx::mp4
