// Proxies and stubs of the interfaces the platform itself carries between
// processes: IClassFactory and IDispatch (also the IDispatch part of dual
// interfaces).
#include <cstring>

#include "rpc_transport.h"

namespace vlx::com::rpc {
namespace {

// ---- IClassFactory ------------------------------------------------------------------------------------
constexpr UINT kCreateInstance = 3;
// Proxy and stub must agree on these numbers; they follow the three IUnknown slots, so
// CreateInstance is 3 and LockServer is 4.
constexpr UINT kLockServer = 4;

// Client side of IClassFactory: each method packs its arguments in a fixed order, sends them
// through Call under its method number and unpacks the reply in the order ClassFactoryStub writes
// it.
class CClassFactoryProxy final : public TInterfaceProxy<IClassFactory> {
 public:
  explicit CClassFactoryProxy(CRemoteObject* owner) : TInterfaceProxy(owner, IID_IClassFactory) {}

  // Only riid crosses; the new object comes back as an interface in the reply and is rebuilt into
  // *ppv.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;  // an object in another process cannot be aggregated
    WireWriter args = NewArgs();
    args.Guid(riid);
    std::vector<BYTE> reply;
    HRESULT hr = Call(kCreateInstance, args, &reply);
    if (FAILED(hr)) return hr;
    WireReader results = Results(reply);
    const HRESULT got = results.Interface(riid, ppv);
    // A failure to rebuild the interface wins; otherwise the server's own result, which may be a
    // success code other than S_OK, passes through.
    return FAILED(got) ? got : hr;
  }
  // The lock crosses as 0 or 1, and the reply body is not read: Call's result is the whole answer.
  STDMETHODIMP LockServer(BOOL lock) override {
    WireWriter args = NewArgs();
    args.U32(lock ? 1u : 0u);
    std::vector<BYTE> reply;
    return Call(kLockServer, args, &reply);
  }
};

// Server side of IClassFactory: reads each argument in the order the proxy wrote it, and any byte
// left over makes the call malformed.
HRESULT ClassFactoryStub(IUnknown* object, UINT method, WireReader& in, WireWriter& out) {
  auto* factory = reinterpret_cast<IClassFactory*>(object);
  if (method == kCreateInstance) {
    IID iid{};
    if (!in.Guid(&iid) || !in.AtEnd()) return in.MalformedCall();
    void* created = nullptr;
    // The outer is always null here, matching the proxy's refusal of aggregation.
    HRESULT hr = factory->CreateInstance(nullptr, iid, &created);
    if (FAILED(hr)) return hr;
    auto* unknown = static_cast<IUnknown*>(created);
    const HRESULT sent = out.Interface(unknown, iid);
    // The reference CreateInstance returned is dropped here whether or not writing the interface
    // succeeded.
    unknown->Release();
    return FAILED(sent) ? sent : hr;
  }
  if (method == kLockServer) {
    uint32_t lock = 0;
    if (!in.U32(&lock) || !in.AtEnd()) return in.MalformedCall();
    // Locks belong to the connection, which counts them.
    MarshalContext* connection = out.Context();
    // Without a connection context the lock goes straight to the factory.
    return connection ? connection->LockServer(factory, lock ? TRUE : FALSE) : factory->LockServer(lock ? TRUE : FALSE);
  }
  // Any other method number, including the IUnknown slots 0 to 2, is refused.
  return RPC_E_INVALIDMETHOD;
}

// ---- IDispatch --------------------------------------------------------------------------------------
constexpr UINT kGetTypeInfoCount = 3;
// As with IClassFactory, the IDispatch slots follow IUnknown's three: 3 to 6.
constexpr UINT kGetTypeInfo = 4;
constexpr UINT kGetIDsOfNames = 5;
constexpr UINT kInvoke = 6;

// Bits of the last byte of an Invoke request, one for each out-parameter the caller supplied; the
// reply carries only those parts. A caller passing result and argErr sends 1 | 4 = 5.
constexpr uint8_t kWantResult = 1;
constexpr uint8_t kWantExcepInfo = 2;
constexpr uint8_t kWantArgErr = 4;

// Adds only the binding to IID_IDispatch; the method bodies come from the TDispatchProxy base.
class CDispatchProxy final : public TDispatchProxy<IDispatch> {
 public:
  explicit CDispatchProxy(CRemoteObject* owner) : TDispatchProxy(owner, IID_IDispatch) {}
};

// Puts a value that came back into the caller's VT_BYREF argument.
void StoreByRef(const VARIANT& arg, VARIANT* value) {
  // Strips VT_BYREF and the other flag bits, so a VT_BYREF | VT_I4 argument compares as VT_I4.
  const VARTYPE base = arg.vt & VT_TYPEMASK;
  if (base == VT_VARIANT) {
    VariantClear(arg.pvarVal);
    *arg.pvarVal = *value;
    // The VARIANT was moved into the caller's slot; marking it empty keeps the caller's
    // VariantClear on value from freeing it.
    value->vt = VT_EMPTY;
    return;
  }
  if (value->vt != base) return;  // the stub keeps the type; anything else is left alone
  if (base == VT_BSTR) {
    // The old string is freed and the new one handed over; value is emptied for the same reason as
    // above.
    SysFreeString(*arg.pbstrVal);
    *arg.pbstrVal = value->bstrVal;
    value->vt = VT_EMPTY;
    return;
  }
  // Other types are copied as raw bytes from the start of the union, where llVal shares its
  // address with every scalar member; a size of zero or less copies nothing.
  const int size = VariantValueSize(base);
  if (size > 0) std::memcpy(arg.byref, &value->llVal, static_cast<size_t>(size));
}

}  // namespace

