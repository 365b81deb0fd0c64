// The start-offset correction against a table of clip documents: the
// attributes after the correction, the result, and what was logged.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quasset/QuassetCapture.h"
#include "vlxtest/machine.h"
#include "win/text.h"
#include "zelphine/MxfOmneonStreamImport.h"
#include "zelphine/XferEntry.h"

namespace {

std::string Clip(const std::string& movieAttributes, const std::string& tracks) {
  return "<?xml version='1.0' encoding='UTF-8'?>\n"
         "<Clip xmlns='urn:test:omneon-clip' Name='clip 1'>\n"
         "  <Movie " + movieAttributes + ">\n" + tracks + "  </Movie>\n</Clip>\n";
}

std::string Track(const std::string& length, const std::string& duration, const std::string& mediaOut) {
  auto attr = [](const char* name, const std::string& v) {
    return v == "-" ? std::string() : std::string(" ") + name + "='" + v + "'";
  };
  std::string segment = duration == "none" ? std::string()
                        : "<Segment" + attr("Duration", duration) + ">" +
                              (mediaOut == "none" ? std::string() : "<MediaSegment" + attr("MediaOut", mediaOut) + "/>") +
                              "</Segment>";
  return "    <Track" + attr("TrackLength", length) + ">" + segment + "</Track>\n";
}

const std::string kMovie = "MarkIn='10' MarkOut='5000' MaxMarkOut='9000'";

enum class Outcome { Ok, Failed };

struct CorrectionCase {
  const char* what;
  std::string document;
  int64_t offset;
  Outcome outcome;
  HRESULT logged;  // the code of the logged error when it fails
  // XPath (prefix ns) -> value after the correction, "-" for absent.
  std::vector<std::pair<const char*, const char*>> expected;
  const char* logText = nullptr;  // a log line that must be written
};

const std::vector<CorrectionCase>& Cases() {
  static const std::vector<CorrectionCase> cases = {
      {"offset 0 leaves the document as the base built it", Clip(kMovie, Track("3000", "2500", "2400")), 0,
       Outcome::Ok, S_OK,
       {{"//ns:Movie/@MarkOut", "5000"}, {"//ns:Movie/@MaxMarkOut", "9000"}, {"//ns:Track/@TrackLength", "3000"},
        {"//ns:Segment/@Duration", "2500"}, {"//ns:MediaSegment/@MediaOut", "2400"}}},
      {"a small offset corrects every mark and length", Clip(kMovie, Track("3000", "2500", "2400")), 1000,
       Outcome::Ok, S_OK,
       {{"//ns:Movie/@MarkOut", "4000"}, {"//ns:Movie/@MaxMarkOut", "4000"}, {"//ns:Movie/@MarkIn", "10"},
        {"//ns:Track/@TrackLength", "2000"}, {"//ns:Segment/@Duration", "1500"},
        {"//ns:MediaSegment/@MediaOut", "1400"}, {"/ns:Clip/@Name", "clip 1"}}},
      {"two tracks are both corrected",
       Clip(kMovie, Track("3000", "2500", "2400") + Track("800", "700", "600")), 100, Outcome::Ok, S_OK,
       {{"//ns:Track[1]/@TrackLength", "2900"}, {"//ns:Track[2]/@TrackLength", "700"},
        {"//ns:Track[2]/ns:Segment/@Duration", "600"}, {"//ns:Track[2]//ns:MediaSegment/@MediaOut", "500"}}},
      {"no track: only the movie is corrected", Clip(kMovie, ""), 1000, Outcome::Ok, S_OK,
       {{"//ns:Movie/@MarkOut", "4000"}, {"//ns:Movie/@MaxMarkOut", "4000"}, {"//ns:Track", "-"}}},
      {"MarkOut absent: MaxMarkOut is left alone", Clip("MaxMarkOut='9000'", Track("3000", "2500", "2400")), 1000,
       Outcome::Ok, S_OK,
       {{"//ns:Movie/@MarkOut", "-"}, {"//ns:Movie/@MaxMarkOut", "9000"}, {"//ns:Track/@TrackLength", "2000"}}},
      {"a track without TrackLength still has its segment corrected",
       Clip(kMovie, Track("-", "2500", "2400")), 1000, Outcome::Ok, S_OK,
       {{"//ns:Track/@TrackLength", "-"}, {"//ns:Segment/@Duration", "1500"}, {"//ns:MediaSegment/@MediaOut", "1400"}}},
      {"an offset past a mark gives 0, logged", Clip("MarkOut='500' MaxMarkOut='9000'", Track("3000", "800", "2400")),
       1000, Outcome::Ok, S_OK,
       {{"//ns:Movie/@MarkOut", "0"}, {"//ns:Movie/@MaxMarkOut", "0"}, {"//ns:Track/@TrackLength", "2000"},
        {"//ns:Segment/@Duration", "0"}, {"//ns:MediaSegment/@MediaOut", "1400"}},
       "@MarkOut 500 is less than the start offset 1000: corrected to 0"},
      {"an offset beyond 32 bits is subtracted whole", Clip(kMovie, Track("3000", "2500", "2400")), 0x100000000LL,
       Outcome::Ok, S_OK,
       {{"//ns:Movie/@MarkOut", "0"}, {"//ns:Movie/@MaxMarkOut", "0"}, {"//ns:Track/@TrackLength", "0"},
        {"//ns:Segment/@Duration", "0"}, {"//ns:MediaSegment/@MediaOut", "0"}}},
      {"no Movie: nothing to correct, logged", "<Clip xmlns='urn:test:omneon-clip'><Other MarkOut='5'/></Clip>", 1000,
       Outcome::Ok, S_OK, {{"//ns:Other/@MarkOut", "5"}}, "No //ns:Movie in the clip XML: its correction is skipped"},
      {"a track without a segment is skipped, the next one corrected",
       Clip(kMovie, Track("3000", "none", "none") + Track("800", "700", "600")), 100, Outcome::Ok, S_OK,
       {{"//ns:Track[1]/@TrackLength", "2900"}, {"//ns:Track[2]/@TrackLength", "700"},
        {"//ns:Track[2]/ns:Segment/@Duration", "600"}},
       "No ns:Segment in the clip XML: its correction is skipped"},
      {"a segment without a media segment keeps its duration corrected",
       Clip(kMovie, Track("3000", "2500", "none") + Track("800", "700", "600")), 100, Outcome::Ok, S_OK,
       {{"//ns:Track[1]/ns:Segment/@Duration", "2400"}, {"//ns:Track[2]//ns:MediaSegment/@MediaOut", "500"}},
       "No ns:MediaSegment in the clip XML: its correction is skipped"},
      {"a non-numeric Duration fails; what came before stays corrected",
       Clip(kMovie, Track("3000", "2500", "2400") + Track("800", "long", "600")), 100, Outcome::Failed,
       DISP_E_TYPEMISMATCH,
       {{"//ns:Movie/@MarkOut", "4900"}, {"//ns:Track[1]/@TrackLength", "2900"},
        {"//ns:Track[1]//ns:MediaSegment/@MediaOut", "2300"}, {"//ns:Track[2]/@TrackLength", "700"},
        {"//ns:Track[2]/ns:Segment/@Duration", "long"}, {"//ns:Track[2]//ns:MediaSegment/@MediaOut", "600"}}},
      {"a clip in no namespace is selected without the prefix",
       "<Clip><Movie MarkOut='5000' MaxMarkOut='9000'><Track TrackLength='3000'><Segment Duration='2500'>"
       "<MediaSegment MediaOut='2400'/></Segment></Track></Movie></Clip>",
       1000, Outcome::Ok, S_OK,
       {{"//Movie/@MarkOut", "4000"}, {"//Movie/@MaxMarkOut", "4000"}, {"//Track/@TrackLength", "2000"},
        {"//Segment/@Duration", "1500"}, {"//MediaSegment/@MediaOut", "1400"}}},
      {"a value beyond 32 bits in the document fails", Clip("MarkOut='5000000000'", ""), 100, Outcome::Failed,
       DISP_E_OVERFLOW, {{"//ns:Movie/@MarkOut", "5000000000"}}},
      {"a negative offset that takes a value past 32 bits fails",
       Clip("MarkOut='2147483000' MaxMarkOut='1'", Track("10", "20", "30")), -1000, Outcome::Failed, DISP_E_OVERFLOW,
       {{"//ns:Movie/@MarkOut", "2147483000"}, {"//ns:Movie/@MaxMarkOut", "1"}, {"//ns:Track/@TrackLength", "10"}}},
  };
  return cases;
}

std::wstring WriteClip(const std::string& xml) {
  const std::string path = vlxtest::MachineDir() + "/clip.xml";
  std::ofstream(path, std::ios::trunc) << xml;
  return vlx::text::FromUtf8(path);
}

// The value of the attribute an expression selects, or "-" when none.
std::string Value(IXMLDOMDocument2* doc, const char* expression) {
  BSTR e = SysAllocString(vlx::text::FromUtf8(expression).c_str());
  CComPtr<IXMLDOMNode> node;
  const HRESULT hr = doc->selectSingleNode(e, &node);
  SysFreeString(e);
  if (hr != S_OK) return "-";
  BSTR text = nullptr;
  node->get_text(&text);
  std::string value = vlx::text::ToUtf8(text ? text : L"");
  SysFreeString(text);
  return value;
}

TEST(MxfOmneonStreamImport, CorrectsEachClipDocumentByTheStartOffset) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.what);
    QuassetCaptureBegin();
    CMxfOmneonStreamImport import;
    ASSERT_EQ(import.Open(WriteClip(c.document).c_str()), S_OK);
    import.SetStartOffset(c.offset);
    const HRESULT hr = import.ToTelvarXml();
    const std::vector<QuassetLine> lines = QuassetCaptureTake();
    QuassetCaptureEnd();

    if (c.outcome == Outcome::Ok) {
      EXPECT_EQ(hr, S_OK);
    } else {
      // The failure is logged once with its code; the method returns the chain id.
      EXPECT_LT(hr, 0);
      int errors = 0;
      for (const auto& l : lines) {
        if (l.kind == QuassetLineKind::Write && l.level == 4) {
          ++errors;
          EXPECT_EQ(l.code, c.logged);
          EXPECT_EQ(l.chainId, hr);
          EXPECT_EQ(l.category, CXferEntry::kCategory);
          EXPECT_EQ(l.file, L"MxfOmneonStreamImport");
        }
      }
      EXPECT_EQ(errors, 1);
    }
    if (c.logText) {
      bool found = false;
      for (const auto& l : lines) found = found || l.text == vlx::text::FromUtf8(c.logText);
      EXPECT_TRUE(found) << c.logText;
      // Kept for the caller too, to show a person.
      const auto& notes = import.GetCorrectionNotes();
      EXPECT_NE(std::find(notes.begin(), notes.end(), vlx::text::FromUtf8(c.logText)), notes.end()) << c.logText;
    }

    CComPtr<IXMLDOMDocument2> doc;
    ASSERT_EQ(import.GetXmlDocument(&doc), S_OK);
    for (const auto& [expression, value] : c.expected) EXPECT_EQ(Value(doc, expression), value) << expression;
  }
}

