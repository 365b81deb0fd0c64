// The stream-import stand-in: builds the clip document from its file and binds
// "ns" to the document element's namespace, whatever that namespace is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "gavrelle/MxfStreamImport.h"
#include "vlxtest/machine.h"
#include "win/text.h"

namespace {

std::wstring WriteClip(const std::string& name, const std::string& xml) {
  const std::string path = vlxtest::MachineDir() + "/" + name;
  std::ofstream(path) << xml;
  return vlx::text::FromUtf8(path);
}

std::wstring MarkOut(CMxfStreamImport& import) {
  CComPtr<IXMLDOMDocument2> doc;
  if (import.GetXmlDocument(&doc) != S_OK) return L"<no document>";
  CComPtr<IXMLDOMNode> node;
  BSTR expression = SysAllocString(L"//ns:Movie/@MarkOut");
  const HRESULT hr = doc->selectSingleNode(expression, &node);
  SysFreeString(expression);
  if (hr != S_OK) return L"<none>";  // also E_FAIL: "ns" unbound
  BSTR text = nullptr;
  node->get_text(&text);
  std::wstring value(text);
  SysFreeString(text);
  return value;
}

TEST(Gavrelle, BindsNsToTheNamespaceOfEachDocument) {
  struct Case {
    const char* xml;
    const wchar_t* markOut;
  };
  const Case cases[] = {
      {"<Clip xmlns='urn:a'><Movie MarkOut='1'/></Clip>", L"1"},
      {"<c:Clip xmlns:c=\"http://example.com/it's\"><c:Movie MarkOut='2'/></c:Clip>", L"2"},
      {"<Clip><Movie MarkOut='3'/></Clip>", L"<none>"},  // no namespace: "ns" stays unbound
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    CMxfStreamImport import;
    ASSERT_EQ(import.Open(WriteClip("clip.xml", c.xml).c_str()), S_OK);
    ASSERT_EQ(import.ToTelvarXml(), S_OK);
    EXPECT_EQ(MarkOut(import), c.markOut);
  }
}

TEST(Gavrelle, ReportsMissingAndMalformedStreams) {
  CMxfStreamImport import;
  EXPECT_EQ(import.ToTelvarXml(), E_UNEXPECTED);  // nothing open
  BSTR xml = nullptr;
  EXPECT_EQ(import.GetXmlString(&xml), S_FALSE);
  EXPECT_EQ(import.Open(nullptr), E_INVALIDARG);
  ASSERT_EQ(import.Open(WriteClip("bad.xml", "<Clip>").c_str()), S_OK);
  EXPECT_LT(import.ToTelvarXml(), 0);
  ASSERT_EQ(import.Open((vlx::text::FromUtf8(vlxtest::MachineDir()) + L"/missing.xml").c_str()), S_OK);
  EXPECT_LT(import.ToTelvarXml(), 0);
  EXPECT_EQ(import.GetStartOffset(), 0);
  import.SetStartOffset(42);
  EXPECT_EQ(import.GetStartOffset(), 42);
}

}  // namespace
