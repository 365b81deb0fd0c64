// The XML DOM: documents, nodes, elements, attributes and node lists with
// XPath 1.0 selection, in the shape of the platform's DOM document (dual
// interfaces on IDispatch, so a document travels in a VT_DISPATCH VARIANT).
//
// Create a document in process by class id:
//
//   CComPtr<IXMLDOMDocument2> doc;
//   CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
//                    IID_IXMLDOMDocument2, doc.out());
//   doc->loadXML(text, &ok);
//   doc->setProperty(L"SelectionNamespaces", L"xmlns:ns='urn:clip'");
//   doc->selectSingleNode(L"//ns:Movie/@MarkOut", &node);  // S_FALSE, NULL: no match
//
// What it does and does not do:
// - Parsing never reaches the network, never loads an external DTD and never
//   expands external entities (resolveExternals is accepted and ignored);
//   validateOnParse is ignored (no DTD validation). load reads local files
//   only (a path or a file:// URL) and is always synchronous.
// - Only "XPath" is accepted as SelectionLanguage (the default). Prefixes in
//   an expression must be bound with SelectionNamespaces
//   ("xmlns:a='urn:x' xmlns:b='urn:y'"); the document's own bindings are not
//   used, as on the original.
// - Without preserveWhiteSpace (the default) whitespace-only text between
//   elements is dropped at load and the text of an element or document is
//   trimmed.
// - Values have no data types: nodeTypedValue is the text (VT_BSTR), and a
//   typed value written is converted to text (VT_I4 4000 -> "4000").
// - The xml of a document is each top-level node followed by "\r\n", without
//   an XML declaration; the xml of a node inside a document does not repeat
//   the namespace declarations of its ancestors.
// - Nodes stay valid as long as someone holds them, also after the document
//   loads another text (they then belong to the old tree). A document and its
//   nodes may be called from several threads; calls are serialised.
// - IDispatch carries no members (GetIDsOfNames finds no name): the document
//   is reached through its interfaces.
#pragma once

#include "win/com.h"
#include "win/oleauto.h"

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

// {88D969C0-F192-11D4-A65F-0040963251E5}: the DOM document class (version 4.0).
constexpr CLSID CLSID_DOMDocument40 = {0x88D969C0, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};

// {2933BF80-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF81-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF82-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMNodeList = {0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF83-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMNamedNodeMap = {0x2933BF83, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF85-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMAttribute = {0x2933BF85, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF86-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF95-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {3EFAA426-272F-11D2-836F-0000F87A7782}
constexpr IID IID_IXMLDOMParseError = {0x3EFAA426, 0x272F, 0x11D2, {0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82}};

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMElement;
struct IXMLDOMParseError;

// Results: S_OK; S_FALSE with a NULL out pointer where a node or value does
// not exist (no match, no parent, no attribute); E_POINTER for a NULL out
// pointer; E_FAIL for an expression that is not valid XPath or does not give
// nodes, and for writing a value an element or document cannot have.
struct IXMLDOMNode : IDispatch {
  // "#document", "#text", "#comment", "#cdata-section"; elements and
  // attributes their qualified name, processing instructions their target.
  STDMETHOD(get_nodeName)(BSTR* name) PURE;
  // Text of an attribute, text, CDATA, comment or processing instruction
  // (VT_BSTR); VT_NULL for elements and documents.
  STDMETHOD(get_nodeValue)(VARIANT* value) PURE;
  // The value converted to text; E_FAIL for elements and documents.
  STDMETHOD(put_nodeValue)(VARIANT value) PURE;
  STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
  STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
  STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) PURE;
  STDMETHOD(get_firstChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) PURE;
  // The attributes of an element; S_FALSE and NULL for other nodes.
  STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) PURE;
  // The text of the node and its descendants.
  STDMETHOD(get_text)(BSTR* text) PURE;
  // Replaces the node's content (the children of an element) by this text.
  STDMETHOD(put_text)(BSTR text) PURE;
  // As nodeValue, but an element gives its text.
  STDMETHOD(get_nodeTypedValue)(VARIANT* value) PURE;
  // As put_text, with the value converted to text first.
  STDMETHOD(put_nodeTypedValue)(VARIANT value) PURE;
  // The node as XML text (an attribute: name="value").
  STDMETHOD(get_xml)(BSTR* xml) PURE;
  // All nodes the expression selects from this node, in document order (an
  // empty list when none does).
  STDMETHOD(selectNodes)(BSTR expression, IXMLDOMNodeList** nodes) PURE;
  // The first of them; S_FALSE and NULL when none.
  STDMETHOD(selectSingleNode)(BSTR expression, IXMLDOMNode** node) PURE;
  // Namespace URI, prefix and local name; empty text when there is none.
  STDMETHOD(get_namespaceURI)(BSTR* uri) PURE;
  STDMETHOD(get_prefix)(BSTR* prefix) PURE;
  STDMETHOD(get_baseName)(BSTR* name) PURE;

 protected:
  ~IXMLDOMNode() = default;
};

