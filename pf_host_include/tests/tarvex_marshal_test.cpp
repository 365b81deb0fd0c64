// ITarvexImp used from another process: UpdateChannelConfig reaches the
// server's object through the vtable and through IDispatch, with its VARIANT.
// This test binary is its own server: started with -Embedding in the
// "tarvex_server" role, it serves a stand-in object that writes down what it
// receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "vlx/ITarvexImp.h"
#include "vlxtest/localserver.h"
#include "vlxtest/machine.h"
#include "vlxtest/registry.h"
#include "win/comobj.h"
#include "win/comptr.h"
#include "win/msxml.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

std::string ReceivedFile() { return vlxtest::MachineDir() + "/tarvex-received.txt"; }

// Writes down each configuration it is given, and answers as the channel
// host does for a VARIANT that is not a document.
class CStandInTarvexImp final : public vlx::tarvex::CTarvexImpDispatchFromTable {
 public:
  CStandInTarvexImp() { CoAddRefServerProcess(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_ITarvexImp) return E_NOINTERFACE;
    *ppv = static_cast<ITarvexImp*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // Keeps the document it is given, as the channel host does; the text
  // "dump" writes down the document it keeps.
  STDMETHODIMP UpdateChannelConfig(VARIANT config) override {
    std::ofstream out(ReceivedFile(), std::ios::app);
    out << "vt=" << config.vt;
    const std::wstring text = config.vt == VT_BSTR && config.bstrVal ? config.bstrVal : L"";
    if (config.vt == VT_BSTR) out << " text=" << vlx::text::ToUtf8(text);
    if (text == L"dump" && kept_) out << " kept=" << Xml(kept_) << " channel=" << ChannelIndex(kept_);
    out << "\n";
    if (config.vt != VT_DISPATCH || !config.pdispVal) return E_INVALIDARG;
    CComPtr<IXMLDOMDocument2> doc;
    const HRESULT hr = config.pdispVal->QueryInterface(IID_IXMLDOMDocument2, doc.out());
    if (FAILED(hr)) return hr;
    kept_ = doc;
    out << "xml=" << Xml(doc) << " channel=" << ChannelIndex(doc) << "\n";
    return S_OK;
  }

 private:
  ~CStandInTarvexImp() { CoReleaseServerProcess(); }

  static std::string Xml(IXMLDOMDocument2* doc) {
    BSTR xml = nullptr;
    doc->get_xml(&xml);
    std::string text = vlx::text::ToUtf8(xml ? xml : L"");
    SysFreeString(xml);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  // @channelIndex of "./Config/Channel", read by XPath as the channel host reads it.
  static std::string ChannelIndex(IXMLDOMDocument2* doc) {
    BSTR path = SysAllocString(L"./Config/Channel/@channelIndex");
    CComPtr<IXMLDOMNode> node;
    const HRESULT hr = doc->selectSingleNode(path, &node);
    SysFreeString(path);
    if (hr != S_OK) return "(none)";
    VARIANT value;
    VariantInit(&value);
    node->get_nodeValue(&value);
    std::string text = value.vt == VT_BSTR ? vlx::text::ToUtf8(value.bstrVal) : "(not text)";
    VariantClear(&value);
    return text;
  }

  CComPtr<IXMLDOMDocument2> kept_;
  std::atomic<LONG> refs_{0};
};

VLX_TEST_CHILD(tarvex_server) {
  if (args.empty() || args[0] != "-Embedding") return 2;
  return vlxtest::RunLocalServer<CStandInTarvexImp>(CLSID_TarvexImp, 100);
}

std::string ReadReceived() {
  std::ifstream in(ReceivedFile());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TarvexImpAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::remove(ReceivedFile().c_str());
    // The server started for the class is this binary, in its server role.
    ::setenv("VLX_TEST_CHILD", "tarvex_server", 1);
    const std::wstring self = vlx::com::ModuleFileName();
    const std::wstring subKey = L"CLSID\\" + vlx::com::GuidToString(CLSID_TarvexImp) + L"\\LocalServer32";
    ASSERT_EQ(vlxtest::SetRegText(HKEY_CLASSES_ROOT, subKey, nullptr, self), ERROR_SUCCESS);
    ASSERT_EQ(CoCreateInstance(CLSID_TarvexImp, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarvexImp, imp_.out()), S_OK)
        << vlx::text::ToUtf8(vlx::com::LastActivationError());
    server_ = static_cast<pid_t>(vlx::com::RemoteServerProcessId(imp_));
  }
  void TearDown() override {
    imp_.Release();
    // The server ends after its last object; wait so that the folder can go.
    for (int k = 0; k < 1000 && server_ > 0 && ::kill(server_, 0) == 0; ++k) {
      std::ifstream stat("/proc/" + std::to_string(server_) + "/stat");
      std::string line;
      std::getline(stat, line);
      if (line.find(") Z") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::unsetenv("VLX_TEST_CHILD");
    CoUninitialize();
  }

  CComPtr<ITarvexImp> imp_;
  pid_t server_ = 0;
};

TEST_F(TarvexImpAcrossProcesses, UpdateChannelConfigCarriesItsVariantByVtableAndByDispatch) {
  ASSERT_GT(server_, 0);
  EXPECT_NE(server_, ::getpid());
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"<Config/>");
  EXPECT_EQ(imp_->UpdateChannelConfig(text), E_INVALIDARG) << "the server's answer comes back";

  wchar_t name[] = L"updatechannelconfig";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(imp_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_UpdateChannelConfig);
  DISPPARAMS params{&text, nullptr, 1, 0};
  EXPECT_EQ(imp_->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), E_INVALIDARG);
  VariantClear(&text);

  VARIANT none;
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  EXPECT_EQ(imp_->UpdateChannelConfig(none), E_INVALIDARG);
  EXPECT_EQ(ReadReceived(), "vt=8 text=<Config/>\nvt=8 text=<Config/>\nvt=9\n");
}

TEST_F(TarvexImpAcrossProcesses, TheDocumentCrossesByValueAndLaterEditsStayOnTheClientsSide) {
  CComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()),
            S_OK);
  BSTR xml = SysAllocString(L"<Config><Channel channelIndex=\"2\"><Proxy enabled=\"true\"/></Channel></Config>");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->loadXML(xml, &ok), S_OK);
  SysFreeString(xml);
  VARIANT config;
  config.vt = VT_DISPATCH;
  config.pdispVal = reinterpret_cast<IDispatch*>(doc.get());
  ASSERT_EQ(imp_->UpdateChannelConfig(config), S_OK);

  // The client's edit after the call does not reach the server's copy.
  BSTR path = SysAllocString(L"/Config/Channel");
  CComPtr<IXMLDOMNode> channel;
  ASSERT_EQ(doc->selectSingleNode(path, &channel), S_OK);
  SysFreeString(path);
  CComPtr<IXMLDOMElement> element;
  ASSERT_EQ(channel.QueryInterface(IID_IXMLDOMElement, &element), S_OK);
  BSTR name = SysAllocString(L"channelIndex");
  VARIANT three;
  three.vt = VT_I4;
  three.lVal = 3;
  ASSERT_EQ(element->setAttribute(name, three), S_OK);
  SysFreeString(name);

  VARIANT dump;
  dump.vt = VT_BSTR;
  dump.bstrVal = SysAllocString(L"dump");
  EXPECT_EQ(imp_->UpdateChannelConfig(dump), E_INVALIDARG);
  VariantClear(&dump);
  const std::string kept = "<Config><Channel channelIndex=\"2\"><Proxy enabled=\"true\"/></Channel></Config>";
  EXPECT_EQ(ReadReceived(), "vt=9\nxml=" + kept + " channel=2\nvt=8 text=dump kept=" + kept + " channel=2\n");
}

TEST_F(TarvexImpAcrossProcesses, AnObjectWithoutAByValueFormIsRefusedBeforeTheCall) {
  // IDispatch of the server's own proxy: an object of this process, not a document.
  CComPtr<IDispatch> notADocument;
  ASSERT_EQ(imp_.QueryInterface(IID_IDispatch, &notADocument), S_OK);
  VARIANT object;
  object.vt = VT_DISPATCH;
  object.pdispVal = notADocument;
  EXPECT_EQ(imp_->UpdateChannelConfig(object), RPC_E_CLIENT_CANTMARSHAL_DATA);
  EXPECT_EQ(ReadReceived(), "");
}

}  // namespace
