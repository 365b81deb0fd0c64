// COM local servers: objects served by another process of this machine.
//
// A server program registers its class objects with CoRegisterClassObject
// (CLSCTX_LOCAL_SERVER); from then on (or from CoResumeClassObjects when
// registered with REGCLS_SUSPENDED) it listens on the socket
// <machine>/run/com-<clsid hex>.sock (mode 0600, 0660 with the machine group),
// and clients of this machine reach its objects through proxies. Only peers of
// the server's own user (or of the configured machine group) are served; others
// are refused and logged.
//
// A client's CoCreateInstance / CoGetClassObject with CLSCTX_LOCAL_SERVER
// connects to that socket; when no server listens it starts the program named
// by HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32 (an absolute path to a file
// that neither group nor others may write) with the argument "-Embedding",
// one launcher at a time, and waits for the class to be registered, at most
// LocalServerStartTimeout() milliseconds (CO_E_SERVER_EXEC_FAILURE after it).
//
// Calls cross by interface: IUnknown, IClassFactory and IDispatch are built in,
// other interfaces register their proxy and stub (win/marshal.h). The calls of
// one client process to one server class are carried one at a time; calls from
// different clients run concurrently on the server's connection threads.
// Objects of a client never cross to the server (they are refused), except
// those with a by-value marshaller (win/marshal.h): an XML DOM document
// crosses as its text and selection properties and is rebuilt on the other
// side as an independent copy (later edits on either side are not seen).
//
// Lifetime: a server object keeps its process (CoAddRefServerProcess in its
// constructor, CoReleaseServerProcess in its destructor, as its LockServer
// does). When the count falls to zero the class objects are suspended: the
// socket goes, and a later client starts a new server. WaitForLocalServerIdle
// is the server's message loop: it returns once the process has had no
// objects, no locks and no client connections for the grace period. A client
// that closes its connection or dies has every object it held released at once.
// A call to a server that died returns RPC_E_DISCONNECTED.
#pragma once

#include <string>

#include "win/objbase.h"
#include "win/oleauto.h"
#include "win/registry.h"

using LPDWORD = DWORD*;

// ---- CoRegisterClassObject flags ------------------------------------------------
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;
constexpr DWORD REGCLS_SURROGATE = 8;

