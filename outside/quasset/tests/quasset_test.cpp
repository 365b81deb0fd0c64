// The application log: lines that carry every field and stay whole across
// threads and processes, and a log file never written through a link or FIFO.
#include "quasset/Quasset.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quasset/QuassetCapture.h"
#include "vlxtest/machine.h"
#include "win/machine.h"

namespace {

SYSTEMTIME Time() {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 9;
  t.wMinute = 5;
  t.wSecond = 4;
  t.wMilliseconds = 12;
  return t;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The full layout of one line: every field, the text last.
const std::regex kLine(
    R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) pid=(\d+) tid=(\d+) kind=(\w+) code=0x([0-9A-F]{8}) )"
    R"(category=(-?\d+) level=(-?\d+) file=(\S*) line=(-?\d+) elapsed=(\d+) chain=0x([0-9A-F]{8}) text=(.*)$)");

TEST(Quasset, WriteExLineCarriesEveryFieldInTheApplicationsLog) {
  QuassetOpenW(L"local", L"tarvex");
  ASSERT_EQ(QuassetLogPath(), vlx::machine::LogFolder() + "/tarvex.log");
  EXPECT_NE(QuassetWriteExW(E_FAIL, Time(), 7, 4, L"Muxer.cpp", 120, 15, L"Disk full", -5), 0);
  QuassetClose();

  std::vector<std::string> lines = ReadLines(vlx::machine::LogFolder() + "/tarvex.log");
  ASSERT_EQ(lines.size(), 3u);  // open, write, close
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
  EXPECT_EQ(m[1], "2024-03-07 09:05:04.012");
  EXPECT_EQ(m[2], std::to_string(::getpid()));
  EXPECT_EQ(m[4], "write");
  EXPECT_EQ(m[5], "80004005");
  EXPECT_EQ(m[6], "7");
  EXPECT_EQ(m[7], "4");
  EXPECT_EQ(m[8], "Muxer.cpp");
  EXPECT_EQ(m[9], "120");
  EXPECT_EQ(m[10], "15");
  EXPECT_EQ(m[11], "FFFFFFFB");
  EXPECT_EQ(m[12], "Disk full");
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
  EXPECT_EQ(m[4], "open");
  EXPECT_EQ(m[12], "machine=local application=tarvex");
  ASSERT_TRUE(std::regex_match(lines[2], m, kLine)) << lines[2];
  EXPECT_EQ(m[4], "close");
}

TEST(Quasset, WithoutOpenTheLogIsNamedAfterTheProgram) {
  EXPECT_EQ(QuassetLogPath(), vlx::machine::LogFolder() + "/quasset_test.log");
  EXPECT_NE(QuassetWriteEntryPointW(0, Time(), L"CFoo::Bar"), 0);
  std::vector<std::string> lines = ReadLines(vlx::machine::LogFolder() + "/quasset_test.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kind=entry code=0x00000000 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" text=CFoo::Bar"), std::string::npos) << lines[0];
}

TEST(Quasset, ApplicationNameCannotLeaveTheLogFolder) {
  QuassetOpenA("localHost", "../../etc/evil name");
  EXPECT_EQ(QuassetLogPath(), vlx::machine::LogFolder() + "/_._.._etc_evil_name.log");
  QuassetOpenA("localHost", "Serrat");
  EXPECT_EQ(QuassetLogPath(), vlx::machine::LogFolder() + "/Serrat.log");
}

TEST(Quasset, TextsAreMadePrintableOnOneLine) {
  QuassetOpenW(L"local", L"app");
  QuassetCaptureBegin();
  ASSERT_NE(QuassetWriteExW(0, Time(), 7, 2, L"my file.cpp", 1, 0, L"a\nb\r\tc\x01 \u00e9\u2028", 0), 0);
  std::vector<QuassetLine> got = QuassetCaptureTake();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, L"a\nb\r\tc\x01 \u00e9\u2028");  // the capture keeps the text as given
  std::vector<std::string> lines = ReadLines(QuassetLogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], got[0].formatted);
  EXPECT_NE(lines[1].find(" file=my\\x20file.cpp "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" text=a\\nb\\r\\tc\\x01 \xC3\xA9\\u2028"), std::string::npos) << lines[1];
}

