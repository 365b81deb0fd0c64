// The event log: each report is one line with its source, type and joined
// strings; bad sources and handles fail.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win/eventlog.h"
#include "win/machine.h"

namespace {

// The log file is shared by the tests, so each test compares line counts taken before and after
// its reports.
std::vector<std::string> LogLines() {
  std::ifstream f(vlx::machine::LogFolder() + "/eventlog.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

TEST(EventLog, ReportsAreWrittenAsOneLineEachWithSourceTypeAndJoinedStrings) {
  const size_t before = LogLines().size();
  HANDLE src = RegisterEventSourceW(nullptr, L"Tarvex");
  ASSERT_NE(src, nullptr);
  // The first string has a CR LF and an arrow, and the second has a non-ASCII letter and a
  // backslash, to check how the log escapes them.
  const wchar_t* strings[] = {L"C1: encoder failed\r\n  ->ProxyEncoder::Start", L"caf\u00e9 \\ done"};
  ASSERT_TRUE(ReportEventW(src, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
  const wchar_t* one[] = {L"started"};
  ASSERT_TRUE(ReportEventW(src, EVENTLOG_INFORMATION_TYPE, 3, 1001, nullptr, 1, 0, one, nullptr));
  EXPECT_TRUE(DeregisterEventSource(src));

  HANDLE a = RegisterEventSourceA(nullptr, "Serrat");
  ASSERT_NE(a, nullptr);
  // A null string pointer, counted as one of two strings, and two raw data bytes.
  const char* narrow[] = {"8-bit caf\xc3\xa9", nullptr};
  BYTE raw[] = {0xde, 0xad};
  ASSERT_TRUE(ReportEventA(a, EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 2, sizeof raw, narrow, raw));
  EXPECT_TRUE(DeregisterEventSource(a));

  auto lines = LogLines();
  ASSERT_EQ(lines.size(), before + 3);
  // The cast to long is needed for iterator arithmetic with a size_t count.
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
  // The CR LF is written as \r\n, the two strings are joined by an escaped \n, the backslash is
  // doubled, and UTF-8 text passes through unchanged.
  EXPECT_NE(lines[0].find(" type=error category=0 id=0 source=Tarvex: "
                          "C1: encoder failed\\r\\n  ->ProxyEncoder::Start\\ncaf\xc3\xa9 \\\\ done"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" type=information category=3 id=1001 source=Tarvex: started"), std::string::npos)
      << lines[1];
  // The null second string adds only its separator, and the raw data appears as lowercase hex
  // after "data=".
  EXPECT_NE(lines[2].find(" type=warning category=0 id=7 source=Serrat: 8-bit caf\xc3\xa9\\n data=dead"),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[0].find(" pid="), std::string::npos);
}

TEST(EventLog, BadSourcesAndHandlesFail) {
  const size_t before = LogLines().size();
  // Clearing the error first proves that the failing call set ERROR_INVALID_PARAMETER itself.
  SetLastError(0);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegisterEventSourceW(nullptr, L""), nullptr);
  EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
  EXPECT_EQ(RegisterEventSourceA(nullptr, nullptr), nullptr);

  HANDLE src = RegisterEventSourceW(nullptr, L"Kestiva");
  ASSERT_NE(src, nullptr);
  // Strings promised but not given.
  EXPECT_FALSE(ReportEventW(src, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(DeregisterEventSource(src));
  // A handle that is no longer registered.
  const wchar_t* one[] = {L"late"};
  // After deregistration, the same handle value is refused, and deregistering it again fails.
  EXPECT_FALSE(ReportEventW(src, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(src));
  EXPECT_FALSE(DeregisterEventSource(nullptr));
  EXPECT_EQ(LogLines().size(), before) << "a refused report must not be logged";
}

}  // namespace
