// The XML DOM document: loading text and local files with libxml2 (never the
// network, never an external DTD or entity), the parse error, the selection
// properties, and the document class built into the COM runtime.
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <new>
#include <string>

#include "msxml_dom.h"

namespace vlx::xml {
namespace {

// Files larger than this are refused rather than read into memory.
constexpr off_t kMaxDocumentBytes = 256 * 1024 * 1024;

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// The failure reported by the parse-error object. code stays S_OK until Set is first called, and
// only that first call's reason, line and column are kept, so Parse's generic messages never
// replace the parser's own.
struct ParseFailure {
  HRESULT code = S_OK;
  std::string reason;
  long line = 0;
  long column = 0;

  void Set(HRESULT c, std::string why, long l = 0, long col = 0) {
    if (FAILED(code)) return;  // the first error is the one to report
    code = c;
    reason = std::move(why);
    line = l;
    column = col;
  }
};

// ---- Parsing --------------------------------------------------------------------------

thread_local ParseFailure* t_parseFailure = nullptr;

// The libxml2 structured error handler. Warnings are ignored. The message's trailing newline and
// spaces are trimmed before it is recorded with the error's line and its int2 field, which libxml2
// fills with the column.
void RecordParserError(void*, xmlErrorPtr error) {
  if (!t_parseFailure || !error || error->level < XML_ERR_ERROR) return;
  std::string message = error->message ? error->message : "XML parse error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  t_parseFailure->Set(E_FAIL, message, error->line, error->int2);
}

// No external entity or DTD is ever fetched: the parser asks here and gets nothing.
xmlParserInputPtr NoExternalEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void NoExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// Entity references stay in the tree and are expanded whenever a value is
// read, so a small document could make every read produce gigabytes: the
// text all references of a document stand for is bounded.
constexpr size_t kMaxEntityExpansion = 1024 * 1024;
constexpr int kMaxEntityDepth = 32;

class EntityBudget {
 public:
  explicit EntityBudget(xmlDocPtr doc) : doc_(doc) {}

  // False as soon as the references met so far stand for more than the bound.
  bool Walk(xmlNodePtr node) {
    for (; node; node = node->next) {
      if (node->type == XML_ENTITY_REF_NODE) {
        if (!Spend(Expanded(node->name, 0))) return false;
        continue;  // its children are the entity's own, counted by Expanded
      }
      if (node->type == XML_DTD_NODE || node->type == XML_ENTITY_DECL) continue;
      if (node->type == XML_ELEMENT_NODE) {
        // Attribute values can carry entity references too, held as the attribute's children, so
        // they are walked like content.
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
          if (!Walk(a->children)) return false;
        }
      }
      if (!Walk(node->children)) return false;
    }
    return true;
  }

 private:
  bool Spend(size_t n) {
    total_ += n;
    // total_ only grows. Once it passes the bound, every later Spend also fails, and Walk stops at
    // the first failure.
    return total_ <= kMaxEntityExpansion;
  }

  // The characters one reference to name stands for: its replacement text
  // with the references inside it expanded in turn (saturating at the bound).
  size_t Expanded(const xmlChar* name, int depth) {
    const std::string key = name ? reinterpret_cast<const char*>(name) : "";
    // Results are memoised by name, so a reference used a thousand times is measured once. A name
    // met again at a deeper level gets its stored value.
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    xmlEntityPtr entity = xmlGetDocEntity(doc_, name);
    if (!entity || !entity->content) return 0;  // external or unknown: stays unexpanded
    // Past 32 levels, the reference counts as over the bound. This also ends chains of entities
    // that refer back to one another, since a name enters memo_ only after its own expansion
    // returns.
    if (depth > kMaxEntityDepth) return kMaxEntityExpansion + 1;
    const std::string text = reinterpret_cast<const char*>(entity->content);
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n <= kMaxEntityExpansion; ++i) {
      // Only &name; starts a nested reference. &#...; character references and a lone & with no
      // ';' after it count one character each. For a = "&b;&b;" and b = "xyz", Expanded(b) is 3
      // and Expanded(a) is 6.
      const size_t end = text[i] == '&' && i + 1 < text.size() && text[i + 1] != '#' ? text.find(';', i) : std::string::npos;
      if (end == std::string::npos) {
        ++n;
        continue;
      }
      n += Expanded(reinterpret_cast<const xmlChar*>(text.substr(i + 1, end - i - 1).c_str()), depth + 1);
      i = end;
    }
    // Capping at one past the bound keeps sums from overflowing while still marking the entity as
    // too large.
    n = std::min(n, kMaxEntityExpansion + 1);
    memo_[key] = n;
    return n;
  }

  xmlDocPtr doc_;
  size_t total_ = 0;
  std::map<std::string, size_t> memo_;
};

