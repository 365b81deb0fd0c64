// Nodes, elements, attributes, node lists and XPath selection of the XML DOM,
// over libxml2 trees.
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "msxml_dom.h"
#include "win/text.h"

namespace vlx::xml {

// Each orphan was unlinked from the tree, so xmlFreeDoc would never reach it; xmlFreeNode frees it
// together with its own subtree.
DomTree::~DomTree() {
  // Cut-out nodes still point at the document's dictionary: free them first.
  for (xmlNodePtr n : orphans) xmlFreeNode(n);
  if (doc) xmlFreeDoc(doc);
}

std::string Utf8(BSTR text) {
  if (!text) return {};
  // A NULL BSTR converts to an empty string, the same as an empty BSTR.
  return vlx::text::ToUtf8(std::wstring_view(text, std::wcslen(text)));
}

BSTR NewBstr(const std::string& utf8) {
  const std::wstring w = vlx::text::FromUtf8(utf8);
  // The length is passed explicitly, so the BSTR holds exactly the converted characters; NULL
  // comes back only when the allocation fails.
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

BSTR NewBstr(const xmlChar* utf8) { return NewBstr(std::string(utf8 ? reinterpret_cast<const char*>(utf8) : "")); }

HRESULT ReturnText(const std::string& utf8, BSTR* out) {
  if (!out) return E_POINTER;
  *out = NewBstr(utf8);
  // An empty text still gets a non-NULL zero-length BSTR, so NULL here means the allocation
  // failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT VariantText(const VARIANT& value, std::string* out) {
  VARIANT text;
  VariantInit(&text);
  // Flags 0 give the default conversions: for example, VT_I4 42 becomes the text "42" and VT_BOOL
  // true becomes "True". On failure *out is left untouched.
  const HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  *out = Utf8(V_BSTR(&text));
  // Frees the BSTR that the conversion allocated; the caller's VARIANT is never changed.
  VariantClear(&text);
  return S_OK;
}

namespace {

std::string Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }
// The pointer is valid only while the string it came from lives, so results are used within the
// same statement or scope.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// xmlNodeGetContent as a string (the text of a node and its descendants).
std::string Content(xmlNodePtr node) {
  // Allocates a fresh copy that the caller owns, hence the xmlFree; a NULL result becomes an empty
  // string.
  xmlChar* c = xmlNodeGetContent(node);
  std::string s = Str(c);
  xmlFree(c);
  return s;
}

bool IsDocument(xmlNodePtr n) { return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE; }

// Nodes whose value is their own text.
bool HasTextValue(xmlNodePtr n) {
  // An attribute qualifies because libxml2 stores its value as text children, which
  // xmlNodeGetContent joins.
  switch (n->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    default:
      return false;
  }
}

std::string QualifiedName(xmlNodePtr n) {
  std::string name = Str(n->name);
  // Only elements and attributes with a prefixed namespace get a prefix. For example, element item
  // in namespace prefix a gives "a:item", while a default-namespace element gives just "item".
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix)
    return Str(n->ns->prefix) + ":" + name;
  return name;
}

std::string Trimmed(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  // Only space, tab, CR and LF are trimmed, and only at the two ends. For example, "  a b\n" gives
  // "a b" and an all-whitespace string gives "".
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::string TextOf(const Scope& s) {
  xmlNodePtr n = s.node;
  if (n->type == XML_ELEMENT_NODE || IsDocument(n)) {
    std::string text = Content(n);
    // For elements and documents the text joins every descendant text node, so leading and
    // trailing layout whitespace is dropped unless preserveWhiteSpace is set.
    return s.tree->shared->preserveWhiteSpace ? text : Trimmed(text);
  }
  // Attributes, character data, comments and PIs return their text untrimmed; every other node
  // type has no text.
  if (HasTextValue(n)) return Content(n);
  return {};
}

HRESULT ReturnVariantText(const std::string& utf8, VARIANT* out) {
  BSTR b = NewBstr(utf8);
  if (!b) return E_OUTOFMEMORY;
  // The caller must have initialized *out, because on allocation failure it is left as it was.
  V_VT(out) = VT_BSTR;
  V_BSTR(out) = b;
  return S_OK;
}

// Moves every child of the node out of the tree (kept until the tree goes).
void CutChildren(const Scope& s) {
  for (xmlNodePtr c = s.node->children; c;) {
    // Unlinking clears c->next, so the next sibling is saved first. Keeping the cut nodes means
    // wrappers already handed out still point at live memory.
    xmlNodePtr next = c->next;
    xmlUnlinkNode(c);
    s.tree->orphans.push_back(c);
    c = next;
  }
}

// Escapes an attribute value for name="value".
std::string EscapeAttribute(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      // Tab, LF and CR become character references so that a parser's attribute-value
      // normalization does not turn them into spaces. '>' and single quotes stay literal because
      // the value is in double quotes.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Serialize(xmlNodePtr node) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return {};
  std::string out;
  // XML_SAVE_NO_DECL leaves out the <?xml ...?> declaration. A failure to create the buffer or the
  // save context yields an empty string, which cannot be told apart from empty output.
  if (xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL)) {
    xmlSaveTree(save, node);
    xmlSaveClose(save);
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  }
  xmlBufferFree(buffer);
  return out;
}

// XPath errors are reported to the caller as E_FAIL, not printed.
void QuietXPathError(void*, xmlErrorPtr) {}

HRESULT Select(const Scope& s, BSTR expression, std::vector<xmlNodePtr>* out) {
  const std::string expr = Utf8(expression);
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(s.tree->doc),
                                                                       &xmlXPathFreeContext);
  if (!ctx) return E_OUTOFMEMORY;
  ctx->error = &QuietXPathError;
  // Relative paths are evaluated from the scope's node, not from the document root.
  ctx->node = s.node;
  for (const auto& [prefix, uri] : s.tree->shared->namespaces)
    if (xmlXPathRegisterNs(ctx.get(), X(prefix), X(uri)) != 0) return E_OUTOFMEMORY;
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
      xmlXPathEvalExpression(X(expr), ctx.get()), &xmlXPathFreeObject);
  // Parse errors and results that are not node sets, such as count(...) or string(...), all become
  // E_FAIL.
  if (!result || result->type != XPATH_NODESET) return E_FAIL;
  if (xmlNodeSetPtr set = result->nodesetval) {
    // Sorting puts the set in document order, which SelectSingleNode relies on to take the first
    // match.
    xmlXPathNodeSetSort(set);
    for (int i = 0; i < set->nodeNr; ++i)
      if (set->nodeTab[i]->type != XML_NAMESPACE_DECL) out->push_back(set->nodeTab[i]);
  }
  return S_OK;
}

