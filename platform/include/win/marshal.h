// Proxies and stubs: how the calls of one interface cross between a client
// and a local server (win/localserver.h).
//
// Each interface that crosses is described once, by hand: a proxy class on the
// client's side that writes the arguments of each method and reads its
// results, and a stub function on the server's side that reads the arguments,
// calls the real object and writes the results. Both sides register the same
// description (RegisterInterfaceMarshaller) before the interface crosses;
// IUnknown, IClassFactory and IDispatch are registered by the platform.
// Methods are numbered by their vtable slot (QueryInterface 0, AddRef 1,
// Release 2, the first method of an interface on IUnknown 3, on IDispatch 7).
//
// Wire values are little-endian; every count is checked against the bytes
// that remain before anything is allocated, and a reader that runs short marks
// itself failed: the server then closes that connection, the client returns
// RPC_E_INVALID_DATAPACKET.
//
// Objects of the caller do not cross by reference. A VARIANT holding an object
// crosses only when a by-value marshaller (RegisterByValueMarshaller) knows it:
// the object is written as bytes and rebuilt on the other side, where it is a
// new, independent object. Others are refused (RPC_E_CLIENT_CANTMARSHAL_DATA,
// RPC_E_SERVER_CANTMARSHAL_DATA).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/localserver.h"
#include "win/oleauto.h"

namespace vlx::com::rpc {

// The largest frame (request or reply) a connection carries.
constexpr size_t kMaxFrameBytes = 16u * 1024u * 1024u;

// The connection a call crosses: hands out (server) or takes in (client)
// references to objects.
class MarshalContext {
 public:
  // Server side: keeps a reference to object (as iid) for the peer; *id names it.
  virtual HRESULT ExportInterface(IUnknown* object, REFIID iid, uint64_t* id) = 0;
  // Client side: a proxy for the peer's object id, answering iid.
  virtual HRESULT ImportInterface(uint64_t id, REFIID iid, void** ppv) = 0;
  // Server side: the peer's IClassFactory::LockServer. A connection counts its
  // own locks (an unlock it does not hold is refused) and gives back those it
  // still holds when it closes.
  virtual HRESULT LockServer(IClassFactory* factory, BOOL lock) { return factory->LockServer(lock); }

 protected:
  ~MarshalContext() = default;
};

class WireWriter {
 public:
  // serverSide picks the failure code of values that cannot be written.
  explicit WireWriter(MarshalContext* context = nullptr, bool serverSide = false)
      : context_(context), serverSide_(serverSide) {}

  void U8(uint8_t v) { data_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Guid(REFGUID g);
  // u32 byte count, then the bytes.
  void Bytes(const void* data, size_t size);
  // A BSTR with its byte length; NULL stays NULL.
  void Bstr(const wchar_t* text);
  void Bstr(const wchar_t* text, size_t chars);
  // A VARIANT by value (VT_BYREF: the value it points at, marked VT_BYREF).
  // Objects only through a by-value marshaller. Returns (and keeps) the failure.
  HRESULT Variant(const VARIANT& v);
  // An interface pointer handed to the peer (server side): object must be the
  // iid interface itself (as QueryInterface gives it). NULL crosses as NULL.
  HRESULT Interface(IUnknown* object, REFIID iid);

  // The first failure of a write, or S_OK.
  HRESULT Status() const { return status_; }
  void Fail(HRESULT hr) {
    if (SUCCEEDED(status_)) status_ = hr;
  }
  const std::vector<BYTE>& Data() const { return data_; }
  MarshalContext* Context() const { return context_; }
  bool ServerSide() const { return serverSide_; }

 private:
  HRESULT VariantAt(const VARIANT& v, int depth);
  std::vector<BYTE> data_;
  MarshalContext* context_;
  bool serverSide_;
  HRESULT status_ = S_OK;
};

class WireReader {
 public:
  WireReader(const BYTE* data, size_t size, MarshalContext* context = nullptr)
      : data_(data), size_(size), context_(context) {}

  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool I32(int32_t* v);
  bool Guid(GUID* g);
  bool Bytes(std::string* out);
  // A new BSTR (NULL when NULL was written); the caller frees it.
  bool Bstr(BSTR* out);
  // A new VARIANT value (the caller clears it). A VT_BYREF value comes back
  // with its VT_BYREF bit in *vt and the value itself in *out.
  bool Variant(VARIANT* out, VARTYPE* wireType = nullptr);
  // An interface pointer sent by the peer (client side); NULL when NULL was sent.
  HRESULT Interface(REFIID iid, void** ppv);

  bool Ok() const { return ok_; }
  // True when the data failed on an object that crossed whole but that its
  // by-value marshaller would not rebuild (an XML document that does not
  // load): the frame itself was sound, only the call is refused.
  bool Refused() const { return refused_; }
  bool AtEnd() const { return pos_ == size_; }
  size_t Remaining() const { return size_ - pos_; }
  // Marks the data malformed (and returns false) for checks of the caller.
  bool Malformed() {
    ok_ = false;
    return false;
  }
  // The same, for a stub: the call's result (the connection closes anyway).
  HRESULT MalformedCall() {
    ok_ = false;
    return RPC_E_INVALID_DATAPACKET;
  }

