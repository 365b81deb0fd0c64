// LogEvent: reports to the event log, which also appends each report as one
// line to <machine>/logs/eventlog.log ("... source=<name>: <text>", with
// backslashes and line breaks escaped).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "entrypoint/EntryPoint.h"
#include "win/eventlog.h"
#include "win/machine.h"

namespace {

// Texts reported under a source, in order, as the event log file holds them.
std::vector<std::string> Reported(const std::string& source) {
  std::ifstream in(vlx::machine::LogFolder() + "/eventlog.log");
  std::vector<std::string> out;
  const std::string key = " source=" + source + ": ";
  for (std::string l; std::getline(in, l);) {
    size_t at = l.find(key);
    if (at != std::string::npos) out.push_back(l.substr(at + key.size()));
  }
  return out;
}

TEST(EntryPointEvent, ErrorEventsAreComposedWithEntryNameFileLineAndCode) {
  CVlxEntry entry(L"CTest::Event");
  // The text holds '%' once formatted; the composition does not read it again.
  EXPECT_EQ(entry.LogEvent(L"VlxTest", EVENTLOG_ERROR_TYPE, E_FAIL, L"C:\\src\\Mux.cpp", 12, L"Disk %s at %d%% %s",
                           L"full", 90, L"%s%n"),
            S_OK);
  EXPECT_EQ(entry.GetError(), E_FAIL);
  EXPECT_FALSE(entry.NotLogged());
  EXPECT_EQ(entry.LogEvent(L"VlxTest", EVENTLOG_INFORMATION_TYPE, 0, L"Mux.cpp", 13, L"Started %d", 1), S_OK);
  EXPECT_EQ(entry.GetError(), 0);

  std::vector<std::string> texts = Reported("VlxTest");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Disk full at 90% %s%n\\r\\n  ->CTest::Event\\r\\nC:\\\\src\\\\Mux.cpp(12) : Error 0x80004005");
  EXPECT_EQ(texts[1], "Started 1");
}

TEST(EntryPointEvent, EventTextsAreCut) {
  CVlxEntry entry(L"CTest::Long");
  const std::wstring big(1500, L'b');
  EXPECT_EQ(entry.LogEvent(L"VlxLong", EVENTLOG_WARNING_TYPE, 0, L"f.cpp", 1, L"%s", big), S_OK);
  // The composed error form: 1023 characters of text, then the rest up to 2599.
  const std::wstring bigFile(2000, L'f');
  EXPECT_EQ(entry.LogEvent(L"VlxLong", EVENTLOG_ERROR_TYPE, E_FAIL, bigFile.c_str(), 1, L"%s", big), S_OK);
  std::vector<std::string> texts = Reported("VlxLong");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(1023, 'b'));
  const std::string head = std::string(1023, 'b') + "\\r\\n  ->CTest::Long\\r\\n";
  ASSERT_EQ(texts[1].substr(0, head.size()), head);
  // 2599 characters in all: the two line breaks are escaped to 4 characters each here.
  EXPECT_EQ(texts[1].size(), 2599u + 4u);
  // Before the file name: 1023 + "\r\n  ->" (6) + "CTest::Long" (11) + "\r\n" (2) characters.
  EXPECT_EQ(texts[1].substr(head.size()), std::string(2599 - (1023 + 6 + 11 + 2), 'f'));
}

TEST(EntryPointEvent, UnregistrableSourceFailsAfterRecordingTheCode) {
  CVlxEntry entry(L"CTest::NoSource");
  EXPECT_EQ(entry.LogEvent(L"", EVENTLOG_ERROR_TYPE, E_POINTER, L"f.cpp", 1, L"x"), E_FAIL);
  EXPECT_EQ(entry.GetError(), E_POINTER);
  EXPECT_FALSE(entry.NotLogged());
}

TEST(EntryPointEvent, EightBitFlavour) {
  vlx::ep::CEntryPointT<char> entry("CEmu::Start");
  EXPECT_EQ(entry.LogEvent("VlxEmu", EVENTLOG_ERROR_TYPE, E_FAIL, "Emu.cpp", 7, "Channel %d: %S", 3,
                           L"gr\u00fc\u00df"),
            S_OK);
  std::vector<std::string> texts = Reported("VlxEmu");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Channel 3: gr\xC3\xBC\xC3\x9F\\r\\n  ->CEmu::Start\\r\\nEmu.cpp(7) : Error 0x80004005");
}

}  // namespace