// Sends no arguments; the reply holds one U32. *count is zeroed first so it reads 0 after any
// failure.
HRESULT ProxyGetTypeInfoCount(CInterfaceProxyBase* proxy, UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  WireWriter args = proxy->NewArgs();
  std::vector<BYTE> reply;
  const HRESULT hr = proxy->Call(kGetTypeInfoCount, args, &reply);
  if (FAILED(hr)) return hr;
  WireReader results = proxy->Results(reply);
  uint32_t n = 0;
  if (!results.U32(&n)) return RPC_E_INVALID_DATAPACKET;
  *count = n;
  return hr;
}

HRESULT ProxyGetIDsOfNames(CInterfaceProxyBase* proxy, REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid,
                           DISPID* dispIds) {
  if ((nameCount && !names) || (nameCount && !dispIds)) return E_INVALIDARG;
  WireWriter args = proxy->NewArgs();
  args.Guid(riid);
  args.U32(lcid);
  args.U32(nameCount);
  for (UINT k = 0; k < nameCount; ++k) {
    // A null name stops the call before anything is sent.
    if (!names[k]) return E_INVALIDARG;
    args.Bstr(names[k], std::wcslen(names[k]));
  }
  std::vector<BYTE> reply;
  const HRESULT hr = proxy->Call(kGetIDsOfNames, args, &reply);
  // Only these two results mean there is no reply to read; on other failures, such as an unknown
  // name, the stub still sends its ids and they are read.
  if (hr == RPC_E_DISCONNECTED || hr == RPC_E_INVALID_DATAPACKET) return hr;
  WireReader results = proxy->Results(reply);
  uint32_t n = 0;
  // A count that does not match reports the call's own failure when there is one, and a bad packet
  // otherwise.
  if (!results.U32(&n) || n != nameCount) return FAILED(hr) ? hr : RPC_E_INVALID_DATAPACKET;
  for (UINT k = 0; k < nameCount; ++k) {
    int32_t id = DISPID_UNKNOWN;
    if (!results.I32(&id)) return RPC_E_INVALID_DATAPACKET;
    dispIds[k] = id;
  }
  return hr;
}