 private:
  bool Take(void* out, size_t n);
  bool VariantAt(VARIANT* out, VARTYPE* wireType, int depth);
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  MarshalContext* context_;
  bool ok_ = true;
  bool refused_ = false;
};

// ---- Client side: proxies -----------------------------------------------------------
class CRemoteObject;  // the client's stand-in for one object of the server

// The base of every interface proxy: its IUnknown belongs to the remote
// object (one identity for all its interfaces).
class CInterfaceProxyBase {
 public:
  CInterfaceProxyBase(CRemoteObject* owner, REFIID iid) : owner_(owner), iid_(iid) {}
  virtual ~CInterfaceProxyBase() = default;
  CInterfaceProxyBase(const CInterfaceProxyBase&) = delete;
  CInterfaceProxyBase& operator=(const CInterfaceProxyBase&) = delete;

  // This proxy as the interface it stands for.
  virtual IUnknown* AsInterface() = 0;

  // A writer for the arguments of a call.
  WireWriter NewArgs() const;
  // Sends one call of method (vtable slot) with args and waits for its
  // result: the method's HRESULT, or RPC_E_DISCONNECTED / RPC_E_INVALID_DATAPACKET
  // when the call did not complete, or the writer's failure. *reply receives
  // the results the stub wrote (read them with Results).
  HRESULT Call(UINT method, const WireWriter& args, std::vector<BYTE>* reply);
  WireReader Results(const std::vector<BYTE>& reply) const;

 protected:
  HRESULT OwnerQueryInterface(REFIID riid, void** ppv);
  ULONG OwnerAddRef();
  ULONG OwnerRelease();

 private:
  CRemoteObject* owner_;
  IID iid_;
};

// An interface proxy: Itf's IUnknown methods go to the remote object.
template <class Itf>
class TInterfaceProxy : public Itf, public CInterfaceProxyBase {
 public:
  TInterfaceProxy(CRemoteObject* owner, REFIID iid) : CInterfaceProxyBase(owner, iid) {}
  IUnknown* AsInterface() override { return static_cast<Itf*>(this); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return OwnerQueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return OwnerAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return OwnerRelease(); }
};

// The IDispatch methods of a proxy, for dual interfaces (slots 3 to 6).
// GetTypeInfo gives E_NOTIMPL: type information does not cross.
HRESULT ProxyGetTypeInfoCount(CInterfaceProxyBase* proxy, UINT* count);
HRESULT ProxyGetIDsOfNames(CInterfaceProxyBase* proxy, REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid,
                           DISPID* dispIds);
HRESULT ProxyInvoke(CInterfaceProxyBase* proxy, DISPID member, REFIID riid, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

template <class Itf>
class TDispatchProxy : public TInterfaceProxy<Itf> {
 public:
  using TInterfaceProxy<Itf>::TInterfaceProxy;
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { return ProxyGetTypeInfoCount(this, count); }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid, DISPID* ids) override {
    return ProxyGetIDsOfNames(this, riid, names, nameCount, lcid, ids);
  }
  STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argErr) override {
    return ProxyInvoke(this, member, riid, lcid, flags, params, result, excepInfo, argErr);
  }
};

// ---- Server side: stubs --------------------------------------------------------------
// Runs one call on the server's object (the interface pointer of the
// marshaller's iid): reads the arguments from in, writes the results to out,
// returns the method's HRESULT. RPC_E_INVALIDMETHOD for a slot it does not know.
using StubFunction = HRESULT (*)(IUnknown* object, UINT method, WireReader& in, WireWriter& out);
// The stub of the IDispatch slots 3 to 6, for the stubs of dual interfaces.
HRESULT DispatchStub(IDispatch* object, UINT method, WireReader& in, WireWriter& out);

// ---- Registration -----------------------------------------------------------------------
struct InterfaceMarshaller {
  IID iid;
  const wchar_t* name;
  CInterfaceProxyBase* (*createProxy)(CRemoteObject* owner);
  StubFunction stub;
};
// Registers the proxy and stub of an interface (the first registration of an
// iid wins). Returns true, so that it can initialise a static flag.
bool RegisterInterfaceMarshaller(const InterfaceMarshaller& marshaller);
// False when the interface has no proxy and stub here.
bool FindInterfaceMarshaller(REFIID iid, InterfaceMarshaller* out);

// An object that crosses by value in a VARIANT (VT_DISPATCH / VT_UNKNOWN).
struct ByValueMarshaller {
  // The kind's name on the wire ("xmldom", ...).
  const wchar_t* name;
  // S_OK with the object's bytes when it is of this kind; S_FALSE when it is not.
  HRESULT (*serialize)(IUnknown* object, std::string* bytes);
  // A new object rebuilt from the bytes.
  HRESULT (*deserialize)(const std::string& bytes, IDispatch** object);
};
// Marshallers are asked in the order of registration; a name registers once.
bool RegisterByValueMarshaller(const ByValueMarshaller& marshaller);

}  // namespace vlx::com::rpc