// ---- Result codes ----------------------------------------------------------------
constexpr HRESULT CO_E_APPNOTFOUND = VLX_HR(0x800401F5u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = VLX_HR(0x80080005u);
constexpr HRESULT CO_E_SERVER_STOPPING = VLX_HR(0x80080008u);
constexpr HRESULT RPC_E_INVALID_DATAPACKET = VLX_HR(0x80010009u);
constexpr HRESULT RPC_E_CLIENT_CANTMARSHAL_DATA = VLX_HR(0x8001000Bu);
constexpr HRESULT RPC_E_CLIENT_CANTUNMARSHAL_DATA = VLX_HR(0x8001000Cu);
constexpr HRESULT RPC_E_SERVER_CANTMARSHAL_DATA = VLX_HR(0x8001000Du);
constexpr HRESULT RPC_E_SERVER_CANTUNMARSHAL_DATA = VLX_HR(0x8001000Eu);
constexpr HRESULT RPC_E_INVALIDMETHOD = VLX_HR(0x80010107u);
constexpr HRESULT RPC_E_DISCONNECTED = VLX_HR(0x80010108u);
constexpr HRESULT RPC_E_ACCESS_DENIED = VLX_HR(0x8001011Bu);
constexpr HRESULT DISP_E_NONAMEDARGS = VLX_HR(0x80020007u);

// ---- Server side ---------------------------------------------------------------------
// Registers a class object (one reference is kept until CoRevokeClassObject).
// CLSCTX_LOCAL_SERVER serves other processes; with REGCLS_MULTIPLEUSE it also
// serves CoGetClassObject / CoCreateInstance of this process, as does
// CLSCTX_INPROC_SERVER. REGCLS_SUSPENDED: other processes are served only after
// CoResumeClassObjects. REGCLS_SINGLEUSE is not provided (E_INVALIDARG).
// CO_E_OBJISREG when another live process of this machine serves the class.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD clsContext, DWORD flags, LPDWORD cookie);
// Stops serving the class (existing objects stay connected) and releases the
// class object. CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);
// Starts serving every registered local-server class that is suspended.
HRESULT CoResumeClassObjects();
// Stops accepting new clients for every class (existing connections stay).
HRESULT CoSuspendClassObjects();
// The server's process count (objects and locks). When a release brings it to
// zero, every class object is suspended. Both return the new count.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

namespace vlx::com {

// The server's message loop: blocks until the process count has been zero and
// no client has been connected for graceMs without a break; the classes are
// then suspended (no client is accepted any more). The caller then revokes
// its class objects and ends.
HRESULT WaitForLocalServerIdle(DWORD graceMs);

// Bound on the wait for a started server to register its class (default 30 s).
void SetLocalServerStartTimeout(DWORD ms);
DWORD LocalServerStartTimeout();

// The process id of the server behind a proxy (from the socket's peer
// credentials); 0 when object is not a proxy of a local server.
DWORD RemoteServerProcessId(IUnknown* object);

// Absolute path of this program's executable (what a local server registers
// as its LocalServer32).
std::wstring ModuleFileName();

// ---- Type library registration ---------------------------------------------------
// The registry keys of a type library and of its interfaces; there are no type
// library files (IDispatch is served from a table, see InvokeFromTable):
//   TypeLib\{libid}\<major>.<minor>        default = help string
//   TypeLib\{libid}\<major>.<minor>\0\win64 default = path of the module carrying it
//   TypeLib\{libid}\<major>.<minor>\FLAGS  default = "0"
//   TypeLib\{libid}\<major>.<minor>\HELPDIR default = folder of the module
//   Interface\{iid}                       default = interface name
//   Interface\{iid}\ProxyStubClsid32      default = "{00020424-0000-0000-C000-000000000046}"
//   Interface\{iid}\TypeLib               default = "{libid}", Version = "<major>.<minor>"
// under classesRoot (HKEY_CLASSES_ROOT, or HKEY_CURRENT_USER\Software\Classes
// for a per-user registration). modulePath must be absolute.
struct TypeLibInterface {
  const IID* iid;
  const wchar_t* name;
};
struct TypeLibDescription {
  const GUID* libid;
  WORD major;
  WORD minor;
  const wchar_t* helpString;
  const TypeLibInterface* interfaces;
  size_t interfaceCount;
};
HRESULT RegisterTypeLibrary(const TypeLibDescription& lib, const std::wstring& modulePath,
                            HKEY classesRoot = HKEY_CLASSES_ROOT);
// Removes the version key (and the library key once it has no other version)
// and the interface keys; missing keys are not an error.
HRESULT UnregisterTypeLibrary(const TypeLibDescription& lib, HKEY classesRoot = HKEY_CLASSES_ROOT);

// ---- IDispatch from a table -------------------------------------------------------
// One member of a dispatch interface: its name, DISPID, the invoke kinds it
// answers (DISPATCH_METHOD, DISPATCH_PROPERTYGET, ...), its argument count and
// the function that runs it with the arguments in declaration order. An
// [in] argument given as VT_BYREF | VT_VARIANT is passed as the variant it
// points at; the arguments named in outArgs (bit k: argument k) are passed
// as given, so that the member writes through them. The arguments stay the
// caller's: the function copies what it keeps.
struct DispatchEntry {
  const wchar_t* name;
  DISPID id;
  WORD kinds;
  UINT argCount;
  HRESULT (*call)(void* self, VARIANT* args, VARIANT* result);
  DWORD outArgs = 0;
};
// GetIDsOfNames over the table (names without regard to case).
HRESULT IdsOfNamesFromTable(const DispatchEntry* table, size_t count, LPOLESTR* names, UINT nameCount,
                            DISPID* dispIds);
// IDispatch::Invoke over the table: DISP_E_UNKNOWNINTERFACE for a riid other
// than GUID_NULL, DISP_E_MEMBERNOTFOUND for an unknown DISPID or a kind the
// member does not answer, DISP_E_NONAMEDARGS for named arguments,
// DISP_E_BADPARAMCOUNT for a wrong argument count; else the member's result.
HRESULT InvokeFromTable(const DispatchEntry* table, size_t count, void* self, DISPID member, REFIID riid,
                        WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

}  // namespace vlx::com
