// Self-registration of in-process servers: class keys, and filters with their
// set-up data under the DirectShow filter category; the FilterData format.
#include <cstring>
#include <cwchar>

#include "win/comobj.h"
#include "win/registry.h"
#include "win/text.h"

namespace vlx::com {
namespace {

constexpr uint32_t kFilterDataMagic = 0x46584C56;  // "VLXF" in little-endian bytes
constexpr uint32_t kFilterDataVersion = 1;
// Bounds every count read from or written into FilterData: the pin count, the media types per pin
// and the UTF-16 units per text. A corrupt value therefore cannot make decoding allocate or loop
// over billions of entries.
constexpr uint32_t kMaxCount = 4096;  // pins, media types, text units: far beyond any real filter

// Keys are relative to HKEY_CLASSES_ROOT. The filter key nests the filter's CLSID under the
// Instance subkey of the legacy filter category, as CLSID\{category}\Instance\{clsid}.
std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidToString(clsid); }
std::wstring CategoryKey() { return L"CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) + L"\\Instance"; }
std::wstring FilterKey(REFCLSID clsid) { return CategoryKey() + L"\\" + GuidToString(clsid); }

// ERROR_SUCCESS maps to S_OK and any other Win32 status to its HRESULT_FROM_WIN32 form, so callers
// can chain steps with SUCCEEDED.
HRESULT FromStatus(LSTATUS st) { return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(st)); }

// Creates subKey under HKEY_CLASSES_ROOT and sets a text value (NULL name: default).
HRESULT SetText(const std::wstring& subKey, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                               nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return FromStatus(st);
  // The byte count covers size + 1 wchar_t characters, so the terminator is stored with the text.
  st = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  // The key is closed whether or not the value was set; the status of the set alone decides the
  // result.
  RegCloseKey(key);
  return FromStatus(st);
}

HRESULT SetBinary(const std::wstring& subKey, const wchar_t* name, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                               nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return FromStatus(st);
  st = RegSetValueExW(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return FromStatus(st);
}

HRESULT DeleteTree(const std::wstring& subKey) {
  LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, subKey.c_str());
  // A tree that is already gone counts as removed. Unregistering twice, or unregistering a class
  // that was never registered, therefore does not fail.
  return st == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(st);
}

// ---- FilterData writing and reading ----------------------------------------------------------
void PutU32(std::vector<BYTE>* out, uint32_t v) {
  // Writes the least significant byte first, whatever the host byte order; for example 0x01020304
  // becomes 04 03 02 01.
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<BYTE>(v >> (8 * k)));
}
void PutGuid(std::vector<BYTE>* out, const GUID* g) {
  // A null GUID pointer is written as GUID_NULL, so a pin record has the same layout whether or
  // not it names a connecting filter.
  const GUID v = g ? *g : GUID_NULL;
  PutU32(out, v.Data1);
  // Data2 and Data3 are each written low byte first and Data4 as its 8 bytes in order: 16 bytes in
  // all, the layout Reader::Guid reads back.
  out->push_back(static_cast<BYTE>(v.Data2));
  out->push_back(static_cast<BYTE>(v.Data2 >> 8));
  out->push_back(static_cast<BYTE>(v.Data3));
  out->push_back(static_cast<BYTE>(v.Data3 >> 8));
  out->insert(out->end(), v.Data4, v.Data4 + 8);
}
void PutText(std::vector<BYTE>* out, const wchar_t* text) {
  // Stored as a 32-bit count of UTF-16 code units, then the units low byte first, with no
  // terminator. A null pointer is stored as an empty text with count 0.
  std::u16string u = vlx::text::ToUtf16(text ? text : L"");
  PutU32(out, static_cast<uint32_t>(u.size()));
  for (char16_t c : u) {
    out->push_back(static_cast<BYTE>(c));
    out->push_back(static_cast<BYTE>(c >> 8));
  }
}

