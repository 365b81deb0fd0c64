// The test local server's class and its custom interface, with the interface's
// hand-written proxy and stub (registered by including this header), shared by
// the server program and the tests.
#pragma once

#include <cwchar>
#include <vector>

#include "win/marshal.h"

// {5E0C7B1A-2D43-4F6E-8A19-3C7D5B2E9F04}
inline constexpr CLSID CLSID_VlxTestServer = {0x5E0C7B1A, 0x2D43, 0x4F6E, {0x8A, 0x19, 0x3C, 0x7D, 0x5B, 0x2E, 0x9F, 0x04}};
// {A1F3C5D7-9B2E-4C6A-8E0F-1D3B5A7C9E21}
inline constexpr IID IID_IVlxTestCalls = {0xA1F3C5D7, 0x9B2E, 0x4C6A, {0x8E, 0x0F, 0x1D, 0x3B, 0x5A, 0x7C, 0x9E, 0x21}};

struct IVlxTestCalls : IUnknown {
  // *out := "echo:" followed by in (embedded nulls kept); a NULL in gives a NULL *out.
  STDMETHOD(Echo)(BSTR in, BSTR* out) PURE;
  // *inOut := in combined with *inOut: numbers added, texts joined; a
  // document (VT_DISPATCH) and an XPath text: the text of the node selected
  // (VT_NULL when none); a text and VT_EMPTY: a new document of that text.
  // Other types E_INVALIDARG.
  STDMETHOD(Combine)(VARIANT in, VARIANT* inOut) PURE;
  // The server's process id and its live test objects.
  STDMETHOD(ServerState)(DWORD* pid, LONG* objects) PURE;

 protected:
  ~IVlxTestCalls() = default;
};

// Members of the test object's IDispatch.
constexpr DISPID DISPID_TestEcho = 1;      // method (text) -> "echo:" + text
constexpr DISPID DISPID_TestSwap = 2;      // method (byref a, byref b): exchanges the two values
constexpr DISPID DISPID_TestFail = 3;      // method: DISP_E_EXCEPTION with "TestSource" / "it failed"
constexpr DISPID DISPID_TestObjects = 4;   // property get: live test objects

namespace vlxtest {

class CTestCallsProxy final : public vlx::com::rpc::TInterfaceProxy<IVlxTestCalls> {
 public:
  explicit CTestCallsProxy(vlx::com::rpc::CRemoteObject* owner) : TInterfaceProxy(owner, IID_IVlxTestCalls) {}

  STDMETHODIMP Echo(BSTR in, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto args = NewArgs();
    args.Bstr(in);
    std::vector<BYTE> reply;
    HRESULT hr = Call(3, args, &reply);
    if (FAILED(hr)) return hr;
    auto results = Results(reply);
    return results.Bstr(out) ? hr : RPC_E_INVALID_DATAPACKET;
  }
  STDMETHODIMP Combine(VARIANT in, VARIANT* inOut) override {
    if (!inOut) return E_POINTER;
    auto args = NewArgs();
    args.Variant(in);
    args.Variant(*inOut);
    std::vector<BYTE> reply;
    HRESULT hr = Call(4, args, &reply);
    if (FAILED(hr)) return hr;
    auto results = Results(reply);
    VARIANT value;
    if (!results.Variant(&value)) return RPC_E_INVALID_DATAPACKET;
    VariantClear(inOut);
    *inOut = value;
    return hr;
  }
  STDMETHODIMP ServerState(DWORD* pid, LONG* objects) override {
    auto args = NewArgs();
    std::vector<BYTE> reply;
    HRESULT hr = Call(5, args, &reply);
    if (FAILED(hr)) return hr;
    auto results = Results(reply);
    uint32_t p = 0;
    int32_t n = 0;
    if (!results.U32(&p) || !results.I32(&n)) return RPC_E_INVALID_DATAPACKET;
    *pid = p;
    *objects = n;
    return hr;
  }
};

inline HRESULT TestCallsStub(IUnknown* object, UINT method, vlx::com::rpc::WireReader& in,
                             vlx::com::rpc::WireWriter& out) {
  auto* calls = reinterpret_cast<IVlxTestCalls*>(object);
  switch (method) {
    case 3: {
      BSTR text = nullptr;
      if (!in.Bstr(&text) || !in.AtEnd()) {
        SysFreeString(text);
        return in.MalformedCall();
      }
      BSTR result = nullptr;
      const HRESULT hr = calls->Echo(text, &result);
      out.Bstr(result);
      SysFreeString(text);
      SysFreeString(result);
      return hr;
    }
    case 4: {
      VARIANT a, b;
      VariantInit(&b);
      if (!in.Variant(&a) || !in.Variant(&b) || !in.AtEnd()) {
        VariantClear(&a);
        VariantClear(&b);
        return in.MalformedCall();
      }
      const HRESULT hr = calls->Combine(a, &b);
      out.Variant(b);
      VariantClear(&a);
      VariantClear(&b);
      return hr;
    }
    case 5: {
      DWORD pid = 0;
      LONG objects = 0;
      const HRESULT hr = calls->ServerState(&pid, &objects);
      out.U32(pid);
      out.I32(objects);
      return hr;
    }
    default:
      return RPC_E_INVALIDMETHOD;
  }
}

inline const bool kTestCallsMarshaller = vlx::com::rpc::RegisterInterfaceMarshaller(
    {IID_IVlxTestCalls, L"IVlxTestCalls",
     [](vlx::com::rpc::CRemoteObject* owner) -> vlx::com::rpc::CInterfaceProxyBase* {
       return new CTestCallsProxy(owner);
     },
     &TestCallsStub});

}  // namespace vlxtest
