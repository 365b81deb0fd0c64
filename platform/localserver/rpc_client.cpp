// The client side of local servers: one connection per server class, the
// client's stand-in for each server object (one identity, one proxy per
// interface), and the calls that cross.
#include "rpc_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "rpc_transport.h"
#include "vlx/machinepeer.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::com::rpc {
namespace {

// {B7A4E2C1-6F0D-4A8B-9C3E-1D5F7A2B4C60}: asks an IUnknown whether it is a remote object.
constexpr IID IID_IVlxRemoteObject = {0xB7A4E2C1, 0x6F0D, 0x4A8B, {0x9C, 0x3E, 0x1D, 0x5F, 0x7A, 0x2B, 0x4C, 0x60}};

// Clients of the machine group may reach a server, but a server is only ever
// this user's (or root's): a member's socket in run/ never stands in for it.
constexpr vlx::machine::Trusted kServer = vlx::machine::Trusted::kThisUserOrRoot;
// A server accepts at once; a queue that stays full this long is not waited on.
constexpr std::chrono::milliseconds kConnectPatience{2000};

}  // namespace

// ---- Connection -------------------------------------------------------------------------------------
ClientConnection::ClientConnection(int fd, pid_t serverPid) : fd_(fd), serverPid_(serverPid) {}
// The socket closes only when the last shared owner lets go; each CRemoteObject holds one, while
// the class cache holds only a weak reference.
ClientConnection::~ClientConnection() { ::close(fd_); }

// The mutex is held from write to read, so each request is paired with its own reply. After any
// failed write or read, later callers get RPC_E_DISCONNECTED without touching the socket. Only the
// decoding of the reply happens outside the lock.
HRESULT ClientConnection::Exchange(const std::vector<BYTE>& request, std::vector<BYTE>* results) {
  results->clear();
  std::vector<BYTE> reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dead_) return RPC_E_DISCONNECTED;
    if (!WriteFrame(fd_, request) || !ReadFrame(fd_, &reply)) {
      dead_ = true;
      ::shutdown(fd_, SHUT_RDWR);
      return RPC_E_DISCONNECTED;
    }
  }
  // A reply starts with the server's 4-byte HRESULT. For a 10-byte reply, hr comes from bytes 0..3
  // and *results gets the other 6 bytes.
  WireReader r(reply.data(), reply.size());
  int32_t hr = 0;
  // A reply too short to hold the HRESULT leaves the stream out of step, so the connection is
  // given up.
  if (!r.I32(&hr)) {
    MarkDead();
    return RPC_E_INVALID_DATAPACKET;
  }
  results->assign(reply.begin() + 4, reply.end());
  return hr;
}

// shutdown rather than close keeps fd_ valid and owned until the destructor closes it.
void ClientConnection::MarkDead() {
  std::lock_guard<std::mutex> lock(mutex_);
  dead_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool ClientConnection::Dead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dead_;
}

// Every imported id gets its own CRemoteObject. Its refs_ go 0, then 1 from the temporary AddRef,
// then 2 when Attach succeeds, then back to 1. The caller then holds the only reference.
HRESULT ClientConnection::ImportInterface(uint64_t id, REFIID iid, void** ppv) {
  auto* object = new CRemoteObject(shared_from_this(), id);
  object->AddRef();
  const HRESULT hr = object->Attach(iid, ppv);
  object->Release();  // on failure this releases the server's object too
  return hr;
}

// The request is one op byte and the clsid. The reader has this connection as its context, so the
// factory in the results is imported through ImportInterface as a remote object.
HRESULT ClientConnection::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  WireWriter request;
  request.U8(kOpGetClass);
  request.Guid(clsid);
  std::vector<BYTE> results;
  HRESULT hr = Exchange(request.Data(), &results);
  if (FAILED(hr)) return hr;
  WireReader r(results.data(), results.size(), this);
  IUnknown* factory = nullptr;
  hr = r.Interface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return RPC_E_INVALID_DATAPACKET;
  hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// ---- Remote object ---------------------------------------------------------------------------------
CRemoteObject::CRemoteObject(std::shared_ptr<ClientConnection> connection, uint64_t id)
    : connection_(std::move(connection)), id_(id) {}

