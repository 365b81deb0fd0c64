// The server side of local servers: registered class objects, the listening
// sockets, one thread per client connection with the objects handed to that
// client, and the process count that decides when the server may end.
#include <cxxabi.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "rpc_internal.h"
#include "rpc_session.h"
#include "rpc_transport.h"
#include "vlx/machinepeer.h"
#include "win/eventlog.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::com::rpc {
namespace {

constexpr HRESULT RPC_E_SERVERFAULT = VLX_HR(0x80010105u);

// ---- One client connection ---------------------------------------------------------------------
class ServerConnection final : public MarshalContext, public ServerSession {
 public:
  // fd -1: a session without a socket.
  explicit ServerConnection(int fd) : fd_(fd) {}
  ~ServerConnection() override {
    ReleaseAll();
    if (fd_ >= 0) ::close(fd_);
  }

  // Serves requests until the client goes or sends something malformed.
  void Run() {
    std::vector<BYTE> request;
    while (ReadFrame(fd_, &request)) {
      std::vector<BYTE> reply;
      if (!Serve(request, &reply) || !WriteFrame(fd_, reply)) break;
    }
  }

  HRESULT ExportInterface(IUnknown* object, REFIID iid, uint64_t* id) override {
    InterfaceMarshaller m{};
    if (iid != IID_IUnknown && !FindInterfaceMarshaller(iid, &m)) return E_NOINTERFACE;
    IUnknown* identity = nullptr;
    HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr)) return hr;
    Entry e;
    e.identity = identity;
    object->AddRef();
    e.interfaces[iid] = object;
    *id = nextId_++;
    entries_.emplace(*id, std::move(e));
    return S_OK;
  }
  HRESULT ImportInterface(uint64_t, REFIID, void**) override { return RPC_E_SERVER_CANTUNMARSHAL_DATA; }
  HRESULT Export(IUnknown* object, REFIID iid, uint64_t* id) override { return ExportInterface(object, iid, id); }

  // A client gives back only locks it took; what it still holds goes with it.
  HRESULT LockServer(IClassFactory* factory, BOOL lock) override {
    auto it = locks_.find(factory);
    if (!lock) {
      if (it == locks_.end()) return E_UNEXPECTED;
      const HRESULT hr = factory->LockServer(FALSE);
      if (FAILED(hr)) return hr;
      if (--it->second == 0) {
        locks_.erase(it);
        factory->Release();
      }
      return hr;
    }
    const HRESULT hr = factory->LockServer(TRUE);
    if (FAILED(hr)) return hr;
    if (it == locks_.end()) {
      factory->AddRef();
      locks_.emplace(factory, 1);
    } else {
      ++it->second;
    }
    return hr;
  }

 private:
  struct Entry {
    IUnknown* identity = nullptr;
    std::map<GUID, IUnknown*> interfaces;
  };

  static void ReleaseEntry(Entry& e) {
    for (auto& [iid, p] : e.interfaces) p->Release();
    if (e.identity) e.identity->Release();
  }

  void ReleaseAll() {
    // Releasing may run destructors that call back into the runtime: take
    // the entries out first.
    std::map<uint64_t, Entry> entries;
    entries.swap(entries_);
    for (auto& [id, e] : entries) ReleaseEntry(e);
    std::map<IClassFactory*, ULONG> locks;
    locks.swap(locks_);
    for (auto& [factory, count] : locks) {
      for (ULONG k = 0; k < count; ++k) factory->LockServer(FALSE);
      factory->Release();
    }
  }

  // One request; false when it is malformed (the connection then closes).
  bool Serve(const std::vector<BYTE>& request, std::vector<BYTE>* reply) override {
    WireReader in(request.data(), request.size(), this);
    WireWriter out(this, true);
    uint8_t op = 0;
    if (!in.U8(&op)) return false;
    HRESULT hr = E_UNEXPECTED;
    switch (op) {
      case kOpGetClass: {
        CLSID clsid{};
        if (!in.Guid(&clsid) || !in.AtEnd()) return false;
        hr = GetClass(clsid, out);
        break;
      }
      case kOpQuery: {
        uint64_t id = 0;
        IID iid{};
        if (!in.U64(&id) || !in.Guid(&iid) || !in.AtEnd()) return false;
        hr = Query(id, iid);
        break;
      }
      case kOpCall: {
        uint64_t id = 0;
        IID iid{};
        uint32_t slot = 0;
        if (!in.U64(&id) || !in.Guid(&iid) || !in.U32(&slot)) return false;
        hr = CallStub(id, iid, slot, in, out);
        if (!in.Ok()) {
          // An argument that crossed whole but could not be rebuilt (an XML
          // document that does not load) fails the call before it is made;
          // the client and its other objects stay connected.
          if (!in.Refused()) return false;
          hr = RPC_E_SERVER_CANTUNMARSHAL_DATA;
          out.Fail(hr);
        }
        break;
      }
      case kOpRelease: {
        uint64_t id = 0;
        if (!in.U64(&id) || !in.AtEnd()) return false;
        auto it = entries_.find(id);
        if (it == entries_.end()) {
          hr = RPC_E_DISCONNECTED;
        } else {
          Entry e = std::move(it->second);
          entries_.erase(it);
          ReleaseEntry(e);
          hr = S_OK;
        }
        break;
      }
      default:
        return false;
    }
    // Results that cannot be sent leave only the failure.
    if (SUCCEEDED(out.Status()) && out.Data().size() > kMaxFrameBytes - 4) out.Fail(RPC_E_SERVER_CANTMARSHAL_DATA);
    WireWriter head;
    if (FAILED(out.Status())) hr = out.Status();
    head.I32(hr);
    *reply = head.Data();
    if (SUCCEEDED(out.Status())) reply->insert(reply->end(), out.Data().begin(), out.Data().end());
    return true;
  }

  HRESULT GetClass(REFCLSID clsid, WireWriter& out);

  HRESULT Query(uint64_t id, REFIID iid) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return RPC_E_DISCONNECTED;
    Entry& e = it->second;
    if (e.interfaces.count(iid)) return S_OK;
    InterfaceMarshaller m{};
    if (!FindInterfaceMarshaller(iid, &m)) return E_NOINTERFACE;
    IUnknown* p = nullptr;
    const HRESULT hr = e.identity->QueryInterface(iid, reinterpret_cast<void**>(&p));
    if (FAILED(hr)) return hr;
    if (!p) return E_NOINTERFACE;
    e.interfaces[iid] = p;
    return S_OK;
  }

  HRESULT CallStub(uint64_t id, REFIID iid, uint32_t slot, WireReader& in, WireWriter& out) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return RPC_E_DISCONNECTED;
    auto itf = it->second.interfaces.find(iid);
    InterfaceMarshaller m{};
    if (itf == it->second.interfaces.end() || !FindInterfaceMarshaller(iid, &m)) return RPC_E_INVALIDMETHOD;
    IUnknown* object = itf->second;
    object->AddRef();  // a call may release the entry's own references (through another call)
    HRESULT hr;
    try {
      hr = m.stub(object, slot, in, out);
    } catch (abi::__forced_unwind&) {
      object->Release();
      throw;
    } catch (...) {
      hr = RPC_E_SERVERFAULT;
    }
    object->Release();
    return hr;
  }

  int fd_;
  std::map<uint64_t, Entry> entries_;
  std::map<IClassFactory*, ULONG> locks_;  // LockServer(TRUE) not yet given back, per class object
  uint64_t nextId_ = 1;
};

