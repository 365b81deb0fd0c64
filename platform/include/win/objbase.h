// The COM runtime: apartments (per-thread initialisation), creation of objects
// by class id (in-process servers loaded from the registry, and classes built
// into the platform), task memory and the text form of class ids.
//
// In-process servers: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 holds, as
// its default value, the absolute path of the shared library. The library is
// loaded once per path (dlopen, RTLD_NOW | RTLD_LOCAL) and asked through its
// exported DllGetClassObject; a relative path is refused, and a file that
// others could change (vlx/trustedfile.h) gives E_ACCESSDENIED. Classes registered
// with vlx::com::RegisterBuiltinClass are consulted before the registry.
//
// Local servers (CLSCTX_LOCAL_SERVER, win/localserver.h): class objects that
// this process registered with CoRegisterClassObject are answered first; then,
// when the context allows, an in-process server; else the local server is
// reached (and started from its LocalServer32 when needed).
//
// All objects are called directly on the caller's thread: there is no
// marshalling between apartments, so every object behaves as free-threaded.
#pragma once

#include <functional>
#include <string>

#include "win/com.h"

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPCLSID = CLSID*;
using LPIID = IID*;

// Functions exported by a module (DllGetClassObject and the like): C linkage
// and default visibility, whatever visibility the module is compiled with.
#ifndef STDAPI
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT STDMETHODCALLTYPE
#define STDAPI_(type) extern "C" __attribute__((visibility("default"))) type STDMETHODCALLTYPE
#endif

// ---- CoInitializeEx ----------------------------------------------------------
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// ---- Class contexts ----------------------------------------------------------
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// ---- Result codes of this header ------------------------------------------------
constexpr HRESULT CO_E_CLASSSTRING = VLX_HR(0x800401F3u);
constexpr HRESULT CO_E_OBJISREG = VLX_HR(0x800401FCu);
constexpr HRESULT CO_E_OBJNOTREG = VLX_HR(0x800401FBu);

// ---- Apartments -----------------------------------------------------------------
// Per-thread initialisation count: the first call on a thread returns S_OK,
// later ones S_FALSE; asking for the other concurrency model than the thread's
// first call returns RPC_E_CHANGED_MODE (not counted). Every successful call
// (S_OK or S_FALSE) is balanced by one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// CoInitializeEx(reserved, COINIT_APARTMENTTHREADED).
HRESULT CoInitialize(void* reserved);
// Ends one CoInitializeEx of this thread; does nothing on a thread that has none.
// Libraries are not unloaded here (see CoFreeUnusedLibraries).
void CoUninitialize();

// ---- Creation by class id ----------------------------------------------------------
// CoCreateInstance works before CoInitializeEx too (the original refuses with
// CO_E_NOTINITIALIZED); callers in this system initialise first anyway.
// Failures: REGDB_E_CLASSNOTREG (no built-in class, no registered class object
// and no InprocServer32 or LocalServer32 entry for the context), the failures of
// local servers (win/localserver.h), CO_E_DLLNOTFOUND (the registered
// library is missing, or its path is not absolute), CO_E_ERRORINDLL (the file
// does not load, or lacks DllGetClassObject), CLASS_E_NOAGGREGATION (outer
// given with an interface other than IID_IUnknown), and what the class factory
// returns. vlx::com::LastActivationError() gives the details of the last failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
// The class object (normally IClassFactory) of a class, found as above.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* serverInfo, REFIID riid, void** ppv);
// Asks every loaded library's DllCanUnloadNow and unloads those that have
// answered S_OK, with no creation under way, for at least unloadDelay
// milliseconds (INFINITE: the default of 1000 ms; 0: at once). The delay lets a
// thread that released a library's last object finish returning through the
// library's code. Libraries are never unloaded otherwise (not by CoUninitialize).
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// ---- Task memory -----------------------------------------------------------------------
// Blocks are 16-byte aligned. CoTaskMemFree accepts a BSTR too, and
// SysFreeString a task-memory block (both allocators share one block header),
// so a string freed with the other function of the pair does no harm.
void* CoTaskMemAlloc(SIZE_T size);
// size 0 frees the block and returns NULL; NULL block allocates.
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);

// ---- Text form of GUIDs ----------------------------------------------------------------
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; returns the characters written
// including the terminator (39), or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferChars);
// Text allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Braced text, or (CLSIDFromString only) a ProgID registered under
// HKEY_CLASSES_ROOT\<ProgID>\CLSID. CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);

class CUnknown;
// The creation function of a class: a new object with a reference count of 0,
// aggregated by outer when that is not NULL; *phr receives a failure code
// (the object, if any, is then deleted by the caller).
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* phr);

namespace vlx::com {

// A general creator for built-in classes: creates the object and answers riid.
using ClassCreator = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// Classes the platform itself offers in process, with no library and no
// registry entry (for example the filter graph manager). contexts names the
// class contexts the class answers (any overlap with the caller's). Safe to
// call from static initialisers. CO_E_OBJISREG when the class id is taken.
HRESULT RegisterBuiltinClass(REFCLSID clsid, LPFNNewCOMObject create, DWORD contexts = CLSCTX_INPROC_SERVER);
HRESULT RegisterBuiltinClassCreator(REFCLSID clsid, ClassCreator create, DWORD contexts = CLSCTX_INPROC_SERVER);
// CO_E_OBJNOTREG when the class id is not a built-in class.
HRESULT UnregisterBuiltinClass(REFCLSID clsid);

// Creates an object with a creation function and answers riid: the shared
// body of every class factory (built-in classes and vlx_comserver).
HRESULT CreateInstanceFromNew(LPFNNewCOMObject create, IUnknown* outer, REFIID riid, void** ppv);

// What went wrong in the last failed CoCreateInstance / CoGetClassObject of
// this thread, in words (class id, path, loader message); empty after success.
std::wstring LastActivationError();

// Number of libraries currently loaded by CoCreateInstance (diagnostics, tests).
size_t LoadedLibraryCount();
// True when this thread has an outstanding CoInitializeEx.
bool IsThreadInitialized();

}  // namespace vlx::com