CRemoteObject::~CRemoteObject() = default;

// Identity IIDs are answered locally, and a cached proxy needs no round trip. Otherwise an IID
// with no marshaller is refused before the server is asked. kOpQuery makes the server obtain the
// interface first, and Attach then builds the proxy. Each pointer returned adds one reference to
// this object, whichever proxy it is.
HRESULT CRemoteObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IVlxRemoteObject) {
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = proxies_.find(riid);
    if (it != proxies_.end()) {
      *ppv = it->second->AsInterface();
      AddRef();
      return S_OK;
    }
  }
  InterfaceMarshaller m{};
  if (!FindInterfaceMarshaller(riid, &m)) return E_NOINTERFACE;
  WireWriter request;
  request.U8(kOpQuery);
  request.U64(id_);
  request.Guid(riid);
  std::vector<BYTE> results;
  const HRESULT hr = connection_->Exchange(request.Data(), &results);
  if (FAILED(hr)) return hr;
  return Attach(riid, ppv);
}

ULONG CRemoteObject::AddRef() { return static_cast<ULONG>(++refs_); }

// The proxies are owned by proxies_ and are destroyed with this object. The server is told of the
// release before the delete, and the result is ignored.
ULONG CRemoteObject::Release() {
  const LONG n = --refs_;
  if (n == 0) {
    WireWriter request;
    request.U8(kOpRelease);
    request.U64(id_);
    std::vector<BYTE> results;
    connection_->Exchange(request.Data(), &results);  // a dead server has released it already
    delete this;
  }
  return static_cast<ULONG>(n);
}

