// Inside the XML DOM: the libxml2 tree a document holds, the lock its nodes
// share, and the node wrappers' common IXMLDOMNode implementation.
#pragma once

#include <libxml/tree.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "win/msxml.h"

namespace vlx::xml {

// What a document and every node taken from it share: one lock for all calls
// and the selection settings.
struct DomShared {
  std::recursive_mutex mutex;
  std::vector<std::pair<std::string, std::string>> namespaces;  // prefix, URI
  std::wstring namespacesText;
  bool preserveWhiteSpace = false;
};

// One parsed tree. Nodes taken from the document keep it alive, so a new load
// never pulls a tree from under them. Nodes cut out of the tree by an edit are
// kept until the tree goes, for the same reason.
struct DomTree {
  DomTree(xmlDocPtr d, std::shared_ptr<DomShared> s) : doc(d), shared(std::move(s)) {}
  ~DomTree();
  DomTree(const DomTree&) = delete;
  DomTree& operator=(const DomTree&) = delete;

  xmlDocPtr doc;
  std::shared_ptr<DomShared> shared;
  std::vector<xmlNodePtr> orphans;
};
using TreeRef = std::shared_ptr<DomTree>;

// A call's hold on a node: the document's lock, the tree and the node.
struct Scope {
  std::unique_lock<std::recursive_mutex> lock;
  TreeRef tree;
  xmlNodePtr node;
};

// Text between BSTR (wide) and libxml2 (UTF-8). A BSTR is read up to its
// first null character.
std::string Utf8(BSTR text);
BSTR NewBstr(const std::string& utf8);
BSTR NewBstr(const xmlChar* utf8);
// Stores a BSTR of the text in *out (E_OUTOFMEMORY when it cannot).
HRESULT ReturnText(const std::string& utf8, BSTR* out);
// The value as text (VariantChangeType to VT_BSTR).
HRESULT VariantText(const VARIANT& value, std::string* out);

// A new reference to a wrapper of the node: IXMLDOMElement for elements,
// IXMLDOMAttribute for attributes, IXMLDOMNode for the rest.
IXMLDOMNode* WrapNode(const TreeRef& tree, xmlNodePtr node);
// Stores a wrapper (or NULL and S_FALSE for no node) in *out.
HRESULT ReturnNode(const TreeRef& tree, xmlNodePtr node, IXMLDOMNode** out);
// A node list over a fixed set of nodes.
IXMLDOMNodeList* NewNodeList(const TreeRef& tree, std::vector<xmlNodePtr> nodes);

// The operations of IXMLDOMNode, on the node of a scope.
HRESULT NodeName(const Scope& s, BSTR* name);
HRESULT NodeValue(const Scope& s, VARIANT* value);
HRESULT PutNodeValue(const Scope& s, const VARIANT& value);
HRESULT NodeType(const Scope& s, DOMNodeType* type);
HRESULT ParentNode(const Scope& s, IXMLDOMNode** parent);
HRESULT ChildNodes(const Scope& s, IXMLDOMNodeList** children);
HRESULT FirstChild(const Scope& s, IXMLDOMNode** child);
HRESULT NextSibling(const Scope& s, IXMLDOMNode** sibling);
HRESULT Attributes(const Scope& s, IXMLDOMNamedNodeMap** attributes);
HRESULT Text(const Scope& s, BSTR* text);
HRESULT PutText(const Scope& s, const std::string& text);
HRESULT TypedValue(const Scope& s, VARIANT* value);
HRESULT Xml(const Scope& s, BSTR* xml);
HRESULT SelectNodes(const Scope& s, BSTR expression, IXMLDOMNodeList** nodes);
HRESULT SelectSingleNode(const Scope& s, BSTR expression, IXMLDOMNode** node);
HRESULT NamespaceUri(const Scope& s, BSTR* uri);
HRESULT Prefix(const Scope& s, BSTR* prefix);
HRESULT BaseName(const Scope& s, BSTR* name);

// IDispatch without members, for every DOM object.
#define VLX_DOM_DISPATCH_WITHOUT_MEMBERS                                                             \
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {                                            \
    if (!count) return E_POINTER;                                                                  \
    *count = 0;                                                                                    \
    return S_OK;                                                                                   \
  }                                                                                                \
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {                                \
    if (info) *info = nullptr;                                                                     \
    return E_NOTIMPL;                                                                              \
  }                                                                                                \
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {          \
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;                               \
    return DISP_E_UNKNOWNNAME;                                                                     \
  }                                                                                                \
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
    return DISP_E_MEMBERNOTFOUND;                                                                  \
  }

