// The start-offset correction of the clip XML.
#include "zelphine/MxfOmneonStreamImport.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "win/comerror.h"
#include "zelphine/XferEntry.h"

namespace {

// The place logged for failures of this file.
constexpr const wchar_t* kSourceFile = L"MxfOmneonStreamImport";

// A BSTR for one call.
class Text {
 public:
  explicit Text(const wchar_t* text) : b_(SysAllocString(text)) {}
  ~Text() { SysFreeString(b_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// A failed DOM call: its place goes on the record, and its code is raised.
void Check(CXferEntry& entry, HRESULT hr, int line) {
  if (FAILED(hr)) {
    entry.SetLocation(kSourceFile, line);
    _com_raise_error(hr);
  }
}

// Reads an attribute of the node as a 32-bit integer. The selection's failure
// or S_FALSE (no such attribute) is returned and value is left untouched; a
// value that is not a 32-bit integer raises the conversion's COM error.
HRESULT ReadAttribute(CXferEntry& entry, IXMLDOMNode* node, const wchar_t* selection, LONG* value) {
  CComPtr<IXMLDOMNode> attribute;
  HRESULT hr = node->selectSingleNode(Text(selection), &attribute);
  if (hr != S_OK) return hr;
  VARIANT typed;
  VariantInit(&typed);
  hr = attribute->get_nodeTypedValue(&typed);
  if (hr != S_OK) {
    VariantClear(&typed);
    return hr;
  }
  if (V_VT(&typed) != VT_I4) {
    const HRESULT converted = VariantChangeType(&typed, &typed, 0, VT_I4);
    if (FAILED(converted)) {
      VariantClear(&typed);
      Check(entry, converted, __LINE__);
    }
  }
  *value = V_I4(&typed);
  VariantClear(&typed);
  return hr;
}

// Writes the value to an attribute of the node when it exists: the
// selection's failure or S_FALSE is returned and nothing is written.
HRESULT WriteAttribute(IXMLDOMNode* node, const wchar_t* selection, LONG value) {
  CComPtr<IXMLDOMNode> attribute;
  HRESULT hr = node->selectSingleNode(Text(selection), &attribute);
  if (hr != S_OK) return hr;
  VARIANT typed;
  VariantInit(&typed);
  V_VT(&typed) = VT_I4;
  V_I4(&typed) = value;
  return attribute->put_nodeTypedValue(typed);
}

// A note on the correction: logged, and kept for the caller to show.
template <typename... Args>
void Note(CXferEntry& entry, std::vector<std::wstring>* notes, const wchar_t* format, const Args&... args) {
  const std::wstring text = vlx::Format(vlx::ep::kMaxTextChars, format, args...);
  entry.LogMsgText(text.c_str());
  notes->push_back(text);
}

// Subtracts the offset from one attribute of the node, in 64 bits: a result
// below zero becomes 0 (noted), one above the 32-bit range is an error. The
// corrected value goes to *corrected; false when the attribute is absent.
bool CorrectAttribute(CXferEntry& entry, std::vector<std::wstring>* notes, IXMLDOMNode* node,
                      const wchar_t* selection, int64_t offset, LONG* corrected) {
  LONG value = 0;
  HRESULT hr = ReadAttribute(entry, node, selection, &value);
  Check(entry, hr, __LINE__);
  if (hr == S_FALSE) return false;
  int64_t result = static_cast<int64_t>(value) - offset;
  if (result < 0) {
    // A point before the stream's first frame: the nearest one the stream has.
    Note(entry, notes, L"%s %d is less than the start offset %I64d: corrected to 0", selection, value, offset);
    result = 0;
  }
  if (result > std::numeric_limits<LONG>::max()) {
    ThrowError(entry, DISP_E_OVERFLOW, kSourceFile, __LINE__,
               L"%s %d corrected by the start offset %I64d is %I64d, beyond a 32-bit value", selection, value, offset,
               result);
  }
  *corrected = static_cast<LONG>(result);
  Check(entry, WriteAttribute(node, selection, *corrected), __LINE__);
  return true;
}

// The single node a selection names under the node, or NULL (logged) when
// there is none: that part of the correction is skipped.
CComPtr<IXMLDOMNode> SelectPart(CXferEntry& entry, std::vector<std::wstring>* notes, IXMLDOMNode* from,
                                const wchar_t* selection, int line) {
  CComPtr<IXMLDOMNode> node;
  const HRESULT hr = from->selectSingleNode(Text(selection), &node);
  Check(entry, hr, line);
  if (hr == S_FALSE || !node) Note(entry, notes, L"No %s in the clip XML: its correction is skipped", selection);
  return node;
}

// The prefix of the clip's element names in selections: "ns:" as the base
// binds it to the clip's namespace, or none when the base bound nothing (a
// clip in no namespace), where "ns:" could not be selected with at all.
std::wstring ElementPrefix(CXferEntry& entry, IXMLDOMDocument2* doc) {
  VARIANT bindings;
  VariantInit(&bindings);
  BSTR name = SysAllocString(L"SelectionNamespaces");
  const HRESULT hr = doc->getProperty(name, &bindings);
  SysFreeString(name);
  Check(entry, hr, __LINE__);
  const bool bound = V_VT(&bindings) == VT_BSTR && V_BSTR(&bindings) &&
                     std::wstring(V_BSTR(&bindings)).find(L"xmlns:ns=") != std::wstring::npos;
  VariantClear(&bindings);
  return bound ? L"ns:" : L"";
}

}  // namespace

CMxfOmneonStreamImport::CMxfOmneonStreamImport() = default;

CMxfOmneonStreamImport::~CMxfOmneonStreamImport() = default;

HRESULT CMxfOmneonStreamImport::ToTelvarXml() {
  VLX_BEGIN_METHOD_WITH(CXferEntry, entry, L"CMxfOmneonStreamImport::ToTelvarXml()")
    m_notes.clear();
    entry = CMxfStreamImport::ToTelvarXml();
    const HRESULT result = entry.GetError();
    const int64_t offset = m_startOffset;
    if (offset == 0) return result;
    if (!m_pXmlDoc) ThrowError(entry, E_UNEXPECTED, kSourceFile, __LINE__, L"The base import gave no clip document");

    CComPtr<IXMLDOMElement> root;
    HRESULT hr = m_pXmlDoc->get_documentElement(&root);
    Check(entry, hr, __LINE__);
    if (!root) {
      Note(entry, &m_notes, L"The clip XML has no document element: nothing is corrected");
      return result;
    }
    const std::wstring ns = ElementPrefix(entry, m_pXmlDoc);
    CComPtr<IXMLDOMNode> movie = SelectPart(entry, &m_notes, root, (L"//" + ns + L"Movie").c_str(), __LINE__);
    if (!movie) return result;

    // MaxMarkOut follows MarkOut only when there is a MarkOut to follow.
    LONG markOut = 0;
    if (CorrectAttribute(entry, &m_notes, movie, L"@MarkOut", offset, &markOut))
      Check(entry, WriteAttribute(movie, L"@MaxMarkOut", markOut), __LINE__);

    CComPtr<IXMLDOMNodeList> tracks;
    hr = movie->selectNodes(Text((ns + L"Track").c_str()), &tracks);
    Check(entry, hr, __LINE__);
    if (!tracks) throw CXferEntry(entry);
    long count = 0;
    Check(entry, tracks->get_length(&count), __LINE__);
    for (long i = 0; i < count; ++i) {
      CComPtr<IXMLDOMNode> track;
      hr = tracks->nextNode(&track);
      Check(entry, hr, __LINE__);
      if (!track) break;
      LONG corrected = 0;
      CorrectAttribute(entry, &m_notes, track, L"@TrackLength", offset, &corrected);
      CComPtr<IXMLDOMNode> segment = SelectPart(entry, &m_notes, track, (ns + L"Segment").c_str(), __LINE__);
      if (!segment) continue;
      CorrectAttribute(entry, &m_notes, segment, L"@Duration", offset, &corrected);
      CComPtr<IXMLDOMNode> mediaSegment =
          SelectPart(entry, &m_notes, segment, (ns + L"MediaSegment").c_str(), __LINE__);
      if (mediaSegment) CorrectAttribute(entry, &m_notes, mediaSegment, L"@MediaOut", offset, &corrected);
    }
    return result;
  }
  catch (abi::__forced_unwind&) {
    throw;
  }
  catch (...) {
    ::vlx::ep::HandleCurrentException(entry, kSourceFile, __LINE__);
  }
  return entry.GetError();
}
