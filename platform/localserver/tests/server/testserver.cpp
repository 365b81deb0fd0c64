// A small COM local server for the tests: one class whose objects answer
// IVlxTestCalls and IDispatch. Started by the COM runtime with -Embedding;
// ends after its last object, lock and client have gone for the grace period
// (VLX_TEST_SERVER_GRACE_MS, default 200 ms).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testserver.h"
#include "vlxtest/localserver.h"
#include "win/comobj.h"
#include "win/comptr.h"
#include "win/msxml.h"

namespace {

// Count of live CTestObject instances across the process, raised in the constructor and lowered in
// the destructor; ServerState and the Objects property report it.
std::atomic<LONG> g_objects{0};

class CTestObject final : public IVlxTestCalls, public IDispatch {
 public:
  // Each object also holds one server process reference, given back in the destructor, so the
  // process cannot begin its shutdown while any object lives.
  CTestObject() {
    ++g_objects;
    CoAddRefServerProcess();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown and IVlxTestCalls return the same pointer, so every IUnknown query yields one
    // identity for the object.
    if (riid == IID_IUnknown || riid == IID_IVlxTestCalls) {
      *ppv = static_cast<IVlxTestCalls*>(this);
    } else if (riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  // The destructor is private, so deletion happens only here, when the count reaches zero.
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // A null input gives S_FALSE with a null output; otherwise "hi" becomes "echo:hi", with the
  // length taken from SysStringLen so embedded nulls survive.
  STDMETHODIMP Echo(BSTR in, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!in) return S_FALSE;
    std::wstring text = L"echo:";
    text.append(in, SysStringLen(in));
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
  }
  // The pair of variant types picks the operation: I4 2 into I4 3 leaves 5 in inOut, and BSTR "b"
  // into BSTR "a" leaves "ab", freeing the old string first.
  STDMETHODIMP Combine(VARIANT in, VARIANT* inOut) override {
    if (in.vt == VT_I4 && inOut->vt == VT_I4) {
      inOut->lVal += in.lVal;
      return S_OK;
    }
    if (in.vt == VT_R8 && inOut->vt == VT_R8) {
      inOut->dblVal += in.dblVal;
      return S_OK;
    }
    if (in.vt == VT_BSTR && inOut->vt == VT_BSTR) {
      std::wstring text(inOut->bstrVal, SysStringLen(inOut->bstrVal));
      text.append(in.bstrVal, SysStringLen(in.bstrVal));
      SysFreeString(inOut->bstrVal);
      inOut->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return S_OK;
    }
    // An XML document object with a BSTR inOut runs inOut's text as a query; a BSTR with an empty
    // inOut parses the BSTR into a new document.
    if (in.vt == VT_DISPATCH && in.pdispVal && inOut->vt == VT_BSTR) return Select(in.pdispVal, inOut);
    if (in.vt == VT_BSTR && inOut->vt == VT_EMPTY) return NewDocument(in.bstrVal, inOut);
    return E_INVALIDARG;
  }
  STDMETHODIMP ServerState(DWORD* pid, LONG* objects) override {
    *pid = static_cast<DWORD>(::getpid());
    *objects = g_objects;
    return S_OK;
  }

  // With no type information, late-bound clients resolve names and calls only through kMembers.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return vlx::com::IdsOfNamesFromTable(kMembers, std::size(kMembers), names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argErr) override {
    // Fail is answered here so the caller receives a source and description; without an EXCEPINFO
    // it falls through to the table, where DoFail returns plain E_FAIL.
    if (member == DISPID_TestFail && excepInfo) {
      excepInfo->bstrSource = SysAllocString(L"TestSource");
      excepInfo->bstrDescription = SysAllocString(L"it failed");
      excepInfo->scode = E_FAIL;
      return DISP_E_EXCEPTION;
    }
    return vlx::com::InvokeFromTable(kMembers, std::size(kMembers), this, member, riid, flags, params, result,
                                     excepInfo, argErr);
  }

 private:
  ~CTestObject() {
    --g_objects;
    CoReleaseServerProcess();
  }

