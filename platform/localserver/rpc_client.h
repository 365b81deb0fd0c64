// The client side of local servers (see win/localserver.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/marshal.h"

namespace vlx::com::rpc {

// One connection to a server class; calls on it are carried one at a time.
class ClientConnection final : public MarshalContext, public std::enable_shared_from_this<ClientConnection> {
 public:
  ClientConnection(int fd, pid_t serverPid);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends a request and waits for its reply: the reply's HRESULT (results in
  // *results), or RPC_E_DISCONNECTED once the server is gone.
  HRESULT Exchange(const std::vector<BYTE>& request, std::vector<BYTE>* results);
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  bool Dead();
  pid_t ServerPid() const { return serverPid_; }

  HRESULT ExportInterface(IUnknown*, REFIID, uint64_t*) override { return RPC_E_CLIENT_CANTMARSHAL_DATA; }
  HRESULT ImportInterface(uint64_t id, REFIID iid, void** ppv) override;

 private:
  void MarkDead();
  int fd_;
  pid_t serverPid_;
  std::mutex mutex_;
  bool dead_ = false;
};

// The client's stand-in for one server object: its IUnknown, and one proxy
// per interface asked for. Its last release releases the server's object.
class CRemoteObject final : public IUnknown {
 public:
  CRemoteObject(std::shared_ptr<ClientConnection> connection, uint64_t id);
  CRemoteObject(const CRemoteObject&) = delete;
  CRemoteObject& operator=(const CRemoteObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // The proxy of an interface the server already holds for this object.
  HRESULT Attach(REFIID iid, void** ppv);
  HRESULT Call(REFIID iid, UINT method, const WireWriter& args, std::vector<BYTE>* reply);
  ClientConnection* Connection() const { return connection_.get(); }
  // The remote object behind an interface pointer, or NULL.
  static CRemoteObject* FromUnknown(IUnknown* object);

 private:
  ~CRemoteObject();
  std::shared_ptr<ClientConnection> connection_;
  uint64_t id_;
  std::atomic<LONG> refs_{0};
  std::mutex mutex_;
  std::map<GUID, std::unique_ptr<CInterfaceProxyBase>> proxies_;
};

// A live cached connection to the server of a class, or NULL.
std::shared_ptr<ClientConnection> CachedConnection(REFCLSID clsid);
void CacheConnection(REFCLSID clsid, const std::shared_ptr<ClientConnection>& connection);
// Connects to the listening server of a class: S_OK, S_FALSE when none
// listens, or a failure (another user's socket or server) with *why. For the
// machine folder's owner an entry it does not trust at the class's name
// counts as none (S_FALSE, *why naming it): the server it starts replaces it.
HRESULT ConnectToServer(REFCLSID clsid, std::shared_ptr<ClientConnection>* out, std::wstring* why);

}  // namespace vlx::com::rpc