HRESULT ProxyInvoke(CInterfaceProxyBase* proxy, DISPID member, REFIID riid, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  // Null params count as a call with no arguments.
  const UINT argCount = params ? params->cArgs : 0;
  const UINT namedCount = params ? params->cNamedArgs : 0;
  // Named arguments are a subset of rgvarg, so more names than arguments is refused.
  if ((argCount && !params->rgvarg) || (namedCount && !params->rgdispidNamedArgs) || namedCount > argCount) {
    return E_INVALIDARG;
  }
  // The result and exception info are reset before anything can fail, so the caller never sees
  // stale values in them.
  if (result) VariantInit(result);
  if (excepInfo) std::memset(excepInfo, 0, sizeof *excepInfo);
  WireWriter args = proxy->NewArgs();
  args.I32(member);
  args.Guid(riid);
  args.U32(lcid);
  args.U16(flags);
  args.U32(argCount);
  for (UINT k = 0; k < argCount; ++k) {
    // Arguments cross in rgvarg order; when one cannot be written, its index goes to *argErr.
    const HRESULT hr = args.Variant(params->rgvarg[k]);
    if (FAILED(hr)) {
      if (argErr) *argErr = k;
      return hr;
    }
  }
  args.U32(namedCount);
  for (UINT k = 0; k < namedCount; ++k) args.I32(params->rgdispidNamedArgs[k]);
  // Passing result and excepInfo but not argErr sends 1 | 2 = 3.
  args.U8(static_cast<uint8_t>((result ? kWantResult : 0) | (excepInfo ? kWantExcepInfo : 0) |
                               (argErr ? kWantArgErr : 0)));
  std::vector<BYTE> reply;
  const HRESULT hr = proxy->Call(kInvoke, args, &reply);
  if (reply.empty()) return hr;  // the call did not get through (or the server could not answer)
  WireReader results = proxy->Results(reply);
  // The reply holds a value only for each VT_BYREF argument, in rgvarg order, as InvokeStub writes
  // them.
  for (UINT k = 0; k < argCount; ++k) {
    const VARIANT& arg = params->rgvarg[k];
    if (!(arg.vt & VT_BYREF)) continue;
    VARIANT value;
    if (!results.Variant(&value)) return RPC_E_INVALID_DATAPACKET;
    StoreByRef(arg, &value);
    VariantClear(&value);
  }
  if (result && !results.Variant(result)) return RPC_E_INVALID_DATAPACKET;
  if (excepInfo) {
    uint8_t present = 0;
    if (!results.U8(&present)) return RPC_E_INVALID_DATAPACKET;
    // The flag is 1 only when the server's Invoke returned DISP_E_EXCEPTION.
    if (present) {
      uint32_t context = 0;
      int32_t scode = 0;
      if (!results.U16(&excepInfo->wCode) || !results.Bstr(&excepInfo->bstrSource) ||
          !results.Bstr(&excepInfo->bstrDescription) || !results.Bstr(&excepInfo->bstrHelpFile) ||
          !results.U32(&context) || !results.I32(&scode)) {
        return RPC_E_INVALID_DATAPACKET;
      }
      excepInfo->dwHelpContext = context;
      excepInfo->scode = scode;
    }
  }
  // The argument error index comes last, after the result and the exception info.
  if (argErr) {
    uint32_t index = 0;
    if (!results.U32(&index)) return RPC_E_INVALID_DATAPACKET;
    *argErr = index;
  }
  return hr;
}