// ---- Registered classes and the process count ----------------------------------------------------
struct Listener {
  CLSID clsid{};
  int fd = -1;
  int lockFd = -1;
  std::string path;
  std::thread thread;
};

struct ClassEntry {
  CLSID clsid{};
  IUnknown* object = nullptr;
  DWORD contexts = 0;
  DWORD flags = 0;
  std::unique_ptr<Listener> listener;
};

struct ServerState {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<DWORD, ClassEntry> classes;
  DWORD nextCookie = 1;
  ULONG processRefs = 0;
  int connections = 0;
};

// Never destroyed: connection threads may outlive static destruction.
ServerState& State() {
  static ServerState* state = new ServerState;
  return *state;
}

void ServeConnection(int fd) {
  {
    ServerConnection connection(fd);
    connection.Run();
  }
  ServerState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.connections;
  s.changed.notify_all();
}

void AcceptLoop(Listener* l) {
  for (;;) {
    const int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return;  // shut down
    }
    ucred peer{};
    if (!vlx::machine::PeerAllowed(fd, &peer)) {
      LogComEvent(EVENTLOG_WARNING_TYPE,
                  L"COM server " + GuidToString(l->clsid) + L": refused a client of another user (pid " +
                      std::to_wstring(peer.pid) + L", uid " + std::to_wstring(peer.uid) + L")");
      ::close(fd);
      continue;
    }
    {
      ServerState& s = State();
      std::lock_guard<std::mutex> lock(s.mutex);
      ++s.connections;
      s.changed.notify_all();
    }
    std::thread(ServeConnection, fd).detach();
  }
}

