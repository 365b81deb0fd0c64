// Test support for COM local servers: the class object and the main loop of a
// small server program (or a test binary's server role), and raw connections
// to a server's socket.
#pragma once

#include <sys/types.h>

#include <string>

#include "win/comobj.h"
#include "win/localserver.h"

namespace vlxtest {

// The socket a local server of clsid listens on in this test's machine folder.
std::string LocalServerSocket(REFCLSID clsid);
// Connects to a socket without the COM runtime, as a foreign peer would; -1 on failure.
int RawConnect(const std::string& path);
// True when the peer closes the connection within limitMs.
bool ClosedByPeer(int fd, int limitMs = 5000);
// True when the process has ended (a zombie counts): a server started
// detached is no child of the test.
bool ProcessGone(pid_t pid);

// Creates T (new, reference count 0, not aggregatable); LockServer keeps the
// server process as the objects do.
template <class T>
class TLocalServerFactory final : public CClassFactoryUnknown {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new T;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      CoAddRefServerProcess();
    } else {
      CoReleaseServerProcess();
    }
    return S_OK;
  }
};

// Serves clsid with objects of T until the server has been idle for graceMs;
// the process exit code (1 when the class could not be registered).
template <class T>
int RunLocalServer(REFCLSID clsid, DWORD graceMs) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto* factory = new TLocalServerFactory<T>;
  factory->AddRef();
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                     &cookie);
  if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
  if (SUCCEEDED(hr)) vlx::com::WaitForLocalServerIdle(graceMs);
  if (cookie) CoRevokeClassObject(cookie);
  factory->Release();
  CoUninitialize();
  return FAILED(hr) ? 1 : 0;
}

}  // namespace vlxtest
