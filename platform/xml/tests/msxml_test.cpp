// The XML DOM document: XPath selection against a table of documents, values
// read and written, loading and its failures, and documents that reach for
// files outside the text (which must never be read).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "vlxtest/machine.h"
#include "win/comptr.h"
#include "win/msxml.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

// A BSTR for the length of one call.
class Bstr {
 public:
  // Implicit on purpose, so a wide literal or a `c_str()` can be passed straight where a BSTR is
  // taken; the length comes from the terminating NUL.
  Bstr(const wchar_t* text) : b_(SysAllocString(text)) {}  // NOLINT: literal arguments
  // Converts UTF-8 to UTF-16 and allocates by the string's own size, so the length does not depend
  // on a terminator.
  explicit Bstr(const std::string& utf8) {
    const std::wstring w = vlx::text::FromUtf8(utf8);
    b_ = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  }
  // Used as a temporary argument, the BSTR lives until the end of the full expression, which means
  // until the COM call it was passed to has returned.
  ~Bstr() { SysFreeString(b_); }
  // Copying is deleted because two copies would free the same BSTR twice.
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Hands out the owned pointer itself; whoever receives it must not free it.
  operator BSTR() const { return b_; }

 private:
  BSTR b_ = nullptr;
};

// Copies a BSTR that a call handed back into a wstring and frees it. SysStringLen keeps any
// embedded NULs, and a null BSTR gives an empty string.
std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

// The VARIANT owns a freshly allocated BSTR, and the caller must VariantClear it to free the
// string.
VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}

// A failed creation is recorded as a non-fatal expectation and leaves the pointer null, so callers
// check it before use.
CComPtr<IXMLDOMDocument2> NewDocument() {
  CComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, doc.out()),
            S_OK);
  return doc;
}

// Parse failures are recorded but the document is still returned. SelectionNamespaces is set after
// loading, and from then on it alone decides how the prefixes in XPath expressions resolve.
CComPtr<IXMLDOMDocument2> Load(const std::wstring& xml, const wchar_t* namespaces = nullptr) {
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  if (!doc) return doc;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The XML is streamed into the failure message, so a bad table row shows which document it came
  // from.
  EXPECT_EQ(doc->loadXML(Bstr(xml.c_str()), &ok), S_OK) << vlx::text::ToUtf8(xml);
  EXPECT_EQ(ok, VARIANT_TRUE);
  if (namespaces) {
    VARIANT v = Text(namespaces);
    EXPECT_EQ(doc->setProperty(Bstr(L"SelectionNamespaces"), v), S_OK);
    // Frees the BSTR that Text allocated.
    VariantClear(&v);
  }
  return doc;
}

// The text of every node an expression selects, joined by '|'.
std::wstring SelectTexts(IXMLDOMNode* from, const wchar_t* expression, HRESULT* hr) {
  CComPtr<IXMLDOMNodeList> list;
  *hr = from->selectNodes(Bstr(expression), &list);
  // A marker text on failure; the table rows that expect failure carry null texts and skip
  // comparing it.
  if (FAILED(*hr)) return L"<failed>";
  std::wstring joined;
  bool first = true;
  // Reused across passes and released at the end of each one, so the previous reference is dropped
  // before nextNode stores the next.
  CComPtr<IXMLDOMNode> node;
  // Any result other than S_OK ends the loop, S_FALSE included at the end of the list.
  while (list->nextNode(&node) == S_OK) {
    BSTR text = nullptr;
    node->get_text(&text);
    joined += (first ? L"" : L"|") + Take(text);
    first = false;
    node.Release();
  }
  return joined;
}

// The default namespace on Clip puts every unprefixed element in urn:test:clip, while unprefixed
// attributes such as MarkOut belong to no namespace and need no prefix. The x prefix is declared
// only inside the document.
const wchar_t kClip[] =
    L"<?xml version='1.0' encoding='UTF-8'?>\n"
    L"<Clip xmlns='urn:test:clip' xmlns:x='urn:test:extra'>\n"
    L"  <Movie MarkOut='5000' MaxMarkOut='9000'>\n"
    L"    <Track TrackLength='100' x:Kind='video'><Segment Duration='40'><MediaSegment MediaOut='7'/></Segment></Track>\n"
    L"    <Track TrackLength='200'><Segment Duration='  60 '/></Track>\n"
    L"    <x:Note>a &amp; b &lt; c</x:Note>\n"
    L"  </Movie>\n"
    L"</Clip>\n";

