// Dynamic libraries: LoadLibrary / GetProcAddress / FreeLibrary over dlopen.
//
// Where a library is looked for:
// - an absolute path is loaded as given;
// - a bare file name ("Vastrel.dll") is looked for in the program's own
//   folder only, never in the current directory or on a search path. A name
//   without an extension gets ".dll", as on the original. For a name ending in
//   ".dll" the folder is tried for, in order, the name itself, "lib<stem>.so",
//   "<stem>.so", and the last two in lower case ("Vastrel.dll":
//   Vastrel.dll, libVastrel.so, Vastrel.so, libvastrel.so, vastrel.so);
// - any other relative path ("sub/x.so", "./x.so", "C:\x.dll") is refused
//   with ERROR_INVALID_PARAMETER.
// Only a file that nobody else can change is loaded (vlx/trustedfile.h: a
// regular file of this user or root, not writable by group or others, no
// link at its name, in folders of this user or root); it is loaded from the
// descriptor that was checked. Another file fails with ERROR_ACCESS_DENIED
// (a bare name whose file is refused is not passed over for the next one).
// A missing library fails with ERROR_MOD_NOT_FOUND, a file that does not load
// with ERROR_BAD_FORMAT (vlx::LastLoaderError says why in words).
//
// Each successful LoadLibrary is balanced by one FreeLibrary; the library is
// unloaded when the last one is. A module handle that this layer did not give
// out (or has already freed entirely) fails with ERROR_INVALID_HANDLE instead
// of crashing. GetProcAddress finds exports by name only (no ordinals).
#pragma once

#include <string>

#include "win/types.h"

// A plain function pointer: callers cast it to the export's real type.
using FARPROC = void (*)();

HMODULE LoadLibraryA(const char* fileName);
HMODULE LoadLibraryW(const wchar_t* fileName);
inline HMODULE LoadLibrary(const char* fileName) { return LoadLibraryA(fileName); }
inline HMODULE LoadLibrary(const wchar_t* fileName) { return LoadLibraryW(fileName); }
// NULL with ERROR_PROC_NOT_FOUND when there is no such export.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

namespace vlx {
// The program's own folder (of /proc/self/exe), without a trailing '/'.
std::string ProgramFolder();
// Why the last failed LoadLibrary of this thread failed, in words.
std::string LastLoaderError();
}  // namespace vlx
