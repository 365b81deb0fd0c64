// Type library registration keys, and IDispatch served from a table of names
// and DISPIDs (in place of type information).
#include <cwchar>
#include <filesystem>
#include <vector>

#include "win/localserver.h"

namespace vlx::com {
namespace {

// The standard automation marshaller's class id, which dual interfaces name.
constexpr const wchar_t* kAutomationProxyStub = L"{00020424-0000-0000-C000-000000000046}";

HRESULT FromStatus(LSTATUS st) { return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(st)); }

// Only HKEY_CURRENT_USER is redirected, to its Software\Classes subkey, which is opened (or
// created when create is set) and returned in *owned for the caller to close. Any other root is
// returned as is, with *owned null. Returns null when the per-user key cannot be obtained.
HKEY OpenClassesRoot(HKEY classesRoot, bool create, HKEY* owned) {
  *owned = nullptr;
  if (classesRoot != HKEY_CURRENT_USER) return classesRoot;
  HKEY key = nullptr;
  const LSTATUS st = create ? RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                                              nullptr, &key, nullptr)
                            : RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_ALL_ACCESS, &key);
  if (st != ERROR_SUCCESS) return nullptr;
  *owned = key;
  return key;
}

HRESULT SetText(HKEY root, const std::wstring& subKey, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return FromStatus(st);
  st = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return FromStatus(st);
}

std::wstring VersionText(const TypeLibDescription& lib) {
  wchar_t buf[32];
  // For example, version 10.2 is written as a.2.
  std::swprintf(buf, 32, L"%x.%x", lib.major, lib.minor);  // type library versions are written in hex
  return buf;
}

// Keeps the library's GUID key in place while other versions still live under it.
bool HasSubKeys(HKEY root, const std::wstring& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subKeys = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  return subKeys > 0;
}

}  // namespace

// Writes the version key with its help string, the win64 module path, FLAGS 0 and HELPDIR. Then
// one Interface key per interface, naming the automation marshaller and pointing back at this
// library and version. Any failure rolls everything back.
HRESULT RegisterTypeLibrary(const TypeLibDescription& lib, const std::wstring& modulePath, HKEY classesRoot) {
  if (!lib.libid || (lib.interfaceCount && !lib.interfaces) || modulePath.empty() || modulePath[0] != L'/') {
    return E_INVALIDARG;
  }
  HKEY owned = nullptr;
  HKEY root = OpenClassesRoot(classesRoot, true, &owned);
  if (!root) return E_ACCESSDENIED;
  const std::wstring libId = GuidToString(*lib.libid);
  const std::wstring versionKey = L"TypeLib\\" + libId + L"\\" + VersionText(lib);
  // For example, /opt/app/lib/x.so gives the HELPDIR /opt/app/lib.
  const std::wstring folder = std::filesystem::path(modulePath).parent_path().wstring();
  HRESULT hr = SetText(root, versionKey, nullptr, lib.helpString ? lib.helpString : L"");
  if (SUCCEEDED(hr)) hr = SetText(root, versionKey + L"\\0\\win64", nullptr, modulePath);
  if (SUCCEEDED(hr)) hr = SetText(root, versionKey + L"\\FLAGS", nullptr, L"0");
  if (SUCCEEDED(hr)) hr = SetText(root, versionKey + L"\\HELPDIR", nullptr, folder);
  for (size_t k = 0; k < lib.interfaceCount && SUCCEEDED(hr); ++k) {
    const TypeLibInterface& itf = lib.interfaces[k];
    // A null interface id stops registration with E_INVALIDARG; the keys already written are
    // removed below.
    if (!itf.iid) {
      hr = E_INVALIDARG;
      break;
    }
    const std::wstring key = L"Interface\\" + GuidToString(*itf.iid);
    hr = SetText(root, key, nullptr, itf.name ? itf.name : L"");
    if (SUCCEEDED(hr)) hr = SetText(root, key + L"\\ProxyStubClsid32", nullptr, kAutomationProxyStub);
    if (SUCCEEDED(hr)) hr = SetText(root, key + L"\\ProxyStubClsid", nullptr, kAutomationProxyStub);
    if (SUCCEEDED(hr)) hr = SetText(root, key + L"\\TypeLib", nullptr, libId);
    if (SUCCEEDED(hr)) hr = SetText(root, key + L"\\TypeLib", L"Version", VersionText(lib));
  }
  // The per-user root is closed before unregistering, which opens its own.
  if (owned) RegCloseKey(owned);
  if (FAILED(hr)) UnregisterTypeLibrary(lib, classesRoot);
  return hr;
}