// No namespaces at all, so plain element names select.
const wchar_t kConfig[] =
    L"<Config><System><SystemVideoReference referenceStandard='1080i5994'/></System>"
    L"<Channel channelIndex='2'><Proxy enabled='true' videoSize='Small'><Mpeg4 fDataRate='1.5'/></Proxy></Channel>"
    L"</Config>";

struct SelectCase {
  const wchar_t* document;
  const wchar_t* namespaces;  // SelectionNamespaces, or NULL
  const wchar_t* expression;
  // Expected return of selectNodes.
  HRESULT result;
  // Null means the text is not compared, as in the failing rows.
  const wchar_t* texts;  // of the selected nodes, '|' between them
};

// Attribute whitespace comes back as written ("  60 "). The second Track has no MediaSegment, and
// an absent attribute (@sceneEnabled) is an empty S_OK selection rather than an error. `..` from
// an attribute finds no parent, and count() is rejected because it is not a node set.
const SelectCase kSelectCases[] = {
    // Namespaced document: prefixes come from SelectionNamespaces, not the document.
    {kClip, L"xmlns:ns='urn:test:clip'", L"//ns:Movie/@MarkOut", S_OK, L"5000"},
    {kClip, L"xmlns:ns='urn:test:clip'", L"//ns:Track/@TrackLength", S_OK, L"100|200"},
    {kClip, L"xmlns:ns='urn:test:clip'", L"//ns:Track/ns:Segment/@Duration", S_OK, L"40|  60 "},
    {kClip, L"xmlns:ns='urn:test:clip'", L"//ns:Segment/ns:MediaSegment/@MediaOut", S_OK, L"7"},
    {kClip, L"xmlns:ns='urn:test:clip'", L"//Movie", S_OK, L""},  // unprefixed names are in no namespace
    {kClip, L"xmlns:ns='urn:test:clip' xmlns:e=\"urn:test:extra\"", L"//ns:Track/@e:Kind", S_OK, L"video"},
    {kClip, L"xmlns:ns='urn:test:clip' xmlns:e='urn:test:extra'", L"//e:Note", S_OK, L"a & b < c"},
    {kClip, L"xmlns:ns='urn:test:clip'", L"//ns:Track[@TrackLength > 150]/@TrackLength", S_OK, L"200"},
    {kClip, L"xmlns:ns='urn:test:clip'", L"//ns:Track[2]/ns:Segment/ns:MediaSegment", S_OK, L""},
    {kClip, L"xmlns:ns='urn:test:clip'", L"//x:Note", E_FAIL, nullptr},  // prefix bound only in the document
    {kClip, nullptr, L"//ns:Movie", E_FAIL, nullptr},
    {kClip, L"xmlns:ns='urn:test:clip'", L"count(//ns:Track)", E_FAIL, nullptr},  // not a node set
    {kClip, L"xmlns:ns='urn:test:clip'", L"//ns:Track[", E_FAIL, nullptr},
    // Plain documents: relative paths from the document, attribute values.
    {kConfig, nullptr, L"./Config/System/SystemVideoReference/@referenceStandard", S_OK, L"1080i5994"},
    {kConfig, nullptr, L"./Config/Channel/@channelIndex", S_OK, L"2"},
    {kConfig, nullptr, L"./Config/Channel/Proxy/@enabled", S_OK, L"true"},
    {kConfig, nullptr, L"./Config/Channel/Proxy/@sceneEnabled", S_OK, L""},
    {kConfig, nullptr, L"./Config/Channel/Proxy/Mpeg4/@fDataRate", S_OK, L"1.5"},
    {kConfig, nullptr, L"//@*[. = 'Small']/..", S_OK, L""},
    {kConfig, nullptr, L"/Config/*", S_OK, L"|"},
};

// Each row gets a fresh document with its own namespaces. SCOPED_TRACE labels every failure with
// the row's expression.
TEST(XmlDom, SelectsTheNodesOfEachExpression) {
  for (const auto& c : kSelectCases) {
    SCOPED_TRACE(vlx::text::ToUtf8(c.expression));
    CComPtr<IXMLDOMDocument2> doc = Load(c.document, c.namespaces);
    // Fatal, because selecting against a null document would crash the loop.
    ASSERT_TRUE(doc);
    HRESULT hr = S_OK;
    const std::wstring texts = SelectTexts(doc, c.expression, &hr);
    EXPECT_EQ(hr, c.result);
    if (c.texts) {
      EXPECT_EQ(texts, c.texts);
    }
  }
}

