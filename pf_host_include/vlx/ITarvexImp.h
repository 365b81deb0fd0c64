// The channel host's class and its dual interface ITarvexImp (type library
// TarvexLib 1.0), with the interface's proxy and stub for clients in other
// processes and its dispatch table. Including this header registers the proxy
// and stub, in the host and in every client.
#pragma once

#include <iterator>
#include <vector>

#include "win/marshal.h"

// The local server's AppID.
inline constexpr GUID APPID_Tarvex = {0x90E2CAC5, 0x4A02, 0x48DF, {0x89, 0xE8, 0xCE, 0xE4, 0x36, 0x5E, 0x68, 0x15}};
// "TarvexImp Class", ProgID "Tarvex.TarvexImp.1".
inline constexpr CLSID CLSID_TarvexImp = {0x9392BC13, 0x4B66, 0x4915, {0xBF, 0x1F, 0x15, 0xDD, 0xD9, 0x8D, 0x0A, 0xDC}};
// "Tarvex 1.0 Type Library".
inline constexpr GUID LIBID_TarvexLib = {0x98D88434, 0x521A, 0x485C, {0x9A, 0x90, 0xBB, 0x0E, 0xAE, 0x35, 0x99, 0xE7}};
inline constexpr IID IID_ITarvexImp = {0xC3F1E8BE, 0xD48F, 0x4156, {0x98, 0x30, 0x74, 0x82, 0x29, 0x38, 0xE8, 0xF5}};

inline constexpr DISPID DISPID_UpdateChannelConfig = 1;

// Failures of UpdateChannelConfig that a client can tell apart (beyond
// E_INVALIDARG for a document that cannot be applied and E_FAIL).
// Another channel object, of this host process or another one of the machine,
// serves the channel (ERROR_BUSY).
inline constexpr HRESULT TARVEX_E_CHANNEL_BUSY = HRESULT_FROM_WIN32(170);
// The frame-report link library is missing or lacks its exports.
inline constexpr HRESULT TARVEX_E_LINK_LIBRARY = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
// The media engine answered the link's set-up with something that is not a valid message.
inline constexpr HRESULT TARVEX_E_ENGINE_PROTOCOL = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// "ITarvexImp Interface": dual, on IDispatch.
struct ITarvexImp : IDispatch {
  // The channel's configuration: an XML DOM document in a VARIANT of type
  // VT_DISPATCH. From another process the document crosses by value.
  STDMETHOD(UpdateChannelConfig)(VARIANT vtCfgXml) PURE;

 protected:
  ~ITarvexImp() = default;
};

namespace vlx::tarvex {

// The members of ITarvexImp for IDispatch (GetIDsOfNames / Invoke through
// vlx::com::IdsOfNamesFromTable / InvokeFromTable, with the ITarvexImp* as self).
inline constexpr vlx::com::DispatchEntry kTarvexImpDispatch[] = {
    {L"UpdateChannelConfig", DISPID_UpdateChannelConfig, DISPATCH_METHOD, 1,
     [](void* self, VARIANT* args, VARIANT*) -> HRESULT {
       return static_cast<ITarvexImp*>(self)->UpdateChannelConfig(args[0]);
     }},
};

// ITarvexImp's IDispatch methods served from kTarvexImpDispatch, for
// implementations of the interface that need nothing else of IDispatch.
class CTarvexImpDispatchFromTable : public ITarvexImp {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return vlx::com::IdsOfNamesFromTable(kTarvexImpDispatch, std::size(kTarvexImpDispatch), names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argErr) override {
    return vlx::com::InvokeFromTable(kTarvexImpDispatch, std::size(kTarvexImpDispatch), static_cast<ITarvexImp*>(this),
                                     member, riid, flags, params, result, excepInfo, argErr);
  }

 protected:
  ~CTarvexImpDispatchFromTable() = default;
};

inline constexpr vlx::com::TypeLibInterface kTarvexLibInterfaces[] = {{&IID_ITarvexImp, L"ITarvexImp"}};
inline constexpr vlx::com::TypeLibDescription kTarvexLib = {
    &LIBID_TarvexLib, 1, 0, L"Tarvex 1.0 Type Library", kTarvexLibInterfaces, std::size(kTarvexLibInterfaces)};

// Slot of UpdateChannelConfig: after the three of IUnknown and the four of IDispatch.
inline constexpr UINT kUpdateChannelConfigSlot = 7;

class CTarvexImpProxy final : public vlx::com::rpc::TDispatchProxy<ITarvexImp> {
 public:
  explicit CTarvexImpProxy(vlx::com::rpc::CRemoteObject* owner) : TDispatchProxy(owner, IID_ITarvexImp) {}

  STDMETHODIMP UpdateChannelConfig(VARIANT vtCfgXml) override {
    auto args = NewArgs();
    args.Variant(vtCfgXml);
    std::vector<BYTE> reply;
    return Call(kUpdateChannelConfigSlot, args, &reply);
  }
};

inline HRESULT TarvexImpStub(IUnknown* object, UINT method, vlx::com::rpc::WireReader& in,
                             vlx::com::rpc::WireWriter& out) {
  auto* imp = reinterpret_cast<ITarvexImp*>(object);
  if (method != kUpdateChannelConfigSlot) return vlx::com::rpc::DispatchStub(imp, method, in, out);
  VARIANT config;
  if (!in.Variant(&config) || !in.AtEnd()) {
    VariantClear(&config);
    return in.MalformedCall();
  }
  const HRESULT hr = imp->UpdateChannelConfig(config);
  VariantClear(&config);
  return hr;
}

inline const bool kTarvexImpMarshaller = vlx::com::rpc::RegisterInterfaceMarshaller(
    {IID_ITarvexImp, L"ITarvexImp",
     [](vlx::com::rpc::CRemoteObject* owner) -> vlx::com::rpc::CInterfaceProxyBase* {
       return new CTarvexImpProxy(owner);
     },
     &TarvexImpStub});

}  // namespace vlx::tarvex