HRESULT UnregisterTypeLibrary(const TypeLibDescription& lib, HKEY classesRoot) {
  if (!lib.libid || (lib.interfaceCount && !lib.interfaces)) return E_INVALIDARG;
  HKEY owned = nullptr;
  HKEY root = OpenClassesRoot(classesRoot, false, &owned);
  if (!root) return S_OK;  // nothing was registered per user
  const std::wstring libKey = L"TypeLib\\" + GuidToString(*lib.libid);
  HRESULT result = S_OK;
  auto remove = [&](const std::wstring& key) {
    const LSTATUS st = RegDeleteTreeW(root, key.c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND && SUCCEEDED(result)) result = FromStatus(st);
  };
  // Only this version is removed first; the GUID key goes too once no version is left under it.
  // Keys already missing count as removed.
  remove(libKey + L"\\" + VersionText(lib));
  if (!HasSubKeys(root, libKey)) remove(libKey);
  for (size_t k = 0; k < lib.interfaceCount; ++k) {
    if (lib.interfaces[k].iid) remove(L"Interface\\" + GuidToString(*lib.interfaces[k].iid));
  }
  if (owned) RegCloseKey(owned);
  return result;
}

// Copies the table into DispatchMember form and lets DispatchIdsOfNames do the name lookup.
HRESULT IdsOfNamesFromTable(const DispatchEntry* table, size_t count, LPOLESTR* names, UINT nameCount,
                            DISPID* dispIds) {
  if (count && !table) return E_INVALIDARG;
  std::vector<DispatchMember> members;
  for (size_t t = 0; t < count; ++t) members.push_back({table[t].name, table[t].id});
  return DispatchIdsOfNames(members.data(), members.size(), names, nameCount, dispIds);
}

HRESULT InvokeFromTable(const DispatchEntry* table, size_t count, void* self, DISPID member, REFIID riid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT* argErr) {
  // IDispatch requires IID_NULL here; any other value is refused.
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const DispatchEntry* entry = nullptr;
  for (size_t t = 0; t < count; ++t) {
    // The scan runs to the end, so with duplicate DISPIDs the last matching entry wins.
    if (table[t].id == member) entry = &table[t];
  }
  // flags must share a bit with the entry's kinds; for example, a property get on a method-only
  // entry is not found.
  if (!entry || (entry->kinds & flags) == 0) return DISP_E_MEMBERNOTFOUND;
  const UINT argCount = params ? params->cArgs : 0;
  if (params && params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  if (argCount != entry->argCount) return DISP_E_BADPARAMCOUNT;
  if (argCount && !params->rgvarg) return E_INVALIDARG;
  // Arguments arrive last first; the member takes them in declaration order.
  std::vector<VARIANT> args(argCount);
  for (UINT k = 0; k < argCount; ++k) {
    const VARIANT& arg = params->rgvarg[argCount - 1 - k];
    // Only the first 32 arguments can be marked as out. An in argument passed as a by-reference
    // VARIANT is dereferenced so the member sees the value, while out arguments keep the reference
    // so the member can write through it.
    const bool out = k < 32 && (entry->outArgs & (1u << k)) != 0;
    args[k] = (!out && arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) ? *arg.pvarVal : arg;
  }
  if (argErr) *argErr = 0;
  // Gives the member somewhere to write when the caller wants no result; cleared afterwards so
  // anything stored there is released.
  VARIANT ignored;
  VariantInit(&ignored);
  const HRESULT hr = entry->call(self, args.data(), result ? result : &ignored);
  VariantClear(&ignored);
  return hr;
}

}  // namespace vlx::com