// A parsed tree, or NULL with the failure filled in. encoding NULL: detect.
xmlDocPtr Parse(const char* data, size_t size, const char* encoding, bool preserveWhiteSpace, ParseFailure* failure) {
  // xmlCtxtReadMemory takes the size as an int, hence the INT32_MAX check besides the byte limit.
  if (size > static_cast<size_t>(kMaxDocumentBytes) || size > static_cast<size_t>(INT32_MAX)) {
    failure->Set(E_FAIL, "The document is too large");
    return nullptr;
  }
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!ctxt) {
    failure->Set(E_OUTOFMEMORY, "Out of memory");
    return nullptr;
  }
  // These SAX hooks are set before reading, so external entities and the external subset resolve
  // to nothing and every error reaches RecordParserError.
  ctxt->sax->resolveEntity = &NoExternalEntity;
  ctxt->sax->externalSubset = &NoExternalSubset;
  ctxt->sax->serror = &RecordParserError;
  // Entities are left unexpanded (no NOENT) and no DTD is loaded (no DTDLOAD,
  // DTDATTR or DTDVALID), so nothing outside the text is ever read.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (!preserveWhiteSpace) options |= XML_PARSE_NOBLANKS;
  t_parseFailure = failure;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(size), nullptr, encoding, options);
  t_parseFailure = nullptr;
  // A returned tree is still refused unless the context reports it well-formed and namespace
  // well-formed and it has a root element. Only then is the entity bound checked, starting from
  // the document's top-level children.
  if (doc && ctxt->wellFormed && ctxt->nsWellFormed && xmlDocGetRootElement(doc)) {
    if (EntityBudget(doc).Walk(doc->children)) return doc;
    xmlFreeDoc(doc);
    failure->Set(E_FAIL, "The document's entity references expand to more than " +
                             std::to_string(kMaxEntityExpansion) + " characters");
    return nullptr;
  }
  if (doc) xmlFreeDoc(doc);
  failure->Set(E_FAIL, "The document is not well-formed XML");
  return nullptr;
}

// Reads a local file; a URL of another scheme than file: is refused.
bool ReadLocalFile(std::string path, std::string* content, ParseFailure* failure) {
  if (path.rfind("file://", 0) == 0) {
    path.erase(0, 7);
    if (path.rfind("localhost/", 0) == 0) path.erase(0, 9);
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
        // Each %XX with two hex digits becomes one byte. A % not followed by two hex digits is
        // kept as it stands.
        decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += path[i];
      }
    }
    path = decoded;
  } else {
    size_t i = 0;
    while (i < path.size() && (std::isalnum(static_cast<unsigned char>(path[i])) || path[i] == '+' ||
                                path[i] == '-' || path[i] == '.'))
      ++i;
    if (i >= 2 && i < path.size() && path[i] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
      failure->Set(E_ACCESSDENIED, "Only local files are loaded: " + path);
      return false;
    }
  }
  // An embedded NUL would cut the path short in open, so it is refused along with an empty path. A
  // decoded %00 lands here.
  if (path.empty() || path.find('\0') != std::string::npos) {
    failure->Set(E_INVALIDARG, "No file name");
    return false;
  }
  // O_NONBLOCK keeps open from waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming the
  // controlling one. Anything that is not a regular file is refused just after, by fstat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    failure->Set(err == ENOENT   ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                 : err == EACCES ? E_ACCESSDENIED
                                 : E_FAIL,
                 "Cannot open " + path);
    return false;
  }
  struct stat st {};
  // The size from fstat fixes the buffer. A file that shrinks while being read makes read return
  // 0, which fails the load, and bytes beyond the stat size are not read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxDocumentBytes;
  if (ok) {
    content->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < content->size()) {
      const ssize_t n = ::read(fd, content->data() + done, content->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) failure->Set(E_FAIL, "Cannot read " + path + " (not a regular file, too large or unreadable)");
  return ok;
}

// "xmlns:a='urn:x' xmlns:b=\"urn:y\"" -> bindings; false when malformed. A
// default namespace (xmlns='...') is accepted; XPath 1.0 has no use for it.
bool ParseNamespaces(const std::string& text, std::vector<std::pair<std::string, std::string>>* out) {
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  // Each round reads one xmlns or xmlns:prefix attribute. Anything else in the text, such as a
  // missing quote or a stray word, rejects the whole value.
  for (skipSpace(); i < text.size(); skipSpace()) {
    if (text.compare(i, 5, "xmlns") != 0) return false;
    i += 5;
    std::string prefix;
    if (i < text.size() && text[i] == ':') {
      const size_t start = ++i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '=') ++i;
      prefix = text.substr(start, i - start);
      if (prefix.empty() || xmlValidateNCName(X(prefix), 0) != 0) return false;
    }
    skipSpace();
    if (i >= text.size() || text[i] != '=') return false;
    ++i;
    skipSpace();
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return false;
    const char quote = text[i++];
    const size_t end = text.find(quote, i);
    if (end == std::string::npos) return false;
    const std::string uri = text.substr(i, end - i);
    i = end + 1;
    // A default namespace is parsed and checked but not kept. A prefix bound to an empty URI is
    // malformed.
    if (prefix.empty()) continue;
    if (uri.empty()) return false;
    out->emplace_back(prefix, uri);
  }
  return true;
}