  static HRESULT Select(IDispatch* object, VARIANT* inOut) {
    CComPtr<IXMLDOMDocument2> doc;
    HRESULT hr = object->QueryInterface(IID_IXMLDOMDocument2, doc.out());
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMNode> node;
    hr = doc->selectSingleNode(inOut->bstrVal, &node);
    // inOut is cleared before the result is known, so on failure it is left empty rather than
    // holding the query.
    VariantClear(inOut);
    // No matching node gives VT_NULL with S_OK instead of an error.
    if (hr == S_FALSE) {
      inOut->vt = VT_NULL;
      return S_OK;
    }
    if (FAILED(hr)) return hr;
    inOut->vt = VT_BSTR;
    return node->get_text(&inOut->bstrVal);
  }
  static HRESULT NewDocument(BSTR text, VARIANT* out) {
    CComPtr<IXMLDOMDocument2> doc;
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out());
    if (FAILED(hr)) return hr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = doc->loadXML(text, &ok);
    // A load error or unparseable text both become E_INVALIDARG, and out stays untouched.
    if (FAILED(hr) || !ok) return E_INVALIDARG;
    out->vt = VT_DISPATCH;
    return doc.QueryInterface(IID_IDispatch, &out->pdispVal);
  }

  // The table supplies the one argument; anything but a BSTR is rejected before Echo runs.
  static HRESULT DoEcho(void* self, VARIANT* args, VARIANT* result) {
    if (args[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    result->vt = VT_BSTR;
    return static_cast<CTestObject*>(self)->Echo(args[0].bstrVal, &result->bstrVal);
  }
  // Both arguments must carry the same by-reference type, and the pointed-to values are exchanged,
  // so two I4 references holding 1 and 2 end up holding 2 and 1 in the caller.
  static HRESULT DoSwap(void*, VARIANT* args, VARIANT*) {
    if (args[0].vt != args[1].vt || !(args[0].vt & VT_BYREF)) return DISP_E_TYPEMISMATCH;
    if (args[0].vt == (VT_BYREF | VT_VARIANT)) std::swap(*args[0].pvarVal, *args[1].pvarVal);
    else if (args[0].vt == (VT_BYREF | VT_BSTR)) std::swap(*args[0].pbstrVal, *args[1].pbstrVal);
    else if (args[0].vt == (VT_BYREF | VT_I4)) std::swap(*args[0].plVal, *args[1].plVal);
    else return DISP_E_TYPEMISMATCH;
    return S_OK;
  }
  static HRESULT DoObjects(void*, VARIANT*, VARIANT* result) {
    result->vt = VT_I4;
    result->lVal = g_objects;
    return S_OK;
  }
  static HRESULT DoFail(void*, VARIANT*, VARIANT*) { return E_FAIL; }

  static constexpr vlx::com::DispatchEntry kMembers[] = {
      {L"Echo", DISPID_TestEcho, DISPATCH_METHOD, 1, &DoEcho},
      {L"Swap", DISPID_TestSwap, DISPATCH_METHOD, 2, &DoSwap, 0x3},
      {L"Fail", DISPID_TestFail, DISPATCH_METHOD, 0, &DoFail},
      {L"Objects", DISPID_TestObjects, DISPATCH_PROPERTYGET, 0, &DoObjects},
  };

  // Starts at zero, so a new object lives only once QueryInterface or AddRef has been called on
  // it.
  std::atomic<LONG> refs_{0};
};

}  // namespace

int main(int argc, char** argv) {
  // Either spelling of the embedding switch is accepted as the first argument; anything else
  // prints usage and exits with 2.
  if (argc < 2 || (std::strcmp(argv[1], "-Embedding") != 0 && std::strcmp(argv[1], "/Embedding") != 0)) {
    std::fprintf(stderr, "usage: %s -Embedding (started by the COM runtime)\n", argv[0]);
    return 2;
  }
  const char* grace = std::getenv("VLX_TEST_SERVER_GRACE_MS");
  // The variable is read as decimal milliseconds; text that is not a number parses to 0, and an
  // unset variable gives 200.
  const DWORD graceMs = grace ? static_cast<DWORD>(std::strtoul(grace, nullptr, 10)) : 200;
  const int rc = vlxtest::RunLocalServer<CTestObject>(CLSID_VlxTestServer, graceMs);
  // Any nonzero result is reported as a registration failure and becomes the exit code.
  if (rc != 0) std::fprintf(stderr, "test server: the class could not be registered\n");
  return rc;
}