// ---- Wrappers -------------------------------------------------------------------------

class DomNode final : public TreeNode<IXMLDOMNode> {
 public:
  using TreeNode::TreeNode;
};

class DomAttribute final : public TreeNode<IXMLDOMAttribute> {
 public:
  using TreeNode::TreeNode;
  // The attribute-specific members reuse the generic node operations, so name, value and text
  // behave exactly as they do on IXMLDOMNode.
  STDMETHODIMP get_name(BSTR* name) override { return NodeName(Enter(), name); }
  STDMETHODIMP get_value(VARIANT* value) override { return NodeValue(Enter(), value); }
  STDMETHODIMP put_value(VARIANT value) override { return PutNodeValue(Enter(), value); }

 protected:
  void* Answer(REFIID riid) override {
    if (riid == IID_IXMLDOMAttribute) return static_cast<IXMLDOMAttribute*>(this);
    return TreeNode::Answer(riid);
  }
};

// The attribute of an element with this qualified name, or NULL.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) {
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) return a;
  return nullptr;
}

class DomElement final : public TreeNode<IXMLDOMElement> {
 public:
  using TreeNode::TreeNode;
  STDMETHODIMP get_tagName(BSTR* name) override { return NodeName(Enter(), name); }

  STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    Scope s = Enter();
    xmlAttrPtr a = FindAttribute(s.node, Utf8(name));
    if (!a) {
      V_VT(value) = VT_NULL;
      // A missing attribute is reported as VT_NULL with S_FALSE, not as an error.
      return S_FALSE;
    }
    return ReturnVariantText(Content(reinterpret_cast<xmlNodePtr>(a)), value);
  }

  STDMETHODIMP setAttribute(BSTR name, VARIANT value) override {
    const std::string qname = Utf8(name);
    // The name and value are checked before Enter, so bad input is rejected without taking the
    // document's lock.
    if (qname.empty() || xmlValidateQName(X(qname), 0) != 0) return E_INVALIDARG;
    std::string text;
    if (HRESULT hr = VariantText(value, &text); FAILED(hr)) return hr;
    Scope s = Enter();
    if (xmlAttrPtr a = FindAttribute(s.node, qname)) {
      // An existing attribute keeps its node and only has its text replaced. The scope gets an
      // empty lock because s already holds the document's mutex for this call.
      return PutText(Scope{std::unique_lock<std::recursive_mutex>(), s.tree, reinterpret_cast<xmlNodePtr>(a)},
                     text);
    }
    const size_t colon = qname.find(':');
    xmlNsPtr ns = nullptr;
    std::string local = qname;
    if (colon != std::string::npos) {
      const std::string prefix = qname.substr(0, colon);
      local = qname.substr(colon + 1);
      // Namespace declarations are not attributes here, and a prefix must be bound.
      if (prefix == "xmlns") return E_INVALIDARG;
      // The prefix is resolved against the declarations in scope at this element. For example,
      // "a:id" works only if xmlns:a is declared on the element or an ancestor.
      ns = xmlSearchNs(s.tree->doc, s.node, X(prefix));
      if (!ns) return E_INVALIDARG;
    } else if (qname == "xmlns") {
      return E_INVALIDARG;
    }
    // xmlNewNsProp appends the new attribute after the element's existing attributes.
    return xmlNewNsProp(s.node, ns, X(local), X(text)) ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    Scope s = Enter();
    xmlAttrPtr a = FindAttribute(s.node, Utf8(name));
    if (!a) return S_FALSE;
    IXMLDOMNode* node = WrapNode(s.tree, reinterpret_cast<xmlNodePtr>(a));
    if (!node) return E_OUTOFMEMORY;
    // WrapNode returns a DomAttribute for an attribute node, so this QueryInterface succeeds and
    // adds the caller's reference. The Release then drops WrapNode's own reference, leaving a net
    // count of one.
    const HRESULT hr = node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
    node->Release();
    return hr;
  }

 protected:
  void* Answer(REFIID riid) override {
    if (riid == IID_IXMLDOMElement) return static_cast<IXMLDOMElement*>(this);
    return TreeNode::Answer(riid);
  }
};

