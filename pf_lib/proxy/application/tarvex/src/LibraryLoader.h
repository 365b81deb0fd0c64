// Loads an outside library named as the host names it ("Vastrel.dll"): the
// absolute path registered under HKLM "Software\Marquent Group\Libraries"
// with the name as value name, else the name itself, which the platform looks
// for in the running program's folder. Libraries stay loaded for the
// process's life.
#pragma once

namespace tarvex {

void* LoadLibraryByName(const wchar_t* name);
void* LibraryExport(void* library, const char* name);

}  // namespace tarvex
