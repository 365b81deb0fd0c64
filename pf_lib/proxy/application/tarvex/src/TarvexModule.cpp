// The local server's registration: the AppID, the class and the type library's
// keys, per machine or per user.
#include "TarvexModule.h"

#include <cwctype>
#include <vector>

#include "SameText.h"
#include "vlx/ITarvexImp.h"
#include "win/registry.h"

namespace {

const wchar_t kClassName[] = L"TarvexImp Class";
const wchar_t kProgId[] = L"Tarvex.TarvexImp.1";
const wchar_t kIndependentProgId[] = L"Tarvex.TarvexImp";

// The classes root: the machine's, or the current user's.
std::wstring Root(bool perUser) { return perUser ? L"Software\\Classes\\" : L""; }
HKEY RootKey(bool perUser) { return perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT; }

LSTATUS SetKey(bool perUser, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(RootKey(perUser), (Root(perUser) + path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc;
}

LSTATUS CreateKey(bool perUser, const std::wstring& path) {
  HKEY key = nullptr;
  const LSTATUS rc = RegCreateKeyExW(RootKey(perUser), (Root(perUser) + path).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

// A key that is already gone is not a failure; one that could not be removed is.
LSTATUS DeleteTree(bool perUser, const std::wstring& path) {
  const std::wstring full = Root(perUser) + path;
  LSTATUS rc = RegDeleteTreeW(RootKey(perUser), full.c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) rc = RegDeleteKeyW(RootKey(perUser), full.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

struct Entry {
  std::wstring path;
  const wchar_t* name;  // nullptr: the default value
  std::wstring value;
};

std::vector<Entry> Script(const std::wstring& modulePath) {
  const std::wstring appId = vlx::com::GuidToString(APPID_Tarvex);
  const std::wstring clsid = L"CLSID\\" + vlx::com::GuidToString(CLSID_TarvexImp);
  const std::wstring libId = vlx::com::GuidToString(LIBID_TarvexLib);
  const std::wstring iid = L"Interface\\" + vlx::com::GuidToString(IID_ITarvexImp);
  return {
      // The AppID script.
      {L"AppID\\" + appId, nullptr, L"Tarvex"},
      {L"AppID\\Tarvex.EXE", L"AppID", appId},
      // The class script.
      {kProgId, nullptr, kClassName},
      {std::wstring(kProgId) + L"\\CLSID", nullptr, vlx::com::GuidToString(CLSID_TarvexImp)},
      {kIndependentProgId, nullptr, kClassName},
      {std::wstring(kIndependentProgId) + L"\\CLSID", nullptr, vlx::com::GuidToString(CLSID_TarvexImp)},
      {std::wstring(kIndependentProgId) + L"\\CurVer", nullptr, kProgId},
      {clsid, nullptr, kClassName},
      {clsid, L"AppID", appId},
      {clsid + L"\\ProgID", nullptr, kProgId},
      {clsid + L"\\VersionIndependentProgID", nullptr, kIndependentProgId},
      {clsid + L"\\LocalServer32", nullptr, modulePath},
      {clsid + L"\\TypeLib", nullptr, libId},
      // The type library and its one interface.
      {L"TypeLib\\" + libId + L"\\1.0", nullptr, L"Tarvex 1.0 Type Library"},
      {iid, nullptr, L"ITarvexImp"},
      {iid + L"\\TypeLib", nullptr, libId},
      {iid + L"\\TypeLib", L"Version", L"1.0"},
  };
}

}  // namespace

CTarvexModule::Switch CTarvexModule::ParseCommandLine(const std::wstring& commandLine) {
  size_t i = 0;
  while (i < commandLine.size()) {
    while (i < commandLine.size() && std::iswspace(commandLine[i])) ++i;
    size_t end = i;
    while (end < commandLine.size() && !std::iswspace(commandLine[end])) ++end;
    const std::wstring token = commandLine.substr(i, end - i);
    i = end;
    if (token.size() < 2 || (token[0] != L'-' && token[0] != L'/')) continue;
    const std::wstring name = token.substr(1);
    if (SameTextIgnoringCase(name, L"RegServer")) return Switch::RegServer;
    if (SameTextIgnoringCase(name, L"UnregServer")) return Switch::UnregServer;
    if (SameTextIgnoringCase(name, L"RegServerPerUser")) return Switch::RegServerPerUser;
    if (SameTextIgnoringCase(name, L"UnregServerPerUser")) return Switch::UnregServerPerUser;
  }
  return Switch::None;
}

HRESULT CTarvexModule::RegisterServer(const std::wstring& modulePath, bool perUser) {
  if (modulePath.empty() || modulePath[0] != L'/') return E_INVALIDARG;
  // The AppID and CLSID parents are shared with other servers and never removed.
  CreateKey(perUser, L"AppID");
  CreateKey(perUser, L"CLSID");
  for (const Entry& e : Script(modulePath)) {
    const LSTATUS rc = SetKey(perUser, e.path, e.name, e.value);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  const std::wstring clsid = L"CLSID\\" + vlx::com::GuidToString(CLSID_TarvexImp);
  const LSTATUS rc = CreateKey(perUser, clsid + L"\\Programmable");
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT CTarvexModule::UnregisterServer(bool perUser) {
  const std::wstring keys[] = {
      L"AppID\\" + vlx::com::GuidToString(APPID_Tarvex),
      L"AppID\\Tarvex.EXE",
      kProgId,
      kIndependentProgId,
      L"CLSID\\" + vlx::com::GuidToString(CLSID_TarvexImp),
      L"TypeLib\\" + vlx::com::GuidToString(LIBID_TarvexLib),
      L"Interface\\" + vlx::com::GuidToString(IID_ITarvexImp),
  };
  // Every key is tried; the first that stays is the result.
  LSTATUS first = ERROR_SUCCESS;
  for (const std::wstring& key : keys) {
    const LSTATUS rc = DeleteTree(perUser, key);
    if (first == ERROR_SUCCESS) first = rc;
  }
  return first == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(first);
}