// A fixed sequence of nodes, iterated by index or by nextNode: the node list
// and (for the attributes of an element, taken when asked for) the attribute map.
template <class Itf>
class NodeSequence : public Itf, public DomObject {
 public:
  NodeSequence(TreeRef tree, std::vector<xmlNodePtr> nodes) : tree_(std::move(tree)), nodes_(std::move(nodes)) {}
  VLX_DOM_IUNKNOWN
  VLX_DOM_DISPATCH_WITHOUT_MEMBERS

  STDMETHODIMP get_item(long index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    // The node set itself is fixed, but wrapping a node reads the tree, so the shared lock is
    // taken.
    std::lock_guard lock(tree_->shared->mutex);
    const bool inRange = index >= 0 && static_cast<size_t>(index) < nodes_.size();
    // A negative or too-large index gives NULL and S_FALSE rather than an error.
    return ReturnNode(tree_, inRange ? nodes_[static_cast<size_t>(index)] : nullptr, node);
  }
  STDMETHODIMP get_length(long* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<long>(nodes_.size());
    return S_OK;
  }
  STDMETHODIMP nextNode(IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    std::lock_guard lock(tree_->shared->mutex);
    // The cursor belongs to this list object, so every caller using the same list advances one
    // shared position.
    return ReturnNode(tree_, cursor_ < nodes_.size() ? nodes_[cursor_++] : nullptr, node);
  }
  STDMETHODIMP reset() override {
    std::lock_guard lock(tree_->shared->mutex);
    cursor_ = 0;
    return S_OK;
  }