TEST(Quasset, NarrowFunctionsWriteUtf8TextAndNullsAsEmpty) {
  QuassetCaptureBegin();
  EXPECT_NE(QuassetWriteExA(E_FAIL, Time(), 1, 4, "Emu.cpp", 9, 3, "gr\xC3\xBC\xC3\x9F", -9), 0);
  EXPECT_NE(QuassetWriteExA(0, Time(), 1, 2, nullptr, -1, 0, nullptr, 0), 0);
  EXPECT_NE(QuassetWriteEntryPointA(-9, Time(), "CEmu::Run"), 0);
  EXPECT_EQ(QuassetWriteOwnerInfoA(1, Time(), "a", nullptr, "c", "d", 2), 1);
  EXPECT_EQ(QuassetWriteOwnerInfoW(3, Time(), L"w", L"x", L"y", L"z", 4), 1);
  std::vector<QuassetLine> got = QuassetCaptureTake();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[0].narrow);
  EXPECT_EQ(got[0].text, L"gr\u00fc\u00df");
  EXPECT_EQ(got[0].file, L"Emu.cpp");
  EXPECT_EQ(got[0].chainId, -9);
  EXPECT_EQ(got[1].text, L"");
  EXPECT_EQ(got[1].file, L"");
  EXPECT_EQ(got[1].line, -1);
  EXPECT_EQ(got[2].kind, QuassetLineKind::EntryPoint);
  EXPECT_EQ(got[2].code, -9);
  EXPECT_EQ(got[2].text, L"CEmu::Run");
  EXPECT_EQ(got[3].kind, QuassetLineKind::OwnerInfo);
  EXPECT_EQ(got[3].text, L"a |  | c | d");
  EXPECT_EQ(got[3].code, 1);
  EXPECT_EQ(got[3].chainId, 2);
  EXPECT_FALSE(got[4].narrow);
  EXPECT_EQ(got[4].text, L"w | x | y | z");
}

TEST(Quasset, ChainIdsAreNegativeExactlyForFailuresAndDistinct) {
  std::vector<std::thread> threads;
  std::vector<std::vector<LONG>> ids(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < 5000; ++i) ids[t].push_back(QuassetCreateChainId(i % 2 ? E_FAIL : (i % 4 ? S_FALSE : S_OK)));
    });
  }
  for (auto& th : threads) th.join();
  std::set<LONG> all;
  for (const auto& list : ids) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (i % 2) EXPECT_LT(list[i], 0) << i;
      else EXPECT_GT(list[i], 0) << i;
      all.insert(list[i] & 0x7FFFFFFF);
    }
  }
  EXPECT_EQ(all.size(), 8u * 5000u);
  EXPECT_LT(QuassetCreateChainId(static_cast<LONG>(0x80000000u)), 0);
  EXPECT_GT(QuassetCreateChainId(0x7FFFFFFF), 0);
}

VLX_TEST_CHILD(chain_ids) {
  std::ofstream out(args.at(0));
  for (int i = 0; i < 200; ++i) out << QuassetCreateChainId(E_FAIL) << "\n";
  return out.good() ? 0 : 1;
}

TEST(Quasset, ChainIdsOfTwoProcessesDoNotRepeatEachOther) {
  const std::string a = vlxtest::MachineDir() + "/ids-a", b = vlxtest::MachineDir() + "/ids-b";
  int pa = vlxtest::SpawnChild("chain_ids", {a});
  int pb = vlxtest::SpawnChild("chain_ids", {b});
  ASSERT_EQ(vlxtest::WaitChild(pa), 0);
  ASSERT_EQ(vlxtest::WaitChild(pb), 0);
  std::set<std::string> all;
  for (const auto& path : {a, b}) {
    for (const auto& id : ReadLines(path)) all.insert(id);
  }
  EXPECT_EQ(all.size(), 400u);
}

TEST(Quasset, FailWritesFailsTheChosenWritesOnly) {
  QuassetCaptureBegin();
  QuassetFailWrites(1, 2);
  EXPECT_EQ(QuassetWriteExW(0, Time(), 7, 2, L"", 0, 0, L"one", 0), 1);
  EXPECT_EQ(QuassetWriteExW(0, Time(), 7, 2, L"", 0, 0, L"two", 0), 0);
  EXPECT_EQ(QuassetWriteEntryPointW(0, Time(), L"three"), 0);
  EXPECT_EQ(QuassetWriteExW(0, Time(), 7, 2, L"", 0, 0, L"four", 0), 1);
  std::vector<QuassetLine> got = QuassetCaptureTake();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, L"one");
  EXPECT_EQ(got[1].text, L"four");
  EXPECT_EQ(ReadLines(QuassetLogPath()).size(), 2u);
}