// Reads FilterData in order from a fixed buffer. Each read checks the bytes left before touching
// them, and the caller abandons the whole record on any false return.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool U32(uint32_t* v) {
    // Written as size_ - pos_ rather than pos_ + 4 > size_: pos_ only advances after such a check,
    // so it never passes size_ and the subtraction cannot wrap.
    if (size_ - pos_ < 4) return false;
    *v = static_cast<uint32_t>(data_[pos_]) | static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
         static_cast<uint32_t>(data_[pos_ + 2]) << 16 | static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool Guid(GUID* g) {
    uint32_t d1 = 0;
    // Data1 comes through U32; the remaining 12 bytes for Data2, Data3 and Data4 are checked in
    // one go.
    if (!U32(&d1) || size_ - pos_ < 12) return false;
    g->Data1 = d1;
    g->Data2 = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    g->Data3 = static_cast<uint16_t>(data_[pos_ + 2] | data_[pos_ + 3] << 8);
    std::memcpy(g->Data4, data_ + pos_ + 4, 8);
    pos_ += 12;
    return true;
  }
  bool Text(std::wstring* text) {
    uint32_t units = 0;
    // Dividing the bytes left by two, instead of doubling units, keeps the check free of overflow.
    // For example, with 7 bytes left at most 3 units fit, so a count of 4 is refused.
    if (!U32(&units) || units > kMaxCount || (size_ - pos_) / 2 < units) return false;
    std::u16string u(units, u'\0');
    for (uint32_t k = 0; k < units; ++k) u[k] = static_cast<char16_t>(data_[pos_ + 2 * k] | data_[pos_ + 2 * k + 1] << 8);
    pos_ += 2 * static_cast<size_t>(units);
    *text = vlx::text::FromUtf16(u);
    return true;
  }
  // DecodeFilterData uses this to reject a record that has trailing bytes after its last pin.
  bool AtEnd() const { return pos_ == size_; }

 private:
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

// Fails when pins or media types are claimed with a null array, or exceed kMaxCount. The record is
// built in a local vector and moved into *out only on success, so a failure leaves *out untouched.
bool EncodeFilterData(const AMOVIESETUP_FILTER& filter, std::vector<BYTE>* out) {
  if (!out || (filter.nPins && !filter.lpPin) || filter.nPins > kMaxCount) return false;
  std::vector<BYTE> data;
  PutU32(&data, kFilterDataMagic);
  PutU32(&data, kFilterDataVersion);
  PutU32(&data, filter.dwMerit);
  PutU32(&data, filter.nPins);
  for (UINT p = 0; p < filter.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = filter.lpPin[p];
    if ((pin.nMediaTypes && !pin.lpMediaType) || pin.nMediaTypes > kMaxCount) return false;
    // The four pin flags go into bits 0 to 3; DecodeFilterData unpacks them with the same masks.
    uint32_t flags = (pin.bRendered ? 1u : 0u) | (pin.bOutput ? 2u : 0u) | (pin.bZero ? 4u : 0u) | (pin.bMany ? 8u : 0u);
    PutU32(&data, flags);
    PutGuid(&data, pin.clsConnectsToFilter);
    PutText(&data, pin.strName);
    PutText(&data, pin.strConnectsToPin);
    PutU32(&data, pin.nMediaTypes);
    for (UINT m = 0; m < pin.nMediaTypes; ++m) {
      PutGuid(&data, pin.lpMediaType[m].clsMajorType);
      PutGuid(&data, pin.lpMediaType[m].clsMinorType);
    }
  }
  *out = std::move(data);
  return true;
}

// out is both input and output: FilterData holds neither the class id nor the name, so those are
// carried over from *out. On any failure *out is left as it was.
bool DecodeFilterData(const BYTE* data, size_t size, RegisteredFilter* out) {
  if (!data || !out) return false;
  Reader r(data, size);
  // The header must carry the exact magic and version; a record of any other version is refused.
  uint32_t magic = 0, version = 0, merit = 0, pins = 0;
  if (!r.U32(&magic) || magic != kFilterDataMagic || !r.U32(&version) || version != kFilterDataVersion ||
      !r.U32(&merit) || !r.U32(&pins) || pins > kMaxCount) {
    return false;
  }
  RegisteredFilter f;
  f.clsid = out->clsid;
  f.name = out->name;
  f.merit = merit;
  for (uint32_t p = 0; p < pins; ++p) {
    RegisteredPin pin;
    uint32_t flags = 0, types = 0;
    if (!r.U32(&flags) || !r.Guid(&pin.connectsToFilter) || !r.Text(&pin.name) || !r.Text(&pin.connectsToPin) ||
        !r.U32(&types) || types > kMaxCount) {
      return false;
    }
    pin.rendered = flags & 1u;
    pin.output = flags & 2u;
    pin.zero = flags & 4u;
    pin.many = flags & 8u;
    for (uint32_t m = 0; m < types; ++m) {
      GUID major{}, minor{};
      if (!r.Guid(&major) || !r.Guid(&minor)) return false;
      pin.mediaTypes.emplace_back(major, minor);
    }
    f.pins.push_back(std::move(pin));
  }
  if (!r.AtEnd()) return false;
  *out = std::move(f);
  return true;
}