// Walks root → Movie → relative ns:Track. The relative step picks the first Track, whose
// TrackLength is 100.
TEST(XmlDom, SelectSingleNodeGivesTheFirstMatchOrSFalseAndNull) {
  CComPtr<IXMLDOMDocument2> doc = Load(kClip, L"xmlns:ns='urn:test:clip'");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComPtr<IXMLDOMNode> movie;
  ASSERT_EQ(root->selectSingleNode(Bstr(L"//ns:Movie"), &movie), S_OK);
  CComPtr<IXMLDOMNode> track;
  ASSERT_EQ(movie->selectSingleNode(Bstr(L"ns:Track"), &track), S_OK);
  CComPtr<IXMLDOMNode> length;
  ASSERT_EQ(track->selectSingleNode(Bstr(L"@TrackLength"), &length), S_OK);
  VARIANT v;
  // With no data type declared, the typed value of the attribute is checked to be its text as a
  // BSTR.
  ASSERT_EQ(length->get_nodeTypedValue(&v), S_OK);
  ASSERT_EQ(V_VT(&v), VT_BSTR);
  EXPECT_STREQ(V_BSTR(&v), L"100");
  VariantClear(&v);

  // A non-null sentinel, so the check that follows proves the call wrote null rather than leaving
  // the pointer alone.
  IXMLDOMNode* none = reinterpret_cast<IXMLDOMNode*>(0x1);
  // No match gives S_FALSE, which is not a failure code.
  EXPECT_EQ(track->selectSingleNode(Bstr(L"@Missing"), &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  CComPtr<IXMLDOMNodeList> empty;
  // An empty selection still succeeds with a list of length 0; only nextNode reports S_FALSE.
  ASSERT_EQ(movie->selectNodes(Bstr(L"ns:Nothing"), &empty), S_OK);
  long n = -1;
  EXPECT_EQ(empty->get_length(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(empty->nextNode(&none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  // A malformed expression is E_FAIL, distinct from the S_FALSE of no match.
  EXPECT_EQ(movie->selectSingleNode(Bstr(L"ns:Track["), &none), E_FAIL);
}

TEST(XmlDom, TypedValuesAndAttributesAreWrittenBackAsText) {
  CComPtr<IXMLDOMDocument2> doc = Load(kClip, L"xmlns:ns='urn:test:clip'");
  CComPtr<IXMLDOMNode> markOut;
  ASSERT_EQ(doc->selectSingleNode(Bstr(L"//ns:Movie/@MarkOut"), &markOut), S_OK);
  VARIANT v;
  VariantInit(&v);
  // An integer typed value; it is read back later as the text "4000".
  V_VT(&v) = VT_I4;
  V_I4(&v) = 4000;
  ASSERT_EQ(markOut->put_nodeTypedValue(v), S_OK);

  CComPtr<IXMLDOMNode> movieNode;
  ASSERT_EQ(doc->selectSingleNode(Bstr(L"//ns:Movie"), &movieNode), S_OK);
  CComPtr<IXMLDOMElement> movie;
  ASSERT_EQ(movieNode.QueryInterface(IID_IXMLDOMElement, &movie), S_OK);
  // Quotes, angle brackets and an ampersand, so the escaping can be checked in the serialized XML.
  VARIANT quoted = Text(L"say \"<hi>\" & go");
  EXPECT_EQ(movie->setAttribute(Bstr(L"Label"), quoted), S_OK);
  VariantClear(&quoted);
  // v is still VT_I4, which holds no allocation, so it can be reused as -12 without clearing.
  V_I4(&v) = -12;
  EXPECT_EQ(movie->setAttribute(Bstr(L"MaxMarkOut"), v), S_OK);
  // x is declared on Clip and therefore in scope at Movie, which puts this attribute in
  // urn:test:extra; it is read back through the e prefix further down.
  EXPECT_EQ(movie->setAttribute(Bstr(L"x:Kind"), v), S_OK);  // prefix bound in scope
  // An undeclared prefix is rejected, and so is a name starting with a digit.
  EXPECT_EQ(movie->setAttribute(Bstr(L"q:Kind"), v), E_INVALIDARG);
  EXPECT_EQ(movie->setAttribute(Bstr(L"1bad"), v), E_INVALIDARG);

  VARIANT got;
  // An attribute set from an integer reads back as text.
  ASSERT_EQ(movie->getAttribute(Bstr(L"MaxMarkOut"), &got), S_OK);
  EXPECT_STREQ(V_BSTR(&got), L"-12");
  VariantClear(&got);
  // An absent attribute gives S_FALSE with VT_NULL, not an error.
  EXPECT_EQ(movie->getAttribute(Bstr(L"Absent"), &got), S_FALSE);
  EXPECT_EQ(V_VT(&got), VT_NULL);

  HRESULT hr = S_OK;
  EXPECT_EQ(SelectTexts(doc, L"//ns:Movie/@MarkOut", &hr), L"4000");
  EXPECT_EQ(SelectTexts(doc, L"//ns:Movie/@Label", &hr), L"say \"<hi>\" & go");
  // Replaces the namespace bindings so that e becomes usable in selections; until now only ns was
  // bound.
  VARIANT both = Text(L"xmlns:ns='urn:test:clip' xmlns:e='urn:test:extra'");
  ASSERT_EQ(doc->setProperty(Bstr(L"SelectionNamespaces"), both), S_OK);
  VariantClear(&both);
  EXPECT_EQ(SelectTexts(doc, L"//ns:Movie/@e:Kind", &hr), L"-12");

  BSTR xml = nullptr;
  ASSERT_EQ(movie->get_xml(&xml), S_OK);
  const std::wstring text = Take(xml);
  // Each attribute is searched for on its own, so the check does not depend on where it sits among
  // the others.
  EXPECT_NE(text.find(L"MarkOut=\"4000\""), std::wstring::npos) << vlx::text::ToUtf8(text);
  // Each of ", <, > and & must come out escaped as an entity.
  EXPECT_NE(text.find(L"Label=\"say &quot;&lt;hi&gt;&quot; &amp; go\""), std::wstring::npos)
      << vlx::text::ToUtf8(text);

  // The written document reads back the same when loaded again.
  ASSERT_EQ(doc->get_xml(&xml), S_OK);
  // A full round trip: serialize the whole document, then parse it into a fresh one.
  CComPtr<IXMLDOMDocument2> again = Load(Take(xml), L"xmlns:ns='urn:test:clip'");
  EXPECT_EQ(SelectTexts(again, L"//ns:Movie/@Label", &hr), L"say \"<hi>\" & go");
  EXPECT_EQ(SelectTexts(again, L"//ns:Movie/@MaxMarkOut", &hr), L"-12");
}

TEST(XmlDom, NodeValuesTextAndNames) {
  // Mixed content: surrounding whitespace, a child element, a comment and a CDATA section.
  CComPtr<IXMLDOMDocument2> doc = Load(L"<r a='1'>  one <b>two</b><!--c--><![CDATA[<3>]]>  </r>");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  BSTR b = nullptr;
  ASSERT_EQ(root->get_text(&b), S_OK);
  EXPECT_EQ(Take(b), L"one two<3>");  // trimmed, comments left out
  VARIANT v;
  // An element has a null nodeValue (S_FALSE with VT_NULL), and writing one fails.
  EXPECT_EQ(root->get_nodeValue(&v), S_FALSE);
  EXPECT_EQ(V_VT(&v), VT_NULL);
  VARIANT one = Text(L"x");
  EXPECT_EQ(root->put_nodeValue(one), E_FAIL);
  VariantClear(&one);
  // For an element, the typed value equals its text.
  ASSERT_EQ(root->get_nodeTypedValue(&v), S_OK);
  EXPECT_STREQ(V_BSTR(&v), L"one two<3>");
  VariantClear(&v);

  struct NodeCase {
    const wchar_t* expression;
    DOMNodeType type;
    const wchar_t* name;
  };
  // Non-element nodes have fixed names: "#text", "#comment" and "#document".
  const NodeCase cases[] = {
      {L"/r", NODE_ELEMENT, L"r"},          {L"/r/@a", NODE_ATTRIBUTE, L"a"},
      {L"/r/text()", NODE_TEXT, L"#text"},  {L"/r/comment()", NODE_COMMENT, L"#comment"},
      {L"/", NODE_DOCUMENT, L"#document"},
  };
  for (const auto& c : cases) {
    CComPtr<IXMLDOMNode> node;
    ASSERT_EQ(doc->selectSingleNode(Bstr(c.expression), &node), S_OK) << vlx::text::ToUtf8(c.expression);
    // Starts at NODE_INVALID so that a call which leaves it unchanged fails the check.
    DOMNodeType type = NODE_INVALID;
    EXPECT_EQ(node->get_nodeType(&type), S_OK);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(node->get_nodeName(&b), S_OK);
    EXPECT_EQ(Take(b), c.name);
  }

  CComPtr<IXMLDOMNode> attr;
  ASSERT_EQ(root->selectSingleNode(Bstr(L"@a"), &attr), S_OK);
  CComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(attr->get_parentNode(&parent), S_FALSE);  // attributes have no parent
  ASSERT_EQ(attr->get_xml(&b), S_OK);
  // Serialized with double quotes, although the source used single quotes.
  EXPECT_EQ(Take(b), L"a=\"1\"");

  // Replacing the text of an element keeps earlier-taken child nodes usable.
  CComPtr<IXMLDOMNode> child;
  // Taken before put_text replaces all of root's children.
  ASSERT_EQ(root->selectSingleNode(Bstr(L"b/text()"), &child), S_OK);
  // The & is stored as text and escaped only when the XML is serialized.
  ASSERT_EQ(root->put_text(Bstr(L"fresh & new")), S_OK);
  ASSERT_EQ(child->get_text(&b), S_OK);
  // The detached text node still holds its old value.
  EXPECT_EQ(Take(b), L"two");
  ASSERT_EQ(root->get_xml(&b), S_OK);
  EXPECT_EQ(Take(b), L"<r a=\"1\">fresh &amp; new</r>");
}

TEST(XmlDom, AttributeMapAndChildNodes) {
  // Written as b then a, so looking up a below does not depend on position.
  CComPtr<IXMLDOMDocument2> doc = Load(L"<r b='2' a='1'><c/><d/></r>");
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  CComPtr<IXMLDOMNamedNodeMap> attrs;
  ASSERT_EQ(root->get_attributes(&attrs), S_OK);
  long n = 0;
  EXPECT_EQ(attrs->get_length(&n), S_OK);
  EXPECT_EQ(n, 2);
  CComPtr<IXMLDOMNode> a;
  ASSERT_EQ(attrs->getNamedItem(Bstr(L"a"), &a), S_OK);
  CComPtr<IXMLDOMAttribute> attribute;
  ASSERT_EQ(a.QueryInterface(IID_IXMLDOMAttribute, &attribute), S_OK);
  VARIANT v;
  ASSERT_EQ(attribute->get_value(&v), S_OK);
  EXPECT_STREQ(V_BSTR(&v), L"1");
  VariantClear(&v);
  IXMLDOMNode* none = nullptr;
  // Index 2 is one past the two attributes, so the call gives S_FALSE and sets the pointer to
  // null.
  EXPECT_EQ(attrs->get_item(2, &none), S_FALSE);
  EXPECT_EQ(none, nullptr);

  CComPtr<IXMLDOMNodeList> children;
  ASSERT_EQ(root->get_childNodes(&children), S_OK);
  EXPECT_EQ(children->get_length(&n), S_OK);
  EXPECT_EQ(n, 2);
  CComPtr<IXMLDOMNode> second;
  // Indexes are zero-based, so 1 is the second child, d.
  ASSERT_EQ(children->get_item(1, &second), S_OK);
  BSTR b = nullptr;
  ASSERT_EQ(second->get_nodeName(&b), S_OK);
  EXPECT_EQ(Take(b), L"d");
  // A negative index is also S_FALSE.
  EXPECT_EQ(children->get_item(-1, &none), S_FALSE);
}

TEST(XmlDom, MalformedTextLeavesAnEmptyDocumentAndSaysWhere) {
  // Loads a good document first, so the failing loads below have an earlier tree to discard.
  CComPtr<IXMLDOMDocument2> doc = Load(L"<ok/>");
  CComPtr<IXMLDOMElement> oldRoot;
  ASSERT_EQ(doc->get_documentElement(&oldRoot), S_OK);

  // In order: empty text, an unclosed element, a mismatched end tag, two roots, an undeclared
  // prefix and bare text.
  const wchar_t* bad[] = {L"", L"<a>", L"<a></b>", L"<a/><b/>", L"<p:a/>", L"text"};
  for (const wchar_t* text : bad) {
    // Starts TRUE, so the check proves the call cleared it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc->loadXML(Bstr(text), &ok), S_FALSE) << vlx::text::ToUtf8(text);
    EXPECT_EQ(ok, VARIANT_FALSE);
    IXMLDOMElement* root = reinterpret_cast<IXMLDOMElement*>(0x1);
    EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
    EXPECT_EQ(root, nullptr);
    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(doc->get_parseError(&error), S_OK);
    long code = 0;
    error->get_errorCode(&code);
    // A failed parse reports a negative HRESULT as its error code.
    EXPECT_LT(code, 0);
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->loadXML(Bstr(L"<a>\n<b></c></a>"), &ok), S_FALSE);
  CComPtr<IXMLDOMParseError> error;
  ASSERT_EQ(doc->get_parseError(&error), S_OK);
  long line = 0;
  error->get_line(&line);
  EXPECT_EQ(line, 2);
  BSTR reason = nullptr;
  error->get_reason(&reason);
  EXPECT_FALSE(Take(reason).empty());

  // A node of the earlier tree stays usable after the document moved on.
  BSTR name = nullptr;
  ASSERT_EQ(oldRoot->get_nodeName(&name), S_OK);
  EXPECT_EQ(Take(name), L"ok");
}

// Properties can be set and read on a document that has never been loaded.
TEST(XmlDom, SelectionPropertiesAreCheckedAndReadBack) {
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT v = Text(L"XPath");
  EXPECT_EQ(doc->setProperty(Bstr(L"SelectionLanguage"), v), S_OK);
  VariantClear(&v);
  v = Text(L"XSLPattern");
  // Only XPath is accepted as the selection language.
  EXPECT_EQ(doc->setProperty(Bstr(L"SelectionLanguage"), v), E_INVALIDARG);
  VariantClear(&v);
  // In order: an unquoted value, an unclosed quote, an empty prefix, a prefix starting with a
  // digit, a missing colon and an empty URI.
  const wchar_t* malformed[] = {L"xmlns:a=urn", L"xmlns:a='urn", L"xmlns:='u'", L"xmlns:1a='u'", L"xmlnsa='u'",
                                L"xmlns:a=''"};
  for (const wchar_t* text : malformed) {
    v = Text(text);
    EXPECT_EQ(doc->setProperty(Bstr(L"SelectionNamespaces"), v), E_FAIL) << vlx::text::ToUtf8(text);
    VariantClear(&v);
  }
  // Whitespace around and between the declarations is accepted, and so is a default namespace
  // declaration.
  v = Text(L" xmlns:a='urn:a'  xmlns='urn:default' ");
  EXPECT_EQ(doc->setProperty(Bstr(L"SelectionNamespaces"), v), S_OK);
  VariantClear(&v);
  ASSERT_EQ(doc->getProperty(Bstr(L"SelectionNamespaces"), &v), S_OK);
  // Read back verbatim, whitespace included.
  EXPECT_STREQ(V_BSTR(&v), L" xmlns:a='urn:a'  xmlns='urn:default' ");
  VariantClear(&v);
  EXPECT_EQ(doc->getProperty(Bstr(L"Other"), &v), E_INVALIDARG);
}

TEST(XmlDom, TravelsInAVariantAsDispatch) {
  CComPtr<IXMLDOMDocument2> doc = Load(kConfig);
  IDispatch* dispatch = nullptr;
  // The reference added here is owned by v and released when v is cleared.
  ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = dispatch;
  VARIANT copy;
  VariantInit(&copy);
  // VariantCopy takes its own reference, so copy stays usable after v is cleared.
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  VariantClear(&v);

  CComPtr<IXMLDOMDocument2> back;
  // Back from IDispatch to the document interface; selecting through it reaches the same tree and
  // gives "2".
  ASSERT_EQ(V_DISPATCH(&copy)->QueryInterface(IID_IXMLDOMDocument2, back.out()), S_OK);
  HRESULT hr = S_OK;
  EXPECT_EQ(SelectTexts(back, L"./Config/Channel/@channelIndex", &hr), L"2");
  VariantClear(&copy);

  CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(doc->selectSingleNode(Bstr(L"/Config"), &node), S_OK);
  IUnknown* unknown = nullptr;
  // An element is not a document, and the failed query leaves no reference to release.
  EXPECT_EQ(node->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  // An element does expose IDispatch; the reference QueryInterface added is released right after.
  ASSERT_EQ(node->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
}

// The temporary ofstream is flushed and closed at the end of its statement, so the file is
// complete before the path is returned.
std::string WriteFile(const std::string& name, const std::string& content) {
  const std::string path = vlxtest::MachineDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(XmlDom, LoadsLocalFilesOnly) {
  const std::string path = WriteFile("clip file.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><r v='\xE9'/>");
  // One document is reused, and each load replaces its content.
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  struct LoadCase {
    std::string source;
    HRESULT result;
  };
  const LoadCase cases[] = {
      {path, S_OK},
      {"file://" + vlxtest::MachineDir() + "/clip%20file.xml", S_OK},
      {vlxtest::MachineDir() + "/missing.xml", S_FALSE},
      {vlxtest::MachineDir(), S_FALSE},  // a folder
      {"http://127.0.0.1:9/r.xml", S_FALSE},
      {"ftp://example.invalid/r.xml", S_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    VARIANT source = Text(vlx::text::FromUtf8(c.source).c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(doc->load(source, &ok), c.result);
    VariantClear(&source);
    // ok is TRUE exactly in the cases that return S_OK.
    EXPECT_EQ(ok == VARIANT_TRUE, c.result == S_OK);
    if (c.result == S_OK) {
      HRESULT hr = S_OK;
      EXPECT_EQ(SelectTexts(doc, L"/r/@v", &hr), L"\u00E9");  // the file's own encoding
    }
  }
  VARIANT number;
  VariantInit(&number);
  V_VT(&number) = VT_I4;
  VARIANT_BOOL ok = VARIANT_TRUE;
  // A source that is not a string is rejected with E_INVALIDARG.
  EXPECT_EQ(doc->load(number, &ok), E_INVALIDARG);
}

TEST(XmlDom, NeverReadsExternalDtdsOrEntities) {
  // The file's content must never show up in any document.
  const std::string secret = WriteFile("secret.txt", "SECRET");
  const std::string dtd = WriteFile("defaults.dtd",
                                    "<!ATTLIST r injected CDATA 'FROM-DTD'>\n<!ENTITY ext SYSTEM 'secret.txt'>\n");
  const std::string pe = WriteFile("pe.dtd", "<!ATTLIST r injected CDATA 'PE-LOADED'>");
  // Five routes to outside text: an external DTD declaring an entity, a system entity by path, a
  // system entity by file URL, a parameter entity, and a public DTD over HTTP.
  const std::string documents[] = {
      "<!DOCTYPE r SYSTEM '" + dtd + "'><r>&ext;</r>",
      "<!DOCTYPE r [<!ENTITY ext SYSTEM '" + secret + "'>]><r>&ext;</r>",
      "<!DOCTYPE r [<!ENTITY ext SYSTEM 'file://" + secret + "'>]><r a='x'>&ext;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + pe + "'> %p;]><r/>",
      "<!DOCTYPE r PUBLIC '-//X//DTD X//EN' 'http://127.0.0.1:9/x.dtd'><r/>",
  };
  for (const auto& text : documents) {
    SCOPED_TRACE(text);
    // Loading from a file also gives relative system ids such as 'secret.txt' a directory to
    // resolve against; both ways must leave them unread.
    for (bool fromFile : {false, true}) {
      CComPtr<IXMLDOMDocument2> doc = NewDocument();
      ASSERT_EQ(doc->put_resolveExternals(VARIANT_TRUE), S_OK);  // asked for, never done
      VARIANT_BOOL ok = VARIANT_FALSE;
      if (fromFile) {
        VARIANT source = Text(vlx::text::FromUtf8(WriteFile("doc.xml", text)).c_str());
        EXPECT_EQ(doc->load(source, &ok), S_OK);
        VariantClear(&source);
      } else {
        EXPECT_EQ(doc->loadXML(Bstr(text), &ok), S_OK);
      }
      // Loading still succeeds; the unresolved references simply contribute nothing.
      ASSERT_EQ(ok, VARIANT_TRUE);
      BSTR xml = nullptr;
      ASSERT_EQ(doc->get_xml(&xml), S_OK);
      const std::string all = vlx::text::ToUtf8(Take(xml));
      EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
      EXPECT_EQ(all.find("FROM-DTD"), std::string::npos) << all;
      EXPECT_EQ(all.find("PE-LOADED"), std::string::npos) << all;
      HRESULT hr = S_OK;
      // The &ext; reference adds no text, and no default attribute arrives from a DTD.
      EXPECT_EQ(SelectTexts(doc, L"/r", &hr), L"");
      EXPECT_EQ(SelectTexts(doc, L"/r/@injected", &hr), L"");
    }
  }
}

TEST(XmlDom, InternalEntitiesAndCharacterReferencesAreRead) {
  // An entity declared inline expands in both text and attributes, and &#x263A; gives U+263A.
  CComPtr<IXMLDOMDocument2> doc = Load(L"<!DOCTYPE r [<!ENTITY who 'world'>]><r a='&who;'>hello &who; &#x263A;</r>");
  HRESULT hr = S_OK;
  EXPECT_EQ(SelectTexts(doc, L"/r", &hr), L"hello world \u263A");
  EXPECT_EQ(SelectTexts(doc, L"/r/@a", &hr), L"world");
}

// n references to an entity of `size` characters, in an attribute, in
// text, or through an entity that references another ten times.
std::wstring EntityDocument(const char* where, size_t size, size_t n) {
  const std::wstring value(size, L'x');
  std::wstring refs;
  for (size_t k = 0; k < n; ++k) refs += L"&e;";
  const std::string w = where;
  // size × n characters: the value is repeated n times inside one attribute.
  if (w == "attribute") return L"<!DOCTYPE r [<!ENTITY e '" + value + L"'>]><r a='" + refs + L"'/>";
  if (w == "text") return L"<!DOCTYPE r [<!ENTITY e '" + value + L"'>]><r>" + refs + L"</r>";
  // In the nested form, d holds the value and e holds ten &d;, so each &e; expands to 10 × size;
  // size 100 with n 100 gives 100 × 10 × 100 = 100,000 characters.
  std::wstring ten;
  for (int k = 0; k < 10; ++k) ten += L"&d;";
  return L"<!DOCTYPE r [<!ENTITY d '" + value + L"'><!ENTITY e '" + ten + L"'>]><r><s a='" + refs + L"'/></r>";
}

TEST(XmlDom, EntitiesThatExpandBeyondTheBoundAreRefusedWithAReason) {
  // Expanded totals are size × n, times 10 when nested. In text, 10,000 × 1,000 = 10 million is
  // refused while 1,000 × 1,000 = 1 million loads; nested, 100 × 10 × 100 = 100,000 loads.
  const struct {
    const char* where;
    size_t size;
    size_t n;
    bool loads;
  } cases[] = {
      {"attribute", 10000, 10000, false},  // 100 million characters from 40 KB
      {"text", 10000, 1000, false},
      {"nested", 1000, 200, false},  // 2 million through a second entity
      {"attribute", 100, 100, true},
      {"nested", 100, 100, true},
      {"text", 1000, 1000, true},  // just under the bound
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + std::to_string(c.size) + " x " + std::to_string(c.n));
    CComPtr<IXMLDOMDocument2> doc = NewDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(doc->loadXML(Bstr(EntityDocument(c.where, c.size, c.n).c_str()), &ok), c.loads ? S_OK : S_FALSE);
    EXPECT_EQ(ok == VARIANT_TRUE, c.loads);
    CComPtr<IXMLDOMParseError> error;
    // The parse error is read on success too, where its code must be 0.
    ASSERT_EQ(doc->get_parseError(&error), S_OK);
    long code = 0;
    error->get_errorCode(&code);
    BSTR reason = nullptr;
    error->get_reason(&reason);
    const std::string why = vlx::text::ToUtf8(Take(reason));
    if (c.loads) {
      EXPECT_EQ(code, 0);
      continue;
    }
    EXPECT_LT(code, 0);
    // The reason must name the expansion, not just report failure.
    EXPECT_NE(why.find("entity references expand"), std::string::npos) << why;
    IXMLDOMElement* root = nullptr;
    // A refused document has no root element.
    EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
  }
}

}  // namespace
