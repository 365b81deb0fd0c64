// Alias records as the QuickTime library makes them for a full path: a
// version-2 Macintosh alias record of a file, with the volume and file names,
// unknown relative levels (0xFFFF, 0xFFFF) and the extra-information entries
// parent folder name (0), HFS path (2), Unicode file name (14) and POSIX path
// (18), ended by tag 0xFFFF. Handles are pointers to a data pointer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Handle = char**;

bool g_initialized = false;

void PutU16(std::vector<uint8_t>& r, size_t at, unsigned v) {
  r[at] = static_cast<uint8_t>(v >> 8);
  r[at + 1] = static_cast<uint8_t>(v);
}

void PutPascal(std::vector<uint8_t>& r, size_t at, const std::string& s, size_t field) {
  const size_t n = std::min(s.size(), field - 1);
  r[at] = static_cast<uint8_t>(n);
  std::memcpy(r.data() + at + 1, s.data(), n);
}

void AddExtra(std::vector<uint8_t>& r, unsigned tag, const std::vector<uint8_t>& data) {
  r.push_back(static_cast<uint8_t>(tag >> 8));
  r.push_back(static_cast<uint8_t>(tag));
  r.push_back(static_cast<uint8_t>(data.size() >> 8));
  r.push_back(static_cast<uint8_t>(data.size()));
  r.insert(r.end(), data.begin(), data.end());
  if (data.size() & 1) r.push_back(0);
}

// UTF-16 code units of UTF-8 text (invalid bytes kept as they are).
std::vector<uint16_t> Utf16(const std::string& s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    if (extra != 0 && i + extra >= s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int16_t InitializeQTML(long flags) {
  (void)flags;
  g_initialized = true;
  return 0;
}

// fullPath: 8-bit text of fullPathLength bytes (with its terminator);
// '\' or '/' separated, an optional drive ("D:") first.
__attribute__((visibility("default"))) int16_t NewAliasMinimalFromFullPath(short fullPathLength, const void* fullPath,
                                                                          const unsigned char* zoneName,
                                                                          const unsigned char* serverName, Handle* alias) {
  (void)zoneName;
  (void)serverName;
  if (!g_initialized) return -2093;  // QTML not initialised
  if (alias == nullptr || fullPath == nullptr || fullPathLength <= 1) return -50;  // paramErr
  std::string path(static_cast<const char*>(fullPath), strnlen(static_cast<const char*>(fullPath), fullPathLength));
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  if (parts.size() < 2 || parts.back().empty()) return -43;  // fnfErr: no file name
  std::string volume = parts.front();
  if (!volume.empty() && volume.back() == ':') volume.pop_back();
  if (volume.empty()) volume = "Root";
  const std::string& file = parts.back();
  const std::string parent = parts.size() > 2 ? parts[parts.size() - 2] : std::string();
  std::string hfs = volume;
  std::string posix;
  for (size_t i = 1; i < parts.size(); ++i) {
    hfs += ":" + parts[i];
    posix += "/" + parts[i];
  }

  std::vector<uint8_t> r(150, 0);
  PutU16(r, 6, 2);  // version
  PutU16(r, 8, 0);  // a file
  PutPascal(r, 10, volume, 28);
  r[42] = 'H';
  r[43] = '+';
  PutPascal(r, 50, file, 64);
  PutU16(r, 130, 0xFFFF);  // levels from the alias and to the target: unknown
  PutU16(r, 132, 0xFFFF);
  AddExtra(r, 0, Bytes(parent));
  AddExtra(r, 2, Bytes(hfs));
  const std::vector<uint16_t> units = Utf16(file);
  std::vector<uint8_t> unicode;
  unicode.push_back(static_cast<uint8_t>(units.size() >> 8));
  unicode.push_back(static_cast<uint8_t>(units.size()));
  for (uint16_t u : units) {
    unicode.push_back(static_cast<uint8_t>(u >> 8));
    unicode.push_back(static_cast<uint8_t>(u));
  }
  AddExtra(r, 14, unicode);
  AddExtra(r, 18, Bytes(posix));
  AddExtra(r, 0xFFFF, {});
  if (r.size() > 0xFFFF) return -50;
  PutU16(r, 4, static_cast<unsigned>(r.size()));

  auto* data = static_cast<char*>(std::malloc(r.size()));
  auto* handle = static_cast<Handle>(std::malloc(sizeof(char*)));
  if (data == nullptr || handle == nullptr) {
    std::free(data);
    std::free(handle);
    return -108;  // memFullErr
  }
  std::memcpy(data, r.data(), r.size());
  *handle = data;
  *alias = handle;
  return 0;
}

__attribute__((visibility("default"))) void DisposeHandle(Handle handle) {
  if (handle == nullptr) return;
  std::free(*handle);
  std::free(handle);
}

}  // extern "C"