 protected:
  // This Answer is not an override of NodeBase's; the IUnknown macro expanded in this class calls
  // it directly.
  void* Answer(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == InterfaceId()) return static_cast<Itf*>(this);
    return nullptr;
  }
  static const IID& InterfaceId();

  TreeRef tree_;
  const std::vector<xmlNodePtr> nodes_;
  size_t cursor_ = 0;
};

template <>
const IID& NodeSequence<IXMLDOMNodeList>::InterfaceId() {
  return IID_IXMLDOMNodeList;
}
template <>
const IID& NodeSequence<IXMLDOMNamedNodeMap>::InterfaceId() {
  return IID_IXMLDOMNamedNodeMap;
}

using DomNodeList = NodeSequence<IXMLDOMNodeList>;

class DomAttributeMap final : public NodeSequence<IXMLDOMNamedNodeMap> {
 public:
  // The index view is a snapshot of the element's attributes taken at construction, so later
  // additions or removals do not change item or length.
  DomAttributeMap(TreeRef tree, xmlNodePtr element) : NodeSequence(std::move(tree), AttributesOf(element)), element_(element) {}

  STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    std::lock_guard lock(tree_->shared->mutex);
    // Unlike item, this lookup searches the element's current attributes, so it can find an
    // attribute added after the map was made.
    return ReturnNode(tree_, reinterpret_cast<xmlNodePtr>(FindAttribute(element_, Utf8(name))), node);
  }

 private:
  static std::vector<xmlNodePtr> AttributesOf(xmlNodePtr element) {
    std::vector<xmlNodePtr> nodes;
    for (xmlAttrPtr a = element->properties; a; a = a->next) nodes.push_back(reinterpret_cast<xmlNodePtr>(a));
    return nodes;
  }

  xmlNodePtr element_;
};

}  // namespace

// ---- Factories ------------------------------------------------------------------------

IXMLDOMNode* WrapNode(const TreeRef& tree, xmlNodePtr node) {
  IXMLDOMNode* wrapper = nullptr;
  switch (node->type) {
    case XML_ELEMENT_NODE:
      // Every call makes a new wrapper, so two lookups of the same node give distinct COM objects
      // that share the tree.
      wrapper = new (std::nothrow) DomElement(tree, node);
      break;
    case XML_ATTRIBUTE_NODE:
      wrapper = new (std::nothrow) DomAttribute(tree, node);
      break;
    default:
      wrapper = new (std::nothrow) DomNode(tree, node);
  }
  // The reference count starts at zero, so this AddRef hands the caller the only reference; a
  // failed allocation returns NULL.
  if (wrapper) wrapper->AddRef();
  return wrapper;
}

HRESULT ReturnNode(const TreeRef& tree, xmlNodePtr node, IXMLDOMNode** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // No node is a normal outcome: *out is NULL and the result is S_FALSE.
  if (!node) return S_FALSE;
  *out = WrapNode(tree, node);
  return *out ? S_OK : E_OUTOFMEMORY;
}

IXMLDOMNodeList* NewNodeList(const TreeRef& tree, std::vector<xmlNodePtr> nodes) {
  auto* list = new (std::nothrow) DomNodeList(tree, std::move(nodes));
  if (list) list->AddRef();
  return list;
}

// ---- IXMLDOMNode ------------------------------------------------------------------------

HRESULT NodeName(const Scope& s, BSTR* name) {
  switch (s.node->type) {
    case XML_TEXT_NODE: return ReturnText("#text", name);
    case XML_CDATA_SECTION_NODE: return ReturnText("#cdata-section", name);
    case XML_COMMENT_NODE: return ReturnText("#comment", name);
    case XML_DOCUMENT_FRAG_NODE: return ReturnText("#document-fragment", name);
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return ReturnText("#document", name);
    // Elements and attributes get their qualified name; other types fall back to the libxml2 name,
    // for example a PI's target.
    default: return ReturnText(QualifiedName(s.node), name);
  }
}

