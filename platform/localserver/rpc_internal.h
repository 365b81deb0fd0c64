// What the COM runtime and the local-server pieces share inside the platform.
#pragma once

#include <string>

#include "win/localserver.h"

namespace vlx::com::detail {

// The default text of HKEY_CLASSES_ROOT\CLSID\{clsid}\<subKey> (up to its first
// terminator); false when the key or a text value is missing or empty.
bool ReadClassKeyText(REFCLSID clsid, const wchar_t* subKey, std::wstring* value);

// A class object this process registered (CoRegisterClassObject) for a context
// that overlaps clsContext, with a reference added; NULL when there is none.
IUnknown* FindRegisteredClassObject(REFCLSID clsid, DWORD clsContext);

// The class object of clsid served by a local server of this machine, started
// from its LocalServer32 when none is listening. *why says what went wrong.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv, std::wstring* why);

}  // namespace vlx::com::detail
