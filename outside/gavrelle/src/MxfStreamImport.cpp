// The MXF stream import stand-in: describes a stream's clip in a DOM document.
#include "gavrelle/MxfStreamImport.h"

#include <string>

#include "win/objbase.h"

CMxfStreamImport::CMxfStreamImport() = default;

CMxfStreamImport::~CMxfStreamImport() = default;

HRESULT CMxfStreamImport::ToTelvarXml() {
  if (m_fileName.empty()) return E_UNEXPECTED;
  CComPtr<IXMLDOMDocument2> doc;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out());
  if (FAILED(hr)) return hr;
  doc->put_async(VARIANT_FALSE);
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_BSTR;
  V_BSTR(&source) = SysAllocString(m_fileName.c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = doc->load(source, &loaded);
  VariantClear(&source);
  if (FAILED(hr)) return hr;
  if (loaded != VARIANT_TRUE) {
    CComPtr<IXMLDOMParseError> error;
    long code = 0;
    if (SUCCEEDED(doc->get_parseError(&error)) && error) error->get_errorCode(&code);
    return code < 0 ? static_cast<HRESULT>(code) : E_FAIL;
  }

  // Bind "ns" to the document element's namespace (a document in no
  // namespace leaves it unbound: nothing is then selected through it).
  CComPtr<IXMLDOMElement> root;
  BSTR uri = nullptr;
  if (doc->get_documentElement(&root) == S_OK && SUCCEEDED(root->get_namespaceURI(&uri)) && uri && *uri) {
    const std::wstring ns(uri);
    const wchar_t quote = ns.find(L'\'') == std::wstring::npos ? L'\'' : L'"';
    if (ns.find(quote) == std::wstring::npos) {
      VARIANT bindings;
      VariantInit(&bindings);
      V_VT(&bindings) = VT_BSTR;
      V_BSTR(&bindings) = SysAllocString((L"xmlns:ns=" + std::wstring(1, quote) + ns + quote).c_str());
      BSTR name = SysAllocString(L"SelectionNamespaces");
      hr = doc->setProperty(name, bindings);
      SysFreeString(name);
      VariantClear(&bindings);
    }
  }
  SysFreeString(uri);
  if (FAILED(hr)) return hr;
  m_pXmlDoc = doc;
  return S_OK;
}

HRESULT CMxfStreamImport::GetXmlDocument(IXMLDOMDocument2** document) {
  if (!document) return E_POINTER;
  *document = m_pXmlDoc.get();
  if (!*document) return S_FALSE;
  (*document)->AddRef();
  return S_OK;
}

HRESULT CMxfStreamImport::GetXmlString(BSTR* xml) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  if (!m_pXmlDoc) return S_FALSE;
  return m_pXmlDoc->get_xml(xml);
}