// Attach makes no round trip, so it is only correct once the server holds iid for this id. The
// lock makes concurrent callers share one proxy. If createProxy returns null, the map keeps an
// empty slot, and a later Attach tries again.
HRESULT CRemoteObject::Attach(REFIID iid, void** ppv) {
  *ppv = nullptr;
  if (iid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  InterfaceMarshaller m{};
  if (!FindInterfaceMarshaller(iid, &m)) return E_NOINTERFACE;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = proxies_[iid];
  if (!slot) slot.reset(m.createProxy(this));
  if (!slot) return E_OUTOFMEMORY;
  *ppv = slot->AsInterface();
  AddRef();
  return S_OK;
}

// The frame is op, id, iid and method, followed by the argument bytes. A failure recorded while
// writing the arguments is returned before anything is sent. The size is checked before anything
// is written.
HRESULT CRemoteObject::Call(REFIID iid, UINT method, const WireWriter& args, std::vector<BYTE>* reply) {
  reply->clear();
  if (FAILED(args.Status())) return args.Status();
  WireWriter request;
  request.U8(kOpCall);
  request.U64(id_);
  request.Guid(iid);
  request.U32(method);
  std::vector<BYTE> frame = request.Data();
  frame.insert(frame.end(), args.Data().begin(), args.Data().end());
  if (frame.size() > kMaxFrameBytes) return RPC_E_CLIENT_CANTMARSHAL_DATA;
  return connection_->Exchange(frame, reply);
}

// This relies on QueryInterface above handing back the object's own IUnknown for
// IID_IVlxRemoteObject. After the Release, the pointer stays valid only as long as the caller's
// reference does.
CRemoteObject* CRemoteObject::FromUnknown(IUnknown* object) {
  if (!object) return nullptr;
  void* p = nullptr;
  if (FAILED(object->QueryInterface(IID_IVlxRemoteObject, &p)) || !p) return nullptr;
  auto* remote = static_cast<CRemoteObject*>(static_cast<IUnknown*>(p));
  remote->Release();  // the caller's own reference keeps it
  return remote;
}

// ---- Interface proxies -----------------------------------------------------------------------------
WireWriter CInterfaceProxyBase::NewArgs() const { return WireWriter(owner_->Connection()); }

// Every call a proxy makes carries the proxy's iid through the owner.
HRESULT CInterfaceProxyBase::Call(UINT method, const WireWriter& args, std::vector<BYTE>* reply) {
  return owner_->Call(iid_, method, args, reply);
}

// Interfaces found in the results are imported as remote objects on the same connection.
WireReader CInterfaceProxyBase::Results(const std::vector<BYTE>& reply) const {
  return WireReader(reply.data(), reply.size(), owner_->Connection());
}

// Proxies keep no count of their own, so a remote object and all of its interfaces share the one
// refs_.
HRESULT CInterfaceProxyBase::OwnerQueryInterface(REFIID riid, void** ppv) { return owner_->QueryInterface(riid, ppv); }
ULONG CInterfaceProxyBase::OwnerAddRef() { return owner_->AddRef(); }
ULONG CInterfaceProxyBase::OwnerRelease() { return owner_->Release(); }

// ---- Connections by class ------------------------------------------------------------------------------
namespace {

// Holding weak pointers means the cache never keeps a connection open by itself.
struct ConnectionCache {
  std::mutex mutex;
  std::map<GUID, std::weak_ptr<ClientConnection>> byClass;
};

// The cache is allocated once and never deleted, so it stays usable during static destruction.
ConnectionCache& Cache() {
  static ConnectionCache* cache = new ConnectionCache;
  return *cache;
}

}  // namespace

// Expired and dead entries are erased on lookup, so a connection that Exchange gave up on is
// replaced on the next activation. Dead() takes the connection's mutex, so this lookup waits while
// a call is in flight on that connection.
std::shared_ptr<ClientConnection> CachedConnection(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(Cache().mutex);
  auto it = Cache().byClass.find(clsid);
  if (it == Cache().byClass.end()) return nullptr;
  auto connection = it->second.lock();
  if (!connection || connection->Dead()) {
    Cache().byClass.erase(it);
    return nullptr;
  }
  return connection;
}

// Passing nullptr stores an empty weak pointer, which the next CachedConnection erases.
void CacheConnection(REFCLSID clsid, const std::shared_ptr<ClientConnection>& connection) {
  std::lock_guard<std::mutex> lock(Cache().mutex);
  Cache().byClass[clsid] = connection;
}

// The runtime folder is checked before anything else. A path too long for sockaddr_un is reported
// by name rather than by a failed connect.
HRESULT ConnectToServer(REFCLSID clsid, std::shared_ptr<ClientConnection>* out, std::wstring* why) {
  std::string folder;
  HRESULT hr = CheckedRuntimeFolder(&folder, why);
  if (FAILED(hr)) return hr;
  const std::string path = ClassSocketPath(clsid);
  sockaddr_un addr{};
  if (!vlx::machine::SocketAddress(path, &addr)) {
    *why = L"the socket path is too long for the machine folder";
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  ucred server{};
  std::string untrusted;
  // Only a listener owned by this user or root is accepted here. The server's pid is taken from
  // the peer credentials.
  const int fd = vlx::machine::ConnectTrusted(path, SOCK_STREAM, kServer, kConnectPatience, &server, &untrusted);
  if (fd >= 0) {
    why->clear();
    *out = std::make_shared<ClientConnection>(fd, server.pid);
    return S_OK;
  }
  // The result is chosen from the errno that ConnectTrusted left. For example, ECONNREFUSED gives
  // S_FALSE with an empty *why, which callers take as no server listening.
  switch (errno) {
    case ENOENT:
    case ECONNREFUSED:
      why->clear();
      return S_FALSE;  // nobody serves it (a socket left by a server that is gone)
    case EACCES:
      *why = vlx::text::FromUtf8(untrusted);
      // The machine folder's owner replaces what stands in its run/: the
      // server it starts takes the name. Anyone else does not use it.
      return ::geteuid() == vlx::machine::FolderOwner() ? S_FALSE : E_ACCESSDENIED;
    case EAGAIN:
      *why = L"the server's queue of connections stayed full for " +
             std::to_wstring(kConnectPatience.count()) + L" ms";
      return CO_E_SERVER_EXEC_FAILURE;
    default:
      return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
  }
}

}  // namespace vlx::com::rpc

namespace vlx::com {

// The result is 0 for null and for any object that does not answer IID_IVlxRemoteObject.
DWORD RemoteServerProcessId(IUnknown* object) {
  rpc::CRemoteObject* remote = rpc::CRemoteObject::FromUnknown(object);
  return remote ? static_cast<DWORD>(remote->Connection()->ServerPid()) : 0;
}

}  // namespace vlx::com