namespace {

HRESULT InvokeStub(IDispatch* object, WireReader& in, WireWriter& out) {
  int32_t member = 0;
  IID riid{};
  uint32_t lcid = 0, argCount = 0, namedCount = 0;
  uint16_t flags = 0;
  if (!in.I32(&member) || !in.Guid(&riid) || !in.U32(&lcid) || !in.U16(&flags) || !in.U32(&argCount)) {
    return in.MalformedCall();
  }
  // Every VARIANT takes at least its two type bytes.
  if (argCount > in.Remaining() / 2) return in.MalformedCall();
  // args holds each by-value argument itself, or for VT_BYREF a pointer into values; values must
  // therefore stay unmoved until the call is done, and neither vector is resized after this.
  std::vector<VARIANT> values(argCount);  // what the arguments hold, or point at
  std::vector<VARIANT> args(argCount);
  HRESULT hr = S_OK;
  // The loop stops at the first argument that fails to read, leaving the reader marked not Ok.
  for (uint32_t k = 0; k < argCount && in.Ok(); ++k) {
    VARTYPE wireType = 0;
    VariantInit(&args[k]);
    if (!in.Variant(&values[k], &wireType)) break;
    // A VT_BYREF | VT_VARIANT argument points at the whole VARIANT; other by-reference types point
    // at the start of its union, where the decoded value sits.
    if (wireType & VT_BYREF) {
      args[k].vt = wireType;
      if ((wireType & VT_TYPEMASK) == VT_VARIANT) {
        args[k].pvarVal = &values[k];
      } else {
        args[k].byref = &values[k].llVal;
      }
    } else {
      args[k] = values[k];
      values[k].vt = VT_EMPTY;  // the argument owns it now
    }
  }
  std::vector<DISPID> named;
  // A named count above argCount marks the request malformed; a failed read of a named id is
  // caught by the Ok checks that follow.
  if (in.Ok() && in.U32(&namedCount) && namedCount <= argCount) {
    named.resize(namedCount);
    for (uint32_t k = 0; k < namedCount; ++k) in.I32(&named[k]);
  } else {
    in.Malformed();
  }
  uint8_t wants = 0;
  if (in.Ok()) in.U8(&wants);
  // Bytes left after the flags make the request malformed.
  if (in.Ok() && !in.AtEnd()) in.Malformed();
  if (in.Ok()) {
    DISPPARAMS params{args.data(), named.data(), argCount, namedCount};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    UINT argErr = 0;
    // Out-parameters the client did not ask for are passed as null, mirroring the proxy's flags.
    hr = object->Invoke(member, riid, lcid, flags, &params, (wants & kWantResult) ? &result : nullptr,
                        (wants & kWantExcepInfo) ? &excep : nullptr, (wants & kWantArgErr) ? &argErr : nullptr);
    for (uint32_t k = 0; k < argCount; ++k) {
      // By-reference values go back in argument order, matching the proxy's reading loop.
      if (args[k].vt & VT_BYREF) out.Variant(values[k]);
    }
    if (wants & kWantResult) out.Variant(result);
    if (wants & kWantExcepInfo) {
      // The deferred fill-in runs before the fields are sent, so the client receives them
      // complete.
      if (hr == DISP_E_EXCEPTION && excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
      const bool present = hr == DISP_E_EXCEPTION;
      out.U8(present ? 1 : 0);
      if (present) {
        out.U16(excep.wCode);
        out.Bstr(excep.bstrSource);
        out.Bstr(excep.bstrDescription);
        out.Bstr(excep.bstrHelpFile);
        out.U32(excep.dwHelpContext);
        out.I32(excep.scode);
      }
      // excep started zeroed, so strings Invoke never set are null, which SysFreeString ignores.
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
    }
    if (wants & kWantArgErr) out.U32(argErr);
    VariantClear(&result);
  }
  // By-value arguments own their data since the move above; by-reference ones only point into
  // values, so only values is cleared for them.
  for (uint32_t k = 0; k < argCount; ++k) {
    if (!(args[k].vt & VT_BYREF)) VariantClear(&args[k]);
    VariantClear(&values[k]);
  }
  return hr;
}

HRESULT GetIDsOfNamesStub(IDispatch* object, WireReader& in, WireWriter& out) {
  IID riid{};
  uint32_t lcid = 0, count = 0;
  // Bounds the count by the bytes left, four per name, before allocating: 20 bytes left allows at
  // most 5 names.
  if (!in.Guid(&riid) || !in.U32(&lcid) || !in.U32(&count) || count > in.Remaining() / 4) return in.MalformedCall();
  std::vector<BSTR> names(count, nullptr);
  for (uint32_t k = 0; k < count && in.Ok(); ++k) in.Bstr(&names[k]);
  HRESULT hr = S_OK;
  if (in.Ok() && in.AtEnd()) {
    std::vector<DISPID> ids(count, DISPID_UNKNOWN);
    // A name that crossed as NULL (an empty BSTR) is asked as an empty text.
    std::vector<LPOLESTR> asked(count);
    static wchar_t empty[1] = {0};
    for (uint32_t k = 0; k < count; ++k) asked[k] = names[k] ? names[k] : empty;
    // The ids are sent whatever Invoke returned, which is why the proxy reads them even after a
    // failure.
    hr = object->GetIDsOfNames(riid, asked.data(), count, lcid, ids.data());
    out.U32(count);
    for (DISPID id : ids) out.I32(id);
  } else {
    in.Malformed();
  }
  for (BSTR n : names) SysFreeString(n);
  return hr;
}

}  // namespace

// Dispatches by method number and sits outside the anonymous namespace, so other stubs can reuse
// it.
HRESULT DispatchStub(IDispatch* object, UINT method, WireReader& in, WireWriter& out) {
  switch (method) {
    case kGetTypeInfoCount: {
      if (!in.AtEnd()) return in.MalformedCall();
      UINT count = 0;
      const HRESULT hr = object->GetTypeInfoCount(&count);
      // The count is sent even on failure; the proxy reads it only on success.
      out.U32(count);
      return hr;
    }
    case kGetTypeInfo:
      return E_NOTIMPL;  // type information does not cross
    case kGetIDsOfNames:
      return GetIDsOfNamesStub(object, in, out);
    case kInvoke:
      return InvokeStub(object, in, out);
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

namespace {

// Fits DispatchStub to the IUnknown signature the registry expects.
HRESULT DispatchOnlyStub(IUnknown* object, UINT method, WireReader& in, WireWriter& out) {
  return DispatchStub(reinterpret_cast<IDispatch*>(object), method, in, out);
}

// Registration happens during static initialization; because of &&, IDispatch is not registered
// when the IClassFactory registration returns false.
const bool kStandardMarshallers =
    RegisterInterfaceMarshaller({IID_IClassFactory, L"IClassFactory",
                                 [](CRemoteObject* owner) -> CInterfaceProxyBase* {
                                   // Each remote object that needs this interface gets its own
                                   // proxy, created with new.
                                   return new CClassFactoryProxy(owner);
                                 },
                                 &ClassFactoryStub}) &&
    RegisterInterfaceMarshaller({IID_IDispatch, L"IDispatch",
                                 [](CRemoteObject* owner) -> CInterfaceProxyBase* {
                                   return new CDispatchProxy(owner);
                                 },
                                 &DispatchOnlyStub});

}  // namespace
}  // namespace vlx::com::rpc
