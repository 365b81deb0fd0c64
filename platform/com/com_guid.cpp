// Text form of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cwchar>

#include "win/objbase.h"
#include "win/registry.h"

namespace vlx::com {
namespace {

constexpr size_t kGuidChars = 38;

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos].
bool ReadHex(const wchar_t* text, size_t pos, int digits, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexValue(text[pos + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

bool ParseBraced(const wchar_t* text, size_t length, GUID* out) {
  if (length != kGuidChars || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
      text[19] != L'-' || text[24] != L'-') {
    return false;
  }
  GUID g{};
  uint32_t v = 0;
  if (!ReadHex(text, 1, 8, &v)) return false;
  g.Data1 = v;
  if (!ReadHex(text, 10, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePos[i], 2, &v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return true;
}

}  // namespace

std::wstring GuidToString(REFGUID g) {
  wchar_t buf[kGuidChars + 1];
  std::swprintf(buf, kGuidChars + 1, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::wstring(buf, kGuidChars);
}

bool GuidFromString(const std::wstring& text, GUID* out) {
  return out && ParseBraced(text.c_str(), text.size(), out);
}

}  // namespace vlx::com

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferChars) {
  if (!buffer || bufferChars < static_cast<int>(vlx::com::kGuidChars + 1)) return 0;
  std::wstring text = vlx::com::GuidToString(guid);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size() + 1);
}

namespace {
HRESULT AllocGuidText(REFGUID guid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((vlx::com::kGuidChars + 1) * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *text, vlx::com::kGuidChars + 1);
  return S_OK;
}
}  // namespace

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return AllocGuidText(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return AllocGuidText(iid, text); }

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  if (!text || !vlx::com::ParseBraced(text, std::wcslen(text), iid)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  size_t length = std::wcslen(progId);
  // A ProgID is a plain key name: no path separators, not empty, bounded.
  if (length == 0 || length > 255 || std::wcschr(progId, L'\\')) return CO_E_CLASSSTRING;
  std::wstring subKey = std::wstring(progId) + L"\\CLSID";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return CO_E_CLASSSTRING;
  }
  wchar_t buf[64] = {};
  DWORD type = 0;
  DWORD size = sizeof(buf) - sizeof(wchar_t);
  LSTATUS st = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || type != REG_SZ) return CO_E_CLASSSTRING;
  buf[size / sizeof(wchar_t) < 64 ? size / sizeof(wchar_t) : 63] = L'\0';
  return vlx::com::ParseBraced(buf, std::wcslen(buf), clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) return CO_E_CLASSSTRING;
  if (text[0] == L'{') return vlx::com::ParseBraced(text, std::wcslen(text), clsid) ? S_OK : CO_E_CLASSSTRING;
  return CLSIDFromProgID(text, clsid);
}