TEST(Quasset, LogFileIsCreatedOwnerReadWriteGroupRead) {
  ::umask(022);
  QuassetOpenW(L"local", L"modes");
  struct stat st {};
  ASSERT_EQ(::stat(QuassetLogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Quasset, LogFileIsNeverWrittenThroughASymbolicLink) {
  const std::string target = vlxtest::MachineDir() + "/victim";
  { std::ofstream(target) << "keep\n"; }
  const std::string link = vlx::machine::LogFolder() + "/linked.log";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(QuassetOpenW(L"local", L"linked"), 0);
  EXPECT_EQ(QuassetWriteExW(E_FAIL, Time(), 7, 4, L"f", 1, 0, L"text", -1), 0);
  EXPECT_EQ(ReadLines(target), std::vector<std::string>{"keep"});
}

// In group mode, what stands at the log's name (a member's FIFO, a link,
// another user's file, a second name of another log) neither hangs the
// program nor gets its lines: it is replaced by a file of its own, which
// only it writes, and the replacement is reported.
TEST(Quasset, WhatStandsInPlaceOfTheLogIsReplacedNeverWaitedOn) {
  const std::string old = vlx::machine::Folder();
  ::setenv(vlx::machine::kEnvVar, (vlxtest::MachineDir() + "/grouped").c_str(), 1);
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  const std::string logs = vlx::machine::LogFolder();
  const std::string victim = vlxtest::MachineDir() + "/victim-of-a-link";
  { std::ofstream(victim) << "keep\n"; }
  const std::string other = logs + "/other.log";
  { std::ofstream(other) << ""; }
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> plant;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }},
      {"a link", [&](const std::string& p) { return ::symlink(victim.c_str(), p.c_str()) == 0; }},
      {"another user's file",
       [](const std::string& p) {
         std::ofstream(p) << "member's\n";
         return ::chown(p.c_str(), 65534, 65534) == 0 && ::chmod(p.c_str(), 0666) == 0;
       }},
      {"a second name of another log", [&](const std::string& p) { return ::link(other.c_str(), p.c_str()) == 0; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string app = "planted" + std::to_string(n++);
    const std::string path = logs + "/" + app + ".log";
    ASSERT_TRUE(c.plant(path)) << c.what;
    auto writing = std::async(std::launch::async, [&] {
      QuassetOpenA("local", app.c_str());
      return QuassetWriteExA(E_FAIL, Time(), 7, 4, "f.cpp", 1, 0, "the owner's line", -1);
    });
    if (writing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the write hangs";
      ::close(::open(path.c_str(), O_RDONLY | O_NONBLOCK));  // let it go
    }
    EXPECT_NE(writing.get(), 0) << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(st.st_nlink, 1u) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
    const std::vector<std::string> lines = ReadLines(path);
    EXPECT_TRUE(!lines.empty() && lines.back().find("text=the owner's line") != std::string::npos) << c.what;
  }
  EXPECT_EQ(ReadLines(victim), std::vector<std::string>{"keep"});
  EXPECT_TRUE(ReadLines(other).empty());
  std::ifstream events(logs + "/eventlog.log");
  std::stringstream said;
  said << events.rdbuf();
  EXPECT_NE(said.str().find("replaced by a new file"), std::string::npos) << said.str();
  QuassetClose();
  ::unsetenv(vlx::machine::kGroupEnvVar);
  ::setenv(vlx::machine::kEnvVar, old.c_str(), 1);
}

VLX_TEST_CHILD(writer) {
  QuassetOpenW(L"local", L"shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &args] {
      for (int i = 0; i < 500; ++i) {
        std::wstring text = L"p" + std::wstring(args.at(0).begin(), args.at(0).end()) + L" t" + std::to_wstring(t) +
                            L" i" + std::to_wstring(i) + L" " + std::wstring(100, L'x');
        QuassetWriteExW(0, SYSTEMTIME{}, 7, 2, L"w.cpp", i, 0, text.c_str(), 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  QuassetClose();
  return 0;
}

TEST(Quasset, LinesOfConcurrentThreadsAndProcessesStayWhole) {
  int p1 = vlxtest::SpawnChild("writer", {"1"});
  int p2 = vlxtest::SpawnChild("writer", {"2"});
  ASSERT_EQ(vlxtest::WaitChild(p1), 0);
  ASSERT_EQ(vlxtest::WaitChild(p2), 0);
  std::set<std::string> seen;
  size_t writes = 0;
  const std::regex text(R"(^p([12]) t(\d) i(\d+) x{100}$)");
  for (const auto& l : ReadLines(vlx::machine::LogFolder() + "/shared.log")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, kLine)) << l;
    if (m[4] != "write") continue;
    ++writes;
    std::smatch tm;
    const std::string t = m[12];
    ASSERT_TRUE(std::regex_match(t, tm, text)) << l;
    EXPECT_EQ(tm[3], m[9]);  // the line number field belongs to the same write
    seen.insert(t);
  }
  EXPECT_EQ(writes, 2u * 4u * 500u);
  EXPECT_EQ(seen.size(), 2u * 4u * 500u);
}

}  // namespace