// Reference counting and QueryInterface for a DOM object: Answer gives the
// interface pointer for an IID, or NULL.
class DomObject {
 public:
  virtual ~DomObject() = default;

 protected:
  ULONG AddRefObject() { return static_cast<ULONG>(++refs_); }
  ULONG ReleaseObject() {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT QueryObject(void* answer, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = answer;
    if (!answer) return E_NOINTERFACE;
    AddRefObject();
    return S_OK;
  }

 private:
  std::atomic<LONG> refs_{0};
};

#define VLX_DOM_IUNKNOWN                                                                           \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryObject(Answer(riid), ppv); } \
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefObject(); }                                \
  STDMETHODIMP_(ULONG) Release() override { return ReleaseObject(); }

// IXMLDOMNode for a wrapper of interface Itf (IXMLDOMNode or one derived from it).
template <class Itf>
class NodeBase : public Itf, public DomObject {
 public:
  VLX_DOM_IUNKNOWN
  VLX_DOM_DISPATCH_WITHOUT_MEMBERS

  STDMETHODIMP get_nodeName(BSTR* name) override { return NodeName(Enter(), name); }
  STDMETHODIMP get_nodeValue(VARIANT* value) override { return NodeValue(Enter(), value); }
  STDMETHODIMP put_nodeValue(VARIANT value) override { return PutNodeValue(Enter(), value); }
  STDMETHODIMP get_nodeType(DOMNodeType* type) override { return NodeType(Enter(), type); }
  STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override { return ParentNode(Enter(), parent); }
  STDMETHODIMP get_childNodes(IXMLDOMNodeList** children) override { return ChildNodes(Enter(), children); }
  STDMETHODIMP get_firstChild(IXMLDOMNode** child) override { return FirstChild(Enter(), child); }
  STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override { return NextSibling(Enter(), sibling); }
  STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override { return Attributes(Enter(), attributes); }
  STDMETHODIMP get_text(BSTR* text) override { return Text(Enter(), text); }
  STDMETHODIMP put_text(BSTR text) override { return PutText(Enter(), Utf8(text)); }
  STDMETHODIMP get_nodeTypedValue(VARIANT* value) override { return TypedValue(Enter(), value); }
  STDMETHODIMP put_nodeTypedValue(VARIANT value) override {
    std::string text;
    const HRESULT hr = VariantText(value, &text);
    return FAILED(hr) ? hr : PutText(Enter(), text);
  }
  STDMETHODIMP get_xml(BSTR* xml) override { return Xml(Enter(), xml); }
  STDMETHODIMP selectNodes(BSTR expression, IXMLDOMNodeList** nodes) override {
    return SelectNodes(Enter(), expression, nodes);
  }
  STDMETHODIMP selectSingleNode(BSTR expression, IXMLDOMNode** node) override {
    return SelectSingleNode(Enter(), expression, node);
  }
  STDMETHODIMP get_namespaceURI(BSTR* uri) override { return NamespaceUri(Enter(), uri); }
  STDMETHODIMP get_prefix(BSTR* prefix) override { return Prefix(Enter(), prefix); }
  STDMETHODIMP get_baseName(BSTR* name) override { return BaseName(Enter(), name); }

 protected:
  // Takes the document's lock and names the tree and node the call works on.
  virtual Scope Enter() = 0;
  virtual void* Answer(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNode)
      return static_cast<IXMLDOMNode*>(this);
    return nullptr;
  }
};

// A wrapper of one node of one tree.
template <class Itf>
class TreeNode : public NodeBase<Itf> {
 public:
  TreeNode(TreeRef tree, xmlNodePtr node) : tree_(std::move(tree)), node_(node) {}

 protected:
  Scope Enter() override { return Scope{std::unique_lock(tree_->shared->mutex), tree_, node_}; }

  TreeRef tree_;
  xmlNodePtr node_;
};

}  // namespace vlx::xml