// Takes the class's server lock and listens on its socket.
HRESULT StartListener(REFCLSID clsid, std::unique_ptr<Listener>* out) {
  std::string folder;
  std::wstring why;
  if (FAILED(CheckedRuntimeFolder(&folder, &why))) {
    LogComEvent(EVENTLOG_ERROR_TYPE, L"COM server " + GuidToString(clsid) + L": " + why);
    return E_ACCESSDENIED;
  }
  auto l = std::make_unique<Listener>();
  l->clsid = clsid;
  l->path = ClassSocketPath(clsid);
  bool held = false;
  std::string taken;
  l->lockFd = TakeLockFile(ClassServerLockPath(clsid), std::chrono::milliseconds(0), &held, &taken);
  if (l->lockFd < 0) return held ? CO_E_OBJISREG : E_ACCESSDENIED;  // held: another process serves the class
  // Whatever stands at the name (a socket of a server that is gone, a
  // member's entry in the owner's run/) is replaced by the machine's one rule.
  l->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string placing;
  if (l->fd < 0 || !vlx::machine::ListenInPlace(l->fd, l->path, 64, &placing)) {
    const DWORD err = static_cast<DWORD>(errno);
    if (l->fd >= 0) {
      ::close(l->fd);
      LogComEvent(EVENTLOG_ERROR_TYPE, L"COM server " + GuidToString(clsid) + L": " + vlx::text::FromUtf8(placing));
    }
    ::close(l->lockFd);
    return err == ENAMETOOLONG ? HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) : HRESULT_FROM_WIN32(err);
  }
  l->thread = std::thread(AcceptLoop, l.get());
  *out = std::move(l);
  return S_OK;
}

void StopListener(std::unique_ptr<Listener> l) {
  if (!l) return;
  ::shutdown(l->fd, SHUT_RDWR);  // ends the accept loop
  l->thread.join();
  ::unlink(l->path.c_str());
  ::close(l->fd);
  ::close(l->lockFd);  // last: another server may take the class only now
}

// Takes every listener out of the table (under the lock) for stopping outside it.
std::vector<std::unique_ptr<Listener>> TakeListeners(ServerState& s) {
  std::vector<std::unique_ptr<Listener>> taken;
  for (auto& [cookie, c] : s.classes) {
    if (c.listener) taken.push_back(std::move(c.listener));
  }
  return taken;
}

bool Serves(const ClassEntry& c, DWORD clsContext) {
  if ((clsContext & CLSCTX_LOCAL_SERVER) && (c.contexts & CLSCTX_LOCAL_SERVER)) return true;
  if (clsContext & CLSCTX_INPROC_SERVER) {
    if (c.contexts & CLSCTX_INPROC_SERVER) return true;
    if ((c.contexts & CLSCTX_LOCAL_SERVER) && (c.flags & REGCLS_MULTIPLEUSE)) return true;
  }
  return false;
}

HRESULT ServerConnection::GetClass(REFCLSID clsid, WireWriter& out) {
  IUnknown* object = nullptr;
  {
    ServerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [cookie, c] : s.classes) {
      if (c.clsid == clsid && c.listener) {
        object = c.object;
        object->AddRef();
        break;
      }
    }
  }
  if (!object) return CO_E_SERVER_STOPPING;
  IUnknown* factory = nullptr;
  HRESULT hr = object->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
  object->Release();
  if (FAILED(hr)) return hr;
  hr = out.Interface(factory, IID_IClassFactory);
  factory->Release();
  return hr;
}

}  // namespace

