// What the COM runtime offers the areas built on it inside the platform.
#pragma once

#include <string>

#include "win/objbase.h"

namespace vlx::com::detail {

// The default text of HKEY_CLASSES_ROOT\CLSID\{clsid}\<subKey> (up to its first
// terminator); false when the key or a text value is missing or empty.
bool ReadClassKeyText(REFCLSID clsid, const wchar_t* subKey, std::wstring* value);

// Class objects no library serves: those this process registered
// (CoRegisterClassObject) and those of local servers. The local-server area,
// which sits above the runtime, hands them in while the platform library loads.
struct ServedClassObjects {
  // A registered class object for a context that overlaps clsContext, with a
  // reference added; NULL when there is none.
  IUnknown* (*findRegistered)(REFCLSID clsid, DWORD clsContext) = nullptr;
  // The class object of clsid from a local server; *why says what went wrong.
  HRESULT (*getFromLocalServer)(REFCLSID clsid, REFIID riid, void** ppv, std::wstring* why) = nullptr;
};
void SetServedClassObjects(const ServedClassObjects& served);

}  // namespace vlx::com::detail