// ---- Objects -------------------------------------------------------------------------------

class DomParseError final : public IXMLDOMParseError, public DomObject {
 public:
  explicit DomParseError(ParseFailure failure) : failure_(std::move(failure)) {}
  VLX_DOM_IUNKNOWN
  VLX_DOM_DISPATCH_WITHOUT_MEMBERS

  STDMETHODIMP get_errorCode(long* code) override { return Return(failure_.code, code); }
  STDMETHODIMP get_reason(BSTR* reason) override { return ReturnText(failure_.reason, reason); }
  STDMETHODIMP get_line(long* line) override { return Return(failure_.line, line); }
  STDMETHODIMP get_linepos(long* column) override { return Return(failure_.column, column); }

 private:
  static HRESULT Return(long value, long* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  void* Answer(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMParseError)
      return static_cast<IXMLDOMParseError*>(this);
    return nullptr;
  }

  // A copy taken when get_parseError is called, so the object keeps reporting that load's failure
  // after later loads.
  const ParseFailure failure_;
};

HRESULT ReturnBool(bool value, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

class DomDocument final : public NodeBase<IXMLDOMDocument2> {
 public:
  // A new document starts with an empty tree. If xmlNewDoc fails, Valid is false and
  // CreateDocument refuses the object.
  DomDocument() : shared_(std::make_shared<DomShared>()) { tree_ = EmptyTree(); }

  bool Valid() const { return tree_ && tree_->doc; }

  STDMETHODIMP get_documentElement(IXMLDOMElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    Scope s = Enter();
    xmlNodePtr root = xmlDocGetRootElement(s.tree->doc);
    if (!root) return S_FALSE;
    IXMLDOMNode* node = WrapNode(s.tree, root);
    if (!node) return E_OUTOFMEMORY;
    // The reference from WrapNode is released after the query, so only the reference
    // QueryInterface added remains for the caller.
    const HRESULT hr = node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
    node->Release();
    return hr;
  }

  STDMETHODIMP get_parseError(IXMLDOMParseError** error) override {
    if (!error) return E_POINTER;
    std::lock_guard lock(shared_->mutex);
    auto* e = new (std::nothrow) DomParseError(lastFailure_);
    if (!e) return E_OUTOFMEMORY;
    e->AddRef();
    *error = e;
    return S_OK;
  }

  STDMETHODIMP get_async(VARIANT_BOOL* async) override { return ReturnBool(async_, async); }
  STDMETHODIMP put_async(VARIANT_BOOL async) override {
    async_ = async != VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP get_validateOnParse(VARIANT_BOOL* validate) override { return ReturnBool(validate_, validate); }
  STDMETHODIMP put_validateOnParse(VARIANT_BOOL validate) override {
    validate_ = validate != VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP get_resolveExternals(VARIANT_BOOL* resolve) override { return ReturnBool(resolve_, resolve); }
  STDMETHODIMP put_resolveExternals(VARIANT_BOOL resolve) override {
    resolve_ = resolve != VARIANT_FALSE;  // remembered, never acted upon
    return S_OK;
  }
  STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* preserve) override {
    // White-space preservation lives in the shared state under its mutex. Load reads it there, so
    // a change applies from the next load on.
    std::lock_guard lock(shared_->mutex);
    return ReturnBool(shared_->preserveWhiteSpace, preserve);
  }
  STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL preserve) override {
    std::lock_guard lock(shared_->mutex);
    shared_->preserveWhiteSpace = preserve != VARIANT_FALSE;
    return S_OK;
  }

  STDMETHODIMP loadXML(BSTR xml, VARIANT_BOOL* ok) override {
    const std::string text = Utf8(xml);
    return Load(ok, [&](ParseFailure* failure, bool preserve) {
      return Parse(text.data(), text.size(), "UTF-8", preserve, failure);
    });
  }

  STDMETHODIMP load(VARIANT source, VARIANT_BOOL* ok) override {
    const VARIANT* v = &source;
    // A BSTR passed by reference is unwrapped into a VARIANT that borrows the string without
    // owning it, so copy is never cleared. Anything but a BSTR gets E_INVALIDARG.
    if (V_VT(v) == (VT_BSTR | VT_BYREF) && v->pbstrVal) {
      VARIANT copy;
      VariantInit(&copy);
      V_VT(&copy) = VT_BSTR;
      V_BSTR(&copy) = *v->pbstrVal;
      return load(copy, ok);
    }
    if (V_VT(v) != VT_BSTR) return E_INVALIDARG;
    const std::string path = Utf8(V_BSTR(v));
    return Load(ok, [&](ParseFailure* failure, bool preserve) -> xmlDocPtr {
      std::string content;
      if (!ReadLocalFile(path, &content, failure)) return nullptr;
      return Parse(content.data(), content.size(), nullptr, preserve, failure);
    });
  }

  STDMETHODIMP setProperty(BSTR name, VARIANT value) override {
    const std::string property = Utf8(name);
    if (V_VT(&value) != VT_BSTR) return E_INVALIDARG;
    const std::string text = Utf8(V_BSTR(&value));
    // Only XPath is accepted as a selection language. Setting it stores nothing, since getProperty
    // always answers XPath.
    if (property == "SelectionLanguage") return text == "XPath" ? S_OK : E_INVALIDARG;
    if (property == "SelectionNamespaces") {
      std::vector<std::pair<std::string, std::string>> bindings;
      // Bindings are parsed before the lock is taken. On malformed text, E_FAIL is returned and
      // the previous bindings and text stay.
      if (!ParseNamespaces(text, &bindings)) return E_FAIL;
      std::lock_guard lock(shared_->mutex);
      shared_->namespaces = std::move(bindings);
      shared_->namespacesText = V_BSTR(&value) ? V_BSTR(&value) : L"";
      return S_OK;
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP getProperty(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    const std::string property = Utf8(name);
    std::wstring text;
    if (property == "SelectionLanguage") {
      text = L"XPath";
    } else if (property == "SelectionNamespaces") {
      std::lock_guard lock(shared_->mutex);
      text = shared_->namespacesText;
    } else {
      return E_INVALIDARG;
    }
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = b;
    return S_OK;
  }

 protected:
  Scope Enter() override {
    // The lock and a copy of the tree reference go into the Scope, so callers work under the mutex
    // on a tree that Load cannot free while they hold it.
    std::unique_lock lock(shared_->mutex);
    TreeRef tree = tree_;
    xmlNodePtr node = reinterpret_cast<xmlNodePtr>(tree->doc);
    return Scope{std::move(lock), std::move(tree), node};
  }

  void* Answer(REFIID riid) override {
    if (riid == IID_IXMLDOMDocument || riid == IID_IXMLDOMDocument2) return static_cast<IXMLDOMDocument2*>(this);
    return NodeBase::Answer(riid);
  }

 private:
  TreeRef EmptyTree() { return std::make_shared<DomTree>(xmlNewDoc(X("1.0")), shared_); }

  // Replaces the tree with what parse gives, or with an empty one on failure.
  template <class ParseFn>
  HRESULT Load(VARIANT_BOOL* ok, ParseFn parse) {
    if (ok) *ok = VARIANT_FALSE;
    // The mutex is held for the whole parse, so other calls on this document wait until the new
    // tree is in place.
    std::lock_guard lock(shared_->mutex);
    ParseFailure failure;
    xmlDocPtr doc = parse(&failure, shared_->preserveWhiteSpace);
    if (doc) {
      tree_ = std::make_shared<DomTree>(doc, shared_);
      lastFailure_ = ParseFailure{};
    } else {
      // A failed load leaves an empty tree rather than the previous document and records the
      // failure for get_parseError. S_FALSE with ok set false tells the caller.
      tree_ = EmptyTree();
      if (!tree_->doc) return E_OUTOFMEMORY;
      lastFailure_ = failure;
    }
    if (ok) *ok = doc ? VARIANT_TRUE : VARIANT_FALSE;
    return doc ? S_OK : S_FALSE;
  }

  std::shared_ptr<DomShared> shared_;
  TreeRef tree_;  // guarded by shared_->mutex
  ParseFailure lastFailure_;
  std::atomic<bool> async_{true};
  std::atomic<bool> validate_{true};
  std::atomic<bool> resolve_{false};
};

HRESULT CreateDocument(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* doc = new (std::nothrow) DomDocument();
  if (!doc) return E_OUTOFMEMORY;
  // The creation reference is dropped after QueryInterface, so the object is freed when the query
  // fails and otherwise lives on the caller's reference.
  doc->AddRef();
  const HRESULT hr = doc->Valid() ? doc->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
  doc->Release();
  return hr;
}

// Runs when this file's statics are initialised, so xmlInitParser runs before a document of this
// class can be created.
[[maybe_unused]] const bool kRegistered = [] {
  xmlInitParser();
  vlx::com::RegisterBuiltinClassCreator(CLSID_DOMDocument40, &CreateDocument);
  return true;
}();

}  // namespace
}  // namespace vlx::xml
