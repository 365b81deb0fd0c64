// What the local-server pieces share inside the platform.
#pragma once

#include <string>

#include "com_internal.h"
#include "win/localserver.h"

namespace vlx::com::detail {

// A class object this process registered (CoRegisterClassObject) for a context
// that overlaps clsContext, with a reference added; NULL when there is none.
IUnknown* FindRegisteredClassObject(REFCLSID clsid, DWORD clsContext);

// The class object of clsid served by a local server of this machine, started
// from its LocalServer32 when none is listening. *why says what went wrong.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv, std::wstring* why);

}  // namespace vlx::com::detail