// Removes each template's class key and, when the template has filter set-up data, its filter key
// under the category. Templates without a class id are skipped. It keeps going after a failure and
// returns the first failing HRESULT.
HRESULT UnregisterServerTemplates(const CFactoryTemplate* templates, int count) {
  if (count < 0 || (count > 0 && !templates)) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (int k = 0; k < count; ++k) {
    const CFactoryTemplate& t = templates[k];
    if (!t.m_ClsID) continue;
    HRESULT hr = DeleteTree(ClassKey(*t.m_ClsID));
    if (SUCCEEDED(hr) && t.m_pAMovieSetup_Filter) {
      // Uses the set-up data's own CLSID when it has one, else the template's.
      // RegisterServerTemplates makes the same choice, so both address the same key.
      const CLSID& id = t.m_pAMovieSetup_Filter->clsID ? *t.m_pAMovieSetup_Filter->clsID : *t.m_ClsID;
      hr = DeleteTree(FilterKey(id));
    }
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

// Per template, writes the class key with the template name, and the InprocServer32 path with
// ThreadingModel Both. For filters it also writes FriendlyName, CLSID and the encoded FilterData
// under the category. It stops at the first failure.
HRESULT RegisterServerTemplates(const CFactoryTemplate* templates, int count, const std::wstring& libraryPath) {
  if (count < 0 || (count > 0 && !templates)) return E_INVALIDARG;
  // Only an absolute path is accepted, because AcquireLibrary in the runtime refuses to load any
  // other kind.
  if (libraryPath.empty() || libraryPath[0] != L'/') return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (int k = 0; k < count && SUCCEEDED(hr); ++k) {
    const CFactoryTemplate& t = templates[k];
    if (!t.m_ClsID) continue;
    const std::wstring classKey = ClassKey(*t.m_ClsID);
    hr = SetText(classKey, nullptr, t.m_Name ? t.m_Name : L"");
    if (SUCCEEDED(hr)) hr = SetText(classKey + L"\\InprocServer32", nullptr, libraryPath);
    if (SUCCEEDED(hr)) hr = SetText(classKey + L"\\InprocServer32", L"ThreadingModel", L"Both");
    const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
    if (SUCCEEDED(hr) && setup) {
      const CLSID& id = setup->clsID ? *setup->clsID : *t.m_ClsID;
      std::vector<BYTE> filterData;
      // Encoding is checked before any filter value is written. A malformed set-up gives
      // SELFREG_E_CLASS; the class key already written for it is removed by the rollback below.
      if (!EncodeFilterData(*setup, &filterData)) {
        hr = SELFREG_E_CLASS;
        break;
      }
      const std::wstring filterKey = FilterKey(id);
      // The friendly name falls back from the set-up name, to the template name, to an empty text.
      const wchar_t* name = setup->strName ? setup->strName : (t.m_Name ? t.m_Name : L"");
      hr = SetText(filterKey, L"FriendlyName", name);
      if (SUCCEEDED(hr)) hr = SetText(filterKey, L"CLSID", GuidToString(id));
      if (SUCCEEDED(hr)) hr = SetBinary(filterKey, L"FilterData", filterData);
    }
  }
  // Half a registration helps nobody: take back what was written.
  if (FAILED(hr)) UnregisterServerTemplates(templates, count);
  return hr;
}

// Lists the subkeys of the category's Instance key; returns an empty list when that key is absent.
// Subkeys whose name is not a GUID, or that cannot be opened, are skipped. A filter whose
// FriendlyName or FilterData is missing, too large or undecodable is still listed with what could
// be read.
std::vector<RegisteredFilter> ListRegisteredFilters() {
  std::vector<RegisteredFilter> filters;
  HKEY category = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, CategoryKey().c_str(), 0, KEY_READ, &category) != ERROR_SUCCESS) return filters;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameChars = 256;
    // Any status other than success ends the enumeration; ERROR_NO_MORE_ITEMS is the normal case.
    if (RegEnumKeyExW(category, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegisteredFilter f;
    if (!GuidFromString(name, &f.clsid)) continue;
    HKEY key = nullptr;
    if (RegOpenKeyExW(category, name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"FriendlyName", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size <= 64 * 1024) {
      // The size is asked for first, then the buffer is one zeroed character larger. The text
      // therefore ends even when the stored value lacks a terminator, and c_str() below cuts it at
      // the first one.
      std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      if (RegQueryValueExW(key, L"FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) ==
          ERROR_SUCCESS) {
        f.name = text.c_str();
      }
    }
    size = 0;
    if (RegQueryValueExW(key, L"FilterData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY &&
        size <= 1024 * 1024) {
      std::vector<BYTE> data(size);
      DWORD got = size;
      if (RegQueryValueExW(key, L"FilterData", nullptr, &type, data.data(), &got) == ERROR_SUCCESS) {
        // The result is not checked: on failure DecodeFilterData leaves f unchanged, so the filter
        // is listed with its class id and name, merit 0 and no pins.
        DecodeFilterData(data.data(), got, &f);
      }
    }
    RegCloseKey(key);
    filters.push_back(std::move(f));
  }
  RegCloseKey(category);
  return filters;
}

}  // namespace vlx::com