HRESULT NodeValue(const Scope& s, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  // Elements, documents and any other node without its own text report VT_NULL with S_FALSE.
  if (!HasTextValue(s.node)) {
    V_VT(value) = VT_NULL;
    return S_FALSE;
  }
  return ReturnVariantText(Content(s.node), value);
}

HRESULT PutNodeValue(const Scope& s, const VARIANT& value) {
  // Elements refuse a node value here with E_FAIL, whereas put_text on the same element replaces
  // its content.
  if (!HasTextValue(s.node)) return E_FAIL;
  std::string text;
  if (HRESULT hr = VariantText(value, &text); FAILED(hr)) return hr;
  return PutText(s, text);
}

HRESULT NodeType(const Scope& s, DOMNodeType* type) {
  if (!type) return E_POINTER;
  switch (s.node->type) {
    case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
    case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
    case XML_TEXT_NODE: *type = NODE_TEXT; break;
    case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
    case XML_ENTITY_REF_NODE: *type = NODE_ENTITY_REFERENCE; break;
    case XML_ENTITY_NODE:
    // Entity declarations from a DTD are reported as entities. Any libxml2 type not listed, such
    // as element declarations, becomes NODE_INVALID.
    case XML_ENTITY_DECL: *type = NODE_ENTITY; break;
    case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
    case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: *type = NODE_DOCUMENT_TYPE; break;
    case XML_DOCUMENT_FRAG_NODE: *type = NODE_DOCUMENT_FRAGMENT; break;
    case XML_NOTATION_NODE: *type = NODE_NOTATION; break;
    default: *type = NODE_INVALID;
  }
  return S_OK;
}

HRESULT ParentNode(const Scope& s, IXMLDOMNode** parent) {
  // Attributes have no parent in the DOM.
  const bool none = s.node->type == XML_ATTRIBUTE_NODE || IsDocument(s.node);
  // A document's parent is hidden as well, so the walk upward stops at the document.
  return ReturnNode(s.tree, none ? nullptr : s.node->parent, parent);
}

HRESULT ChildNodes(const Scope& s, IXMLDOMNodeList** children) {
  if (!children) return E_POINTER;
  std::vector<xmlNodePtr> nodes;
  // An attribute's text children are libxml2 internals, so attributes always report an empty list.
  // A leaf node gets an empty list, never NULL.
  if (s.node->type != XML_ATTRIBUTE_NODE)
    for (xmlNodePtr c = s.node->children; c; c = c->next) nodes.push_back(c);
  *children = NewNodeList(s.tree, std::move(nodes));
  return *children ? S_OK : E_OUTOFMEMORY;
}

HRESULT FirstChild(const Scope& s, IXMLDOMNode** child) {
  // An attribute's stored text child is hidden here for the same reason.
  return ReturnNode(s.tree, s.node->type == XML_ATTRIBUTE_NODE ? nullptr : s.node->children, child);
}

HRESULT NextSibling(const Scope& s, IXMLDOMNode** sibling) {
  const bool none = s.node->type == XML_ATTRIBUTE_NODE || IsDocument(s.node);
  // For an attribute, next would be the element's next attribute, so it is reported as having no
  // sibling.
  return ReturnNode(s.tree, none ? nullptr : s.node->next, sibling);
}

HRESULT Attributes(const Scope& s, IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  // Only elements have an attribute map; any other node gets NULL and S_FALSE.
  if (s.node->type != XML_ELEMENT_NODE) return S_FALSE;
  auto* map = new (std::nothrow) DomAttributeMap(s.tree, s.node);
  if (!map) return E_OUTOFMEMORY;
  map->AddRef();
  *attributes = map;
  return S_OK;
}

HRESULT Text(const Scope& s, BSTR* text) { return ReturnText(TextOf(s), text); }

