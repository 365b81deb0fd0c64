// XML DOM documents cross between processes by value: the document's XML text
// with its selection language, selection namespaces and whitespace setting,
// loaded into a new document on the other side. Later changes on either side
// are not seen by the other.
#include "rpc_transport.h"
#include "win/comptr.h"
#include "win/eventlog.h"
#include "win/marshal.h"
#include "win/msxml.h"

namespace vlx::com::rpc {
namespace {

// The first byte of the form. Deserialize rejects any other value, so changing the fields below
// calls for a new number.
constexpr uint8_t kFormVersion = 1;

// The BSTR moves out without VariantClear, so the caller frees *out. A property that is not a
// string is cleared and gives E_UNEXPECTED.
HRESULT TextProperty(IXMLDOMDocument2* doc, const wchar_t* name, BSTR* out) {
  *out = nullptr;
  BSTR key = SysAllocString(name);
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = doc->getProperty(key, &value);
  SysFreeString(key);
  if (FAILED(hr)) return hr;
  if (value.vt != VT_BSTR) {
    VariantClear(&value);
    return E_UNEXPECTED;
  }
  *out = value.bstrVal;  // the string moves out of the variant
  return S_OK;
}

// The VARIANT only borrows text and is not cleared here, so text stays the caller's to free.
HRESULT SetTextProperty(IXMLDOMDocument2* doc, const wchar_t* name, BSTR text) {
  BSTR key = SysAllocString(name);
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = text;
  const HRESULT hr = doc->setProperty(key, value);
  SysFreeString(key);
  return hr;
}

HRESULT Serialize(IUnknown* object, std::string* bytes) {
  CComPtr<IXMLDOMDocument> doc;
  // S_FALSE, not a failure, tells the writer's loop this is not a document, so the next marshaller
  // may take it.
  if (FAILED(object->QueryInterface(IID_IXMLDOMDocument, doc.out())) || !doc) return S_FALSE;
  BSTR xml = nullptr;
  BSTR language = nullptr;
  BSTR namespaces = nullptr;
  VARIANT_BOOL preserve = VARIANT_FALSE;
  HRESULT hr = doc->get_xml(&xml);
  if (SUCCEEDED(hr)) hr = doc->get_preserveWhiteSpace(&preserve);
  CComPtr<IXMLDOMDocument2> doc2;
  // Without IXMLDOMDocument2 both selection properties stay null and cross as null BSTRs, which
  // Deserialize skips.
  if (SUCCEEDED(hr) && SUCCEEDED(doc.QueryInterface(IID_IXMLDOMDocument2, &doc2)) && doc2) {
    hr = TextProperty(doc2, L"SelectionLanguage", &language);
    if (SUCCEEDED(hr)) hr = TextProperty(doc2, L"SelectionNamespaces", &namespaces);
  }
  if (SUCCEEDED(hr)) {
    WireWriter w;
    w.U8(kFormVersion);
    w.Bstr(xml);
    w.Bstr(language);
    w.Bstr(namespaces);
    w.U8(preserve ? 1 : 0);
    hr = w.Status();
    if (SUCCEEDED(hr)) bytes->assign(w.Data().begin(), w.Data().end());
  }
  SysFreeString(xml);
  SysFreeString(language);
  SysFreeString(namespaces);
  // Every failure here, including a field too large for the writer, is reported as
  // RPC_E_CLIENT_CANTMARSHAL_DATA.
  return FAILED(hr) ? RPC_E_CLIENT_CANTMARSHAL_DATA : S_OK;
}

HRESULT Deserialize(const std::string& bytes, IDispatch** object) {
  *object = nullptr;
  WireReader r(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  uint8_t version = 0, preserve = 0;
  BSTR xml = nullptr, language = nullptr, namespaces = nullptr;
  // A version other than kFormVersion fails the read, and AtEnd makes trailing bytes fail it too.
  const bool read = r.U8(&version) && version == kFormVersion && r.Bstr(&xml) && r.Bstr(&language) &&
                    r.Bstr(&namespaces) && r.U8(&preserve) && r.AtEnd();
  CComPtr<IXMLDOMDocument2> doc;
  HRESULT hr = read ? CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                       doc.out())
                    : RPC_E_INVALID_DATAPACKET;
  // Whitespace handling and the selection properties are set before loadXML, so the text loads
  // under them. A property with no text is left at the new document's default.
  if (SUCCEEDED(hr)) hr = doc->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE);
  if (SUCCEEDED(hr) && SysStringLen(language) > 0) hr = SetTextProperty(doc, L"SelectionLanguage", language);
  if (SUCCEEDED(hr) && SysStringLen(namespaces) > 0) hr = SetTextProperty(doc, L"SelectionNamespaces", namespaces);
  // An empty document stays empty; any other text must load again.
  if (SUCCEEDED(hr) && SysStringLen(xml) > 0) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = doc->loadXML(xml, &ok);
    if (SUCCEEDED(hr) && ok != VARIANT_TRUE) {
      // The document is refused whole; say why where the refusal happens.
      CComPtr<IXMLDOMParseError> error;
      BSTR reason = nullptr;
      if (SUCCEEDED(doc->get_parseError(&error)) && error) error->get_reason(&reason);
      LogComEvent(EVENTLOG_WARNING_TYPE, std::wstring(L"refused an XML document that crossed by value: ") +
                                             (reason ? reason : L"not well-formed"));
      SysFreeString(reason);
      hr = RPC_E_INVALID_DATAPACKET;
    }
  }
  SysFreeString(xml);
  SysFreeString(language);
  SysFreeString(namespaces);
  if (FAILED(hr)) return hr;
  // doc releases its own reference, and the caller gets a separate IDispatch reference.
  return doc.QueryInterface(IID_IDispatch, object);
}

}  // namespace

ByValueMarshaller XmlByValueMarshaller() { return {L"xmldom", &Serialize, &Deserialize}; }
}  // namespace vlx::com::rpc