std::unique_ptr<ServerSession> NewServerSession() { return std::make_unique<ServerConnection>(-1); }

}  // namespace vlx::com::rpc

using namespace vlx::com::rpc;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD clsContext, DWORD flags, LPDWORD cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  *cookie = 0;
  if ((flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) return E_INVALIDARG;  // single use
  if ((clsContext & (CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER)) == 0) return E_INVALIDARG;
  ServerState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [k, c] : s.classes) {
      if (c.clsid == clsid) return CO_E_OBJISREG;
    }
  }
  std::unique_ptr<Listener> listener;
  if ((clsContext & CLSCTX_LOCAL_SERVER) && !(flags & REGCLS_SUSPENDED)) {
    const HRESULT hr = StartListener(clsid, &listener);
    if (FAILED(hr)) return hr;
  }
  object->AddRef();
  std::lock_guard<std::mutex> lock(s.mutex);
  ClassEntry entry;
  entry.clsid = clsid;
  entry.object = object;
  entry.contexts = clsContext;
  entry.flags = flags;
  entry.listener = std::move(listener);
  *cookie = s.nextCookie++;
  s.classes.emplace(*cookie, std::move(entry));
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  ServerState& s = State();
  ClassEntry entry;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.classes.find(cookie);
    if (it == s.classes.end()) return CO_E_OBJNOTREG;
    entry = std::move(it->second);
    s.classes.erase(it);
  }
  StopListener(std::move(entry.listener));
  entry.object->Release();
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  ServerState& s = State();
  std::vector<CLSID> waiting;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [cookie, c] : s.classes) {
      if ((c.contexts & CLSCTX_LOCAL_SERVER) && !c.listener) waiting.push_back(c.clsid);
    }
  }
  HRESULT result = S_OK;
  for (const CLSID& clsid : waiting) {
    std::unique_ptr<Listener> listener;
    const HRESULT hr = StartListener(clsid, &listener);
    if (FAILED(hr)) {
      if (SUCCEEDED(result)) result = hr;
      continue;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    for (auto& [cookie, c] : s.classes) {
      if (c.clsid == clsid && !c.listener) {
        c.listener = std::move(listener);
        break;
      }
    }
    lock.unlock();
    StopListener(std::move(listener));  // revoked meanwhile (no-op when placed)
  }
  return result;
}

HRESULT CoSuspendClassObjects() {
  ServerState& s = State();
  std::vector<std::unique_ptr<Listener>> taken;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    taken = TakeListeners(s);
  }
  for (auto& l : taken) StopListener(std::move(l));
  return S_OK;
}

ULONG CoAddRefServerProcess() {
  ServerState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.processRefs;
  s.changed.notify_all();
  return s.processRefs;
}

ULONG CoReleaseServerProcess() {
  ServerState& s = State();
  std::vector<std::unique_ptr<Listener>> taken;
  ULONG refs = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.processRefs > 0) --s.processRefs;
    refs = s.processRefs;
    // The last object is gone: new clients go to a new server.
    if (refs == 0) taken = TakeListeners(s);
    s.changed.notify_all();
  }
  for (auto& l : taken) StopListener(std::move(l));
  return refs;
}

namespace vlx::com {

HRESULT WaitForLocalServerIdle(DWORD graceMs) {
  ServerState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto idle = [&s] { return s.processRefs == 0 && s.connections == 0; };
  for (;;) {
    s.changed.wait(lock, idle);
    if (s.changed.wait_for(lock, std::chrono::milliseconds(graceMs), [&] { return !idle(); })) continue;
    // Idle for the grace period: stop accepting, then make sure that no client
    // was accepted meanwhile (its connection is counted before its accept
    // loop ends); such a client is served to its end first.
    std::vector<std::unique_ptr<Listener>> taken = TakeListeners(s);
    lock.unlock();
    for (auto& l : taken) StopListener(std::move(l));
    lock.lock();
    if (idle()) return S_OK;
  }
}

namespace detail {

IUnknown* FindRegisteredClassObject(REFCLSID clsid, DWORD clsContext) {
  ServerState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& [cookie, c] : s.classes) {
    if (c.clsid == clsid && Serves(c, clsContext)) {
      c.object->AddRef();
      return c.object;
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace vlx::com
