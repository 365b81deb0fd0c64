// The local server's wire as a client of this machine may write it: any
// bytes, read as the frames of one connection and served by one session
// that has handed out a class object, a channel object and its IDispatch.
// Calls reach the class-factory, IDispatch and channel-object stubs, with XML
// documents crossing by value; the channel object reads the document as the
// channel host does. Never a crash; when the connection ends, every object
// the session handed out is released and every lock it took is given back.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rpc_session.h"
#include "scratch_machine.h"
#include "vlx/ITarvexImp.h"
#include "win/comptr.h"
#include "win/msxml.h"

namespace {

using vlx::com::rpc::kMaxFrameBytes;

[[noreturn]] void Fail(const char* what, long value) {
  std::fprintf(stderr, "local server wire: %s (%ld)\n", what, value);
  std::abort();
}

long g_liveObjects = 0;  // channel objects not yet destroyed
long g_locks = 0;        // the class object's LockServer balance

// The channel object: reads a configuration document as the channel host does.
class CChannel final : public vlx::tarvex::CTarvexImpDispatchFromTable {
 public:
  CChannel() { ++g_liveObjects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_ITarvexImp) return E_NOINTERFACE;
    *ppv = static_cast<ITarvexImp*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP UpdateChannelConfig(VARIANT config) override {
    if (config.vt != VT_DISPATCH || !config.pdispVal) return E_INVALIDARG;
    CComPtr<IXMLDOMDocument2> doc;
    HRESULT hr = config.pdispVal->QueryInterface(IID_IXMLDOMDocument2, doc.out());
    if (FAILED(hr)) return hr;
    static const wchar_t* const kPaths[] = {
        L"./Config/System/SystemVideoReference/@referenceStandard", L"./Config/Channel/@channelIndex",
        L"./Config/Channel/Proxy/@enabled",  L"./Config/Channel/Proxy/@videoSize",
        L"./Config/Channel/Proxy/Mpeg4/@fDataRate", L"./Config/Channel/Proxy/AAC/@fDataRate",
    };
    for (const wchar_t* path : kPaths) {
      BSTR expression = SysAllocString(path);
      CComPtr<IXMLDOMNode> node;
      hr = doc->selectSingleNode(expression, &node);
      SysFreeString(expression);
      if (FAILED(hr)) return hr;
      if (!node) continue;
      BSTR text = nullptr;
      node->get_text(&text);
      SysFreeString(text);
    }
    return S_OK;
  }

 private:
  ~CChannel() { --g_liveObjects; }
  ULONG refs_ = 0;
};

class CChannelFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives as long as the program
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* channel = new CChannel;
    channel->AddRef();
    const HRESULT hr = channel->QueryInterface(riid, ppv);
    channel->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    if (g_locks < 0) Fail("a lock was given back that no client took", g_locks);
    return S_OK;
  }
  ULONG refs_ = 0;
};

CChannelFactory g_factory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlxfuzz::UseScratchMachineFolder();  // refusals are logged there
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::unique_ptr<vlx::com::rpc::ServerSession> session = vlx::com::rpc::NewServerSession();
    // Handed out before the first request: the class object (id 1), a
    // channel (id 2) and the channel's IDispatch (id 3).
    uint64_t id = 0;
    CChannel* channel = new CChannel;
    channel->AddRef();
    if (FAILED(session->Export(&g_factory, IID_IClassFactory, &id)) || id != 1 ||
        FAILED(session->Export(channel, IID_ITarvexImp, &id)) || id != 2 ||
        FAILED(session->Export(channel, IID_IDispatch, &id)) || id != 3) {
      Fail("the session refused the objects handed out", static_cast<long>(id));
    }
    channel->Release();
    // Frames as the server reads them: u32 little-endian length, payload.
    size_t at = 0;
    std::vector<BYTE> request, reply;
    while (size - at >= 4) {
      const uint32_t n = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
      at += 4;
      if (n == 0 || n > kMaxFrameBytes || n > size - at) break;
      request.assign(data + at, data + at + n);
      at += n;
      if (!session->Serve(request, &reply)) break;
      if (reply.size() < 4 || reply.size() > kMaxFrameBytes) Fail("a reply of the wrong size", static_cast<long>(reply.size()));
    }
  }
  // The connection is gone: nothing it was given or took stays behind.
  if (g_liveObjects != 0) Fail("objects outlived their connection", g_liveObjects);
  if (g_locks != 0) Fail("locks outlived their connection", g_locks);
  if (g_factory.refs_ != 0) Fail("the class object is still held", static_cast<long>(g_factory.refs_));
  return 0;
}