struct IXMLDOMNodeList : IDispatch {
  // S_FALSE and NULL for an index out of range.
  STDMETHOD(get_item)(long index, IXMLDOMNode** node) PURE;
  STDMETHOD(get_length)(long* length) PURE;
  // The next node of the iteration; S_FALSE and NULL after the last.
  STDMETHOD(nextNode)(IXMLDOMNode** node) PURE;
  STDMETHOD(reset)() PURE;

 protected:
  ~IXMLDOMNodeList() = default;
};

struct IXMLDOMNamedNodeMap : IDispatch {
  // The attribute of this qualified name; S_FALSE and NULL when absent.
  STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** node) PURE;
  STDMETHOD(get_item)(long index, IXMLDOMNode** node) PURE;
  STDMETHOD(get_length)(long* length) PURE;
  STDMETHOD(nextNode)(IXMLDOMNode** node) PURE;
  STDMETHOD(reset)() PURE;

 protected:
  ~IXMLDOMNamedNodeMap() = default;
};

struct IXMLDOMAttribute : IXMLDOMNode {
  STDMETHOD(get_name)(BSTR* name) PURE;
  STDMETHOD(get_value)(VARIANT* value) PURE;
  STDMETHOD(put_value)(VARIANT value) PURE;

 protected:
  ~IXMLDOMAttribute() = default;
};

struct IXMLDOMElement : IXMLDOMNode {
  STDMETHOD(get_tagName)(BSTR* name) PURE;
  // VT_BSTR; S_FALSE and VT_NULL when the attribute is absent.
  STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
  // Creates or replaces the attribute with the value converted to text; a
  // prefixed name takes the namespace its prefix is bound to in scope.
  // E_INVALIDARG for a name that is not a valid XML name.
  STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;
  // S_FALSE and NULL when the attribute is absent.
  STDMETHOD(getAttributeNode)(BSTR name, IXMLDOMAttribute** attribute) PURE;

 protected:
  ~IXMLDOMElement() = default;
};

struct IXMLDOMParseError : IDispatch {
  // 0 after a successful load, else a failure code (E_FAIL, or the
  // HRESULT_FROM_WIN32 code of a file that could not be read).
  STDMETHOD(get_errorCode)(long* code) PURE;
  STDMETHOD(get_reason)(BSTR* reason) PURE;
  // 1-based line and column of the first error (0 when not in the text).
  STDMETHOD(get_line)(long* line) PURE;
  STDMETHOD(get_linepos)(long* column) PURE;

 protected:
  ~IXMLDOMParseError() = default;
};

struct IXMLDOMDocument : IXMLDOMNode {
  // The root element; S_FALSE and NULL for an empty document.
  STDMETHOD(get_documentElement)(IXMLDOMElement** element) PURE;
  // The error of the last load or loadXML.
  STDMETHOD(get_parseError)(IXMLDOMParseError** error) PURE;
  STDMETHOD(get_async)(VARIANT_BOOL* async) PURE;
  STDMETHOD(put_async)(VARIANT_BOOL async) PURE;
  // Loads a local file (VT_BSTR path or file:// URL). On failure the document
  // is empty, *ok VARIANT_FALSE and the result S_FALSE; parseError says why.
  STDMETHOD(load)(VARIANT source, VARIANT_BOOL* ok) PURE;
  // Loads XML text (any encoding declaration in it is ignored); failure as load.
  STDMETHOD(loadXML)(BSTR xml, VARIANT_BOOL* ok) PURE;
  STDMETHOD(get_validateOnParse)(VARIANT_BOOL* validate) PURE;
  STDMETHOD(put_validateOnParse)(VARIANT_BOOL validate) PURE;
  STDMETHOD(get_resolveExternals)(VARIANT_BOOL* resolve) PURE;
  STDMETHOD(put_resolveExternals)(VARIANT_BOOL resolve) PURE;
  STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* preserve) PURE;
  STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL preserve) PURE;

 protected:
  ~IXMLDOMDocument() = default;
};

struct IXMLDOMDocument2 : IXMLDOMDocument {
  // "SelectionLanguage" (VT_BSTR "XPath") and "SelectionNamespaces" (VT_BSTR
  // of xmlns declarations; E_FAIL when malformed). E_INVALIDARG for other
  // names, values of another type or another language.
  STDMETHOD(setProperty)(BSTR name, VARIANT value) PURE;
  STDMETHOD(getProperty)(BSTR name, VARIANT* value) PURE;

 protected:
  ~IXMLDOMDocument2() = default;
};