HRESULT PutText(const Scope& s, const std::string& text) {
  xmlNodePtr n = s.node;
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      CutChildren(s);
      // After this, an element set to empty text has no children at all. An attribute always keeps
      // one text child, even when the text is empty.
      if (text.empty() && n->type == XML_ELEMENT_NODE) return S_OK;
      // xmlNewDocText copies the text and ties the node to the document's dictionary.
      xmlNodePtr t = xmlNewDocText(s.tree->doc, X(text));
      if (!t) return E_OUTOFMEMORY;
      if (!xmlAddChild(n, t)) {
        // The new node was never linked into the tree, so it is freed here instead of being kept
        // as an orphan.
        xmlFreeNode(t);
        return E_OUTOFMEMORY;
      }
      return S_OK;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // Character data, comments and PIs have their content replaced in place, so the node and its
      // wrappers stay the same.
      xmlNodeSetContent(n, X(text));
      return S_OK;
    default:
      // Documents, fragments and the remaining node types cannot take text and return E_FAIL.
      return E_FAIL;
  }
}

HRESULT TypedValue(const Scope& s, VARIANT* value) {
  if (!value) return E_POINTER;
  if (s.node->type == XML_ELEMENT_NODE) {
    // ReturnVariantText does not initialize its output, so the VARIANT is cleared first.
    VariantInit(value);
    return ReturnVariantText(TextOf(s), value);
  }
  // Every non-element node returns the same value as nodeValue.
  return NodeValue(s, value);
}

HRESULT Xml(const Scope& s, BSTR* xml) {
  xmlNodePtr n = s.node;
  if (n->type == XML_ATTRIBUTE_NODE)
    return ReturnText(QualifiedName(n) + "=\"" + EscapeAttribute(Content(n)) + "\"", xml);
  if (IsDocument(n)) {
    std::string out;
    // Each top-level child is serialized and followed by CRLF. For example, a PI and a root
    // element give "<?pi?>\r\n<root/>\r\n".
    for (xmlNodePtr c = n->children; c; c = c->next) out += Serialize(c) + "\r\n";
    return ReturnText(out, xml);
  }
  return ReturnText(Serialize(n), xml);
}

HRESULT SelectNodes(const Scope& s, BSTR expression, IXMLDOMNodeList** nodes) {
  if (!nodes) return E_POINTER;
  *nodes = nullptr;
  std::vector<xmlNodePtr> found;
  if (HRESULT hr = Select(s, expression, &found); FAILED(hr)) return hr;
  *nodes = NewNodeList(s.tree, std::move(found));
  return *nodes ? S_OK : E_OUTOFMEMORY;
}

HRESULT SelectSingleNode(const Scope& s, BSTR expression, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  std::vector<xmlNodePtr> found;
  if (HRESULT hr = Select(s, expression, &found); FAILED(hr)) return hr;
  // Because Select sorts its results, the first node in document order is returned; no match gives
  // NULL with S_FALSE.
  return ReturnNode(s.tree, found.empty() ? nullptr : found.front(), node);
}

HRESULT NamespaceUri(const Scope& s, BSTR* uri) {
  const bool named = s.node->type == XML_ELEMENT_NODE || s.node->type == XML_ATTRIBUTE_NODE;
  // Nodes with no namespace, and node types without one, return an empty string.
  return ReturnText(named && s.node->ns ? Str(s.node->ns->href) : std::string(), uri);
}

HRESULT Prefix(const Scope& s, BSTR* prefix) {
  const bool named = s.node->type == XML_ELEMENT_NODE || s.node->type == XML_ATTRIBUTE_NODE;
  // A node in a default namespace has a NULL prefix and so returns an empty string.
  return ReturnText(named && s.node->ns ? Str(s.node->ns->prefix) : std::string(), prefix);
}

HRESULT BaseName(const Scope& s, BSTR* name) {
  switch (s.node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
      // libxml2 stores the local name without its prefix. For example, "a:id" gives "id", and a PI
      // gives its target.
      return ReturnText(Str(s.node->name), name);
    default:
      return ReturnText({}, name);
  }
}

}  // namespace vlx::xml