TEST(MxfOmneonStreamImport, PassesOnTheBaseFailureAfterLoggingTheEntryPoint) {
  QuassetCaptureBegin();
  CMxfOmneonStreamImport import;
  import.SetStartOffset(1000);
  ASSERT_EQ(import.Open(WriteClip("<Clip xmlns='urn:x'><Movie MarkOut='1'>").c_str()), S_OK);
  const HRESULT hr = import.ToTelvarXml();
  EXPECT_EQ(hr, E_FAIL);
  const std::vector<QuassetLine> lines = QuassetCaptureTake();
  QuassetCaptureEnd();
  ASSERT_EQ(lines.size(), 1u);  // the entry point only: no second error line
  EXPECT_EQ(lines[0].kind, QuassetLineKind::EntryPoint);
  EXPECT_EQ(lines[0].code, E_FAIL);
  EXPECT_EQ(lines[0].text, L"CMxfOmneonStreamImport::ToTelvarXml()");
}

TEST(MxfOmneonStreamImport, RecordAssignmentKeepsTheChainId) {
  CXferEntry entry(L"Test::%s", L"Assign");
  EXPECT_EQ(entry.GetCategory(), 2);
  EXPECT_STREQ(entry.GetEntryName(), L"Test::Assign");
  entry = S_FALSE;
  EXPECT_EQ(entry.GetError(), S_FALSE);
  EXPECT_EQ(entry.GetChainId(), 0);
  EXPECT_THROW(entry = E_ACCESSDENIED, LONG);
  EXPECT_EQ(entry.GetError(), E_ACCESSDENIED);
  EXPECT_EQ(entry.GetChainId(), 0);
  const CXferEntry copy(entry);
  EXPECT_EQ(copy.GetCategory(), 2);
  EXPECT_EQ(copy.GetError(), E_ACCESSDENIED);
}

}  // namespace
