// The entry-point record: what it logs (text in chunks, the entry point, chain
// ids), how assigned HRESULTs and thrown errors travel, and whole lines from
// many threads.
#include "entrypoint/EntryPoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quasset/Quasset.h"
#include "quasset/QuassetCapture.h"
#include "win/comerror.h"
#include "win/machine.h"

namespace {

using vlx::ep::kLevelError;
using vlx::ep::kLevelMessage;

// Every test runs with library writes captured in memory. TearDown clears any failed-write setting
// and ends the capture, so no test leaks into the next.
class EntryPointTest : public ::testing::Test {
 protected:
  void SetUp() override { QuassetCaptureBegin(); }
  void TearDown() override {
    QuassetFailWrites(0, 0);
    QuassetCaptureEnd();
  }

  // Filters the accumulated lines by kind. Because Taken keeps everything, Write and EntryPoint
  // lines can both be taken from the same call's output.
  static std::vector<QuassetLine> Take(QuassetLineKind kind) {
    std::vector<QuassetLine> out;
    for (auto& l : Taken()) {
      if (l.kind == kind) out.push_back(l);
    }
    return out;
  }
  // Everything captured so far, kept for several Take calls of one check.
  static std::vector<QuassetLine>& Taken() {
    // The static store outlives each test; only Forget empties it.
    static std::vector<QuassetLine> lines;
    // Lines are moved out of the capture, so each captured line enters the store once.
    for (auto& l : QuassetCaptureTake()) lines.push_back(std::move(l));
    return lines;
  }
  // Drops both the lines still in the capture and the stored ones, so each case starts from
  // nothing.
  static void Forget() {
    QuassetCaptureTake();
    Taken().clear();
  }
};

// Distinct characters, so that chunks out of order or overlapping show.
std::wstring Text(size_t n) {
  std::wstring s;
  // Steps of 7 through 58 code points from 'A', shifted by one every 26 characters: index 0 gives
  // 'A', 1 gives 'H', and 26 gives 'J'. Neighbouring characters differ, so a misplaced chunk
  // changes the joined text.
  for (size_t i = 0; i < n; ++i) s += static_cast<wchar_t>(L'A' + (i * 7 + i / 26) % 58);
  return s;
}

// Joining the chunks must give back the text cut to 511, which proves the order and shows no
// overlap.
std::wstring Join(const std::vector<QuassetLine>& lines) {
  std::wstring s;
  for (const auto& l : lines) s += l.text;
  return s;
}

std::vector<size_t> Sizes(const std::vector<QuassetLine>& lines) {
  std::vector<size_t> s;
  for (const auto& l : lines) s.push_back(l.text.size());
  return s;
}

struct ChunkCase {
  size_t length;
  std::vector<size_t> chunks;
};
// 511 is 4 × 127 + 3. A 600-character text is first cut to 511, so it gives the same chunks.
// Length 0 writes no line.
const ChunkCase kChunkCases[] = {
    {0, {}},
    {1, {1}},
    {127, {127}},
    {128, {127, 1}},
    {511, {127, 127, 127, 127, 3}},
    {600, {127, 127, 127, 127, 3}},  // cut at 511
};

// Each chunk has message level, category 7, code 0, chain id 0 and elapsed 0. The file is empty
// and the line is -1 because no place was set. A message writes no entry-point line.
TEST_F(EntryPointTest, LogMsgWritesTextInChunksOf127) {
  for (const auto& c : kChunkCases) {
    Forget();
    CVlxEntry entry(L"CTest::Msg");
    const std::wstring text = Text(c.length);
    EXPECT_EQ(entry.LogMsg(L"%s", text), 1) << c.length;
    std::vector<QuassetLine> lines = Take(QuassetLineKind::Write);
    EXPECT_EQ(Sizes(lines), c.chunks) << c.length;
    EXPECT_EQ(Join(lines), text.substr(0, 511)) << c.length;
    for (const auto& l : lines) {
      EXPECT_EQ(l.level, kLevelMessage);
      EXPECT_EQ(l.category, 7);
      EXPECT_EQ(l.code, 0);
      EXPECT_EQ(l.chainId, 0);
      EXPECT_EQ(l.file, L"");
      EXPECT_EQ(l.line, -1);
      EXPECT_EQ(l.elapsed, 0u);
    }
    EXPECT_TRUE(Take(QuassetLineKind::EntryPoint).empty());
  }
}

// A text of length 0 still gives one line, the entry-point line. All chunks share one time and one
// elapsed value because the record is stamped once per call.
TEST_F(EntryPointTest, LogErrorWritesChunksThenTheEntryPointAndTakesTheChainId) {
  for (const auto& c : kChunkCases) {
    Forget();
    CVlxEntry entry(L"CTest::Err");
    const std::wstring text = Text(c.length);
    EXPECT_EQ(entry.LogError(E_OUTOFMEMORY, L"C:\\src\\Mux.cpp", 42, L"%s", text), 0);
    std::vector<QuassetLine> all = Taken();
    ASSERT_EQ(all.size(), c.chunks.size() + 1) << c.length;
    // The entry-point line comes last and carries the chain id.
    const QuassetLine& ep = all.back();
    EXPECT_EQ(ep.kind, QuassetLineKind::EntryPoint);
    EXPECT_EQ(ep.text, L"CTest::Err");
    EXPECT_LT(ep.code, 0);
    // After logging, the record's error is the chain id, not E_OUTOFMEMORY.
    EXPECT_EQ(entry.GetError(), ep.code);
    EXPECT_EQ(entry.GetChainId(), ep.code);
    EXPECT_FALSE(entry.NotLogged());
    all.pop_back();
    EXPECT_EQ(Sizes(all), c.chunks) << c.length;
    EXPECT_EQ(Join(all), text.substr(0, 511));
    for (const auto& l : all) {
      EXPECT_EQ(l.kind, QuassetLineKind::Write);
      EXPECT_EQ(l.code, E_OUTOFMEMORY);
      EXPECT_EQ(l.chainId, ep.code);
      EXPECT_EQ(l.level, kLevelError);
      EXPECT_EQ(l.category, 7);
      EXPECT_EQ(l.file, L"Mux.cpp");
      EXPECT_EQ(l.line, 42);
      EXPECT_EQ(std::memcmp(&l.time, &all[0].time, sizeof(SYSTEMTIME)), 0);
      EXPECT_EQ(l.elapsed, all[0].elapsed);
    }
  }
}

TEST_F(EntryPointTest, ChainIdOfAnErrorIsNegativeExactlyForFailureCodes) {
  // Covers the edges of both signs: the smallest LONG and -1 among the failures, and S_OK, S_FALSE
  // and the largest LONG among the successes.
  const LONG codes[] = {E_FAIL, E_POINTER, static_cast<LONG>(0x80000000u), -1, S_OK, S_FALSE, 0x7FFFFFFF};
  for (LONG code : codes) {
    CVlxEntry entry(L"CTest::Chain");
    entry.LogError(code, L"f.cpp", 1, L"x");
    if (code < 0) EXPECT_LT(entry.GetError(), 0) << code;
    else EXPECT_GE(entry.GetError(), 0) << code;
  }
}

struct PathCase {
  const wchar_t* path;
  const wchar_t* file;
};
// Both separator kinds and a mix of them. A trailing separator gives an empty name, a 35-character
// name is cut to 31, and a null path gives an empty name.
const PathCase kPathCases[] = {
    {L"Muxer.cpp", L"Muxer.cpp"},
    {L".\\VideoOutputPin", L"VideoOutputPin"},
    {L"C:\\src\\filters\\sources\\Velquin.cpp", L"Velquin.cpp"},
    {L"/home/build/src/mux/Muxer.cpp", L"Muxer.cpp"},
    {L"/mixed\\dirs/of\\both/Kinds.cpp", L"Kinds.cpp"},
    {L"dir\\", L""},
    {L"/src/abcdefghijklmnopqrstuvwxyz01234.cpp", L"abcdefghijklmnopqrstuvwxyz01234"},
    {L"abcdefghijklmnopqrstuvwxyz01234", L"abcdefghijklmnopqrstuvwxyz01234"},
    {L"", L""},
    {nullptr, L""},
};

// LogError and SetLocation must derive the same name. Only LogError writes, so one Write line per
// case arrives, in table order.
TEST_F(EntryPointTest, SourceFileIsTheNamePartCutTo31) {
  for (const auto& c : kPathCases) {
    const std::wstring shown = c.path ? c.path : L"(null)";
    CVlxEntry viaError(L"CTest::Path");
    viaError.LogError(E_FAIL, c.path, 5, L"x");
    EXPECT_STREQ(viaError.GetSourceFile(), c.file) << shown;
    EXPECT_EQ(viaError.GetLine(), 5);
    CVlxEntry viaLocation(L"CTest::Path");
    viaLocation.SetLocation(c.path, 6);
    EXPECT_STREQ(viaLocation.GetSourceFile(), c.file) << shown;
    EXPECT_EQ(viaLocation.GetLine(), 6);
  }
  std::vector<QuassetLine> lines = Take(QuassetLineKind::Write);
  ASSERT_EQ(lines.size(), std::size(kPathCases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].file, kPathCases[i].file) << i;
}

// The constructor formats its arguments, and the result is cut to 127 characters.
TEST_F(EntryPointTest, EntryNameIsCutTo127) {
  const std::wstring longName = L"CTest::" + Text(200);
  CVlxEntry entry(L"%s", longName);
  EXPECT_EQ(std::wstring(entry.GetEntryName()), longName.substr(0, 127));
  CVlxEntry formatted(L"C%s::%s", L"Proxy", L"Run");
  EXPECT_STREQ(formatted.GetEntryName(), L"CProxy::Run");
}

// S_OK and S_FALSE are stored without logging. E_FAIL writes only an entry-point line and throws a
// LONG equal to hr. Here the chain id is hr itself, not one from the library.
TEST_F(EntryPointTest, AssigningAnHResult) {
  struct Case {
    HRESULT hr;
    bool throws;
  };
  for (const Case c : {Case{S_OK, false}, Case{S_FALSE, false}, Case{E_FAIL, true}}) {
    Forget();
    CVlxEntry entry(L"CTest::Assign");
    bool threw = false;
    try {
      entry = c.hr;
    } catch (LONG thrown) {
      threw = true;
      EXPECT_EQ(thrown, c.hr);
    }
    EXPECT_EQ(threw, c.throws) << c.hr;
    EXPECT_EQ(entry.GetError(), c.hr);
    EXPECT_EQ(entry.GetChainId(), c.hr);
    EXPECT_EQ(entry.NotLogged(), !c.throws);
    EXPECT_TRUE(Take(QuassetLineKind::Write).empty());
    std::vector<QuassetLine> eps = Take(QuassetLineKind::EntryPoint);
    if (c.throws) {
      ASSERT_EQ(eps.size(), 1u);
      EXPECT_EQ(eps[0].code, E_FAIL);
      EXPECT_EQ(eps[0].text, L"CTest::Assign");
    } else {
      EXPECT_TRUE(eps.empty());
    }
  }
}

// A method written in the convention, failing in the way the test asks.
enum class Fail { None, Assign, ThrowError, ThrowErrorNoCode, ComError, ComErrorAt, ThrowCode, ThrowZero, Other };

// handlerLine is set on the same line as VLX_END_METHOD, and failLine on the same line as
// ThrowError, so the tests can match the lines the record reports.
HRESULT Method(Fail how, int* handlerLine, int* failLine = nullptr) {
  VLX_BEGIN_METHOD(entry, L"CTest::Method");
    switch (how) {
      case Fail::None: entry = S_FALSE; break;
      case Fail::Assign: entry = E_INVALIDARG; break;
      case Fail::ThrowError:
        *failLine = __LINE__; ThrowError(entry, E_OUTOFMEMORY, VLX_HERE, L"C%d S%d: no buffer for '%s'", 1, 0, L"Out");
      case Fail::ThrowErrorNoCode:
        // HRESULT_FROM_WIN32(0) is 0, a success code; ThrowErrorText turns it into E_FAIL.
        ThrowError(entry, HRESULT_FROM_WIN32(0), VLX_HERE, L"Unable to spawn thread");
      case Fail::ComError: _com_raise_error(E_NOINTERFACE);
      case Fail::ComErrorAt:
        entry.SetLocation(L"C:\\src\\tarvex\\TarvexImp.cpp", 377);
        // The expected text is exactly this string, '%' signs included, so the message is logged
        // as it is and not read as a format.
        VlxRaiseComError(E_INVALIDARG, L"XPath 100% wrong: %s %d %n");
      case Fail::ThrowCode: throw static_cast<LONG>(E_ABORT);
      // An int of zero is caught as a code and becomes E_FAIL.
      case Fail::ThrowZero: throw 0;
      // Falls through to the catch-all and is logged as "Unknown error" with E_FAIL.
      case Fail::Other: throw std::runtime_error("boom");
    }
  VLX_END_METHOD(entry) *handlerLine = __LINE__;
  return entry.GetError();
}

// ThrowError writes one error line at failLine, with the file name cut from VLX_HERE, and one
// entry-point line. The handler adds nothing, and the method returns the chain id.
TEST_F(EntryPointTest, ThrowErrorLogsExactlyOnceAndTheMethodReturnsTheChainId) {
  int handlerLine = 0, failLine = 0;
  HRESULT hr = Method(Fail::ThrowError, &handlerLine, &failLine);
  std::vector<QuassetLine> writes = Take(QuassetLineKind::Write);
  std::vector<QuassetLine> eps = Take(QuassetLineKind::EntryPoint);
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_EQ(writes[0].text, L"C1 S0: no buffer for 'Out'");
  EXPECT_EQ(writes[0].code, E_OUTOFMEMORY);
  EXPECT_EQ(writes[0].file, L"entrypoint_test.cpp");
  EXPECT_EQ(writes[0].line, failLine);
  EXPECT_LT(hr, 0);
  EXPECT_EQ(hr, writes[0].chainId);
  EXPECT_EQ(hr, eps[0].code);
  EXPECT_EQ(eps[0].text, L"CTest::Method");
}

TEST_F(EntryPointTest, ThrowErrorWithoutAFailureCodeStillFails) {
  int handlerLine = 0;
  HRESULT hr = Method(Fail::ThrowErrorNoCode, &handlerLine);
  std::vector<QuassetLine> writes = Take(QuassetLineKind::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].code, E_FAIL);
  EXPECT_EQ(writes[0].text, L"Unable to spawn thread");
  EXPECT_LT(hr, 0);
  EXPECT_EQ(hr, writes[0].chainId);
}

// In the handled cases the method returns the chain id. Only an assigned HRESULT is returned as
// the code itself.
TEST_F(EntryPointTest, HandlersOfTheMethodConvention) {
  struct Case {
    Fail how;
    HRESULT logged;  // 0: no error line
    const wchar_t* text;
    bool atHandler;  // location: the method's file and handler line (else the recorded place)
    bool returnsCode;  // the method returns the code itself (no chain id)
  };
  const Case cases[] = {
      {Fail::None, 0, nullptr, false, true},
      {Fail::Assign, 0, nullptr, false, true},
      {Fail::ComError, E_NOINTERFACE, L"No such interface supported", true, false},
      {Fail::ComErrorAt, E_INVALIDARG, L"XPath 100% wrong: %s %d %n", false, false},
      {Fail::ThrowCode, E_ABORT, L"Unknown error", true, false},
      {Fail::ThrowZero, E_FAIL, L"Unknown error", true, false},
      {Fail::Other, E_FAIL, L"Unknown error", true, false},
  };
  for (const auto& c : cases) {
    Forget();
    int handlerLine = 0;
    const HRESULT hr = Method(c.how, &handlerLine);
    const int how = static_cast<int>(c.how);
    std::vector<QuassetLine> writes = Take(QuassetLineKind::Write);
    std::vector<QuassetLine> eps = Take(QuassetLineKind::EntryPoint);
    // A success assignment returns S_FALSE and logs nothing.
    if (c.how == Fail::None) {
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_TRUE(writes.empty() && eps.empty());
      continue;
    }
    if (c.how == Fail::Assign) {
      // Logged once as an entry point with the code; the integer handler adds nothing.
      EXPECT_EQ(hr, E_INVALIDARG);
      EXPECT_TRUE(writes.empty());
      ASSERT_EQ(eps.size(), 1u);
      EXPECT_EQ(eps[0].code, E_INVALIDARG);
      continue;
    }
    ASSERT_EQ(writes.size(), 1u) << how;
    ASSERT_EQ(eps.size(), 1u) << how;
    EXPECT_EQ(writes[0].code, c.logged) << how;
    EXPECT_EQ(writes[0].text, c.text) << how;
    EXPECT_LT(hr, 0) << how;
    EXPECT_EQ(hr, writes[0].chainId) << how;
    // With no place recorded, the handler uses the method's file and its own line.
    if (c.atHandler) {
      EXPECT_EQ(writes[0].file, L"entrypoint_test.cpp") << how;
      EXPECT_EQ(writes[0].line, handlerLine) << how;
    } else {
      EXPECT_EQ(writes[0].file, L"TarvexImp.cpp") << how;
      EXPECT_EQ(writes[0].line, 377) << how;
    }
  }
}

// Text(300) gives chunks of 127, 127 and 46. A failure after `after` successful writes leaves
// exactly `after` lines and returns 0.
TEST_F(EntryPointTest, LogMsgStopsAtTheFirstFailedWrite) {
  struct Case {
    int after;
    size_t written;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
    Forget();
    CVlxEntry entry(L"CTest::Stop");
    QuassetFailWrites(c.after, 1);
    // Three chunks; the write after `after` fails and nothing after it is tried.
    EXPECT_EQ(entry.LogMsg(L"%s", Text(300)), 0) << c.after;
    EXPECT_EQ(Take(QuassetLineKind::Write).size(), c.written) << c.after;
  }
  Forget();
  CVlxEntry entry(L"CTest::Stop");
  QuassetFailWrites(1, 1);
  EXPECT_EQ(entry.Trace(L"%s", Text(300)), 0);
  QuassetFailWrites(0, 1);
  EXPECT_EQ(entry.LogTiming(5, L"%s", Text(10)), 0);
  // Of everything after Forget, only the first trace chunk gets written: the timing write fails at
  // once, and the empty message writes nothing.
  EXPECT_EQ(entry.LogMsg(L""), 1);  // nothing to write is a success
  std::vector<QuassetLine> writes = Take(QuassetLineKind::Write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].level, vlx::ep::kLevelTrace);
}

// Messages carry whatever place the record holds. After LogError with x/Other.cpp at 99, the later
// message carries that place with code 0 and chain id 0; w[2] is the error line.
TEST_F(EntryPointTest, MessagesCarryTheRecordsCurrentPlace) {
  CVlxEntry entry(L"CTest::Place");
  entry.SetLocation(L"a\\b\\Pin.cpp", 12);
  entry.LogMsg(L"one %d", 1);
  entry.Trace(L"two");
  entry.LogError(E_FAIL, L"x/Other.cpp", 99, L"three");
  entry.LogMsg(L"four");
  std::vector<QuassetLine> w = Take(QuassetLineKind::Write);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].text, L"one 1");
  EXPECT_EQ(w[0].file, L"Pin.cpp");
  EXPECT_EQ(w[0].line, 12);
  EXPECT_EQ(w[1].level, vlx::ep::kLevelTrace);
  EXPECT_EQ(w[1].file, L"Pin.cpp");
  EXPECT_EQ(w[3].file, L"Other.cpp");
  EXPECT_EQ(w[3].line, 99);
  EXPECT_EQ(w[3].code, 0);
  EXPECT_EQ(w[3].chainId, 0);
}

// LogTiming resets the chain id that LogError left. The owner-info strings come back joined by " |
// " in the captured line.
TEST_F(EntryPointTest, LogTimingAndOwnerInfo) {
  CVlxEntry entry(L"CTest::Timing");
  entry.LogError(E_FAIL, L"f.cpp", 3, L"x");
  ASSERT_NE(entry.GetChainId(), 0);
  Forget();
  EXPECT_EQ(entry.LogTiming(1234, L"frame %d took", 7), 1);
  EXPECT_EQ(entry.GetChainId(), 0);
  EXPECT_EQ(entry.LogOwnerInfo(1, L"a", L"b", L"c", L"d", 2), 1);
  std::vector<QuassetLine> w = Take(QuassetLineKind::Write);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].level, vlx::ep::kLevelTiming);
  EXPECT_EQ(w[0].elapsed, 1234u);
  EXPECT_EQ(w[0].file, L"");
  EXPECT_EQ(w[0].line, 0);
  EXPECT_EQ(w[0].text, L"frame 7 took");
  std::vector<QuassetLine> o = Take(QuassetLineKind::OwnerInfo);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].text, L"a | b | c | d");
}

// The copy keeps the chain id and category 7. Assigning through a CEntryPoint reference also
// carries category 7 into a record that started with kDefaultCategory.
TEST_F(EntryPointTest, CopiesCarryEveryField) {
  CVlxEntry entry(L"CTest::Copy");
  entry.LogError(E_FAIL, L"dir/Copy.cpp", 8, L"x");
  CVlxEntry copy(entry);
  EXPECT_STREQ(copy.GetEntryName(), L"CTest::Copy");
  EXPECT_STREQ(copy.GetSourceFile(), L"Copy.cpp");
  EXPECT_EQ(copy.GetLine(), 8);
  EXPECT_EQ(copy.GetError(), entry.GetError());
  EXPECT_EQ(copy.GetChainId(), entry.GetChainId());
  EXPECT_EQ(copy.GetCategory(), 7);
  EXPECT_FALSE(copy.NotLogged());
  CEntryPoint plain(L"CTest::Plain");
  EXPECT_EQ(plain.GetCategory(), vlx::ep::kDefaultCategory);
  plain = static_cast<const CEntryPoint&>(entry);
  EXPECT_EQ(plain.GetCategory(), 7);
  EXPECT_STREQ(plain.GetEntryName(), L"CTest::Copy");
}

// The message of 200 'm's plus its prefix needs 2 chunks. The error of 130 'e's plus its prefix
// also needs 2.
HRESULT BusyMethod(int thread, int i) {
  VLX_BEGIN_METHOD(entry, L"CTest::Busy");
    entry.LogMsg(L"T%d I%d %s", thread, i, std::wstring(200, L'm'));
    ThrowError(entry, E_FAIL, VLX_HERE, L"T%d I%d failed %s", thread, i, std::wstring(130, L'e'));
  VLX_END_METHOD(entry)
  return entry.GetError();
}

// Ends the capture so that 8 threads of 100 calls each write through the library to busy.log. 800
// distinct chain ids with a negative maximum show that every call failed with its own id.
TEST_F(EntryPointTest, ManyThreadsLoggingAtOnceKeepEveryLineWhole) {
  QuassetCaptureEnd();
  QuassetOpenW(L"local", L"busy");
  constexpr int kThreads = 8, kCalls = 100;
  std::vector<std::thread> threads;
  std::vector<std::set<HRESULT>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      for (int i = 0; i < kCalls; ++i) ids[t].insert(BusyMethod(t, i));
    });
  }
  for (auto& th : threads) th.join();
  QuassetClose();

  std::set<HRESULT> all;
  for (const auto& s : ids) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
  EXPECT_LT(*all.rbegin(), 0);

  // Per call: 2 message chunks, 2 error chunks, 1 entry point.
  const std::regex line(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} pid=\d+ tid=\d+ kind=(\w+) code=0x[0-9A-F]{8} category=\d+ )"
      R"(level=(\d+) file=(\S*) line=-?\d+ elapsed=\d+ chain=0x[0-9A-F]{8} text=(.*)$)");
  std::ifstream in(vlx::machine::LogFolder() + "/busy.log");
  size_t messages = 0, errors = 0, entries = 0;
  const std::regex messageText(R"(T\d I\d+ m+|m+)"), errorText(R"(T\d I\d+ failed e+|e+)");
  for (std::string l; std::getline(in, l);) {
    // Open and close records follow a different format and are skipped.
    if (l.find("kind=open") != std::string::npos || l.find("kind=close") != std::string::npos) continue;
    std::smatch m;
    // A whole-line match for every record shows that no two lines were interleaved.
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    const std::string text = m[4];
    if (m[1] == "entry") {
      EXPECT_EQ(text, "CTest::Busy");
      ++entries;
    } else if (m[2] == "2") {
      EXPECT_TRUE(std::regex_match(text, messageText)) << l;
      ++messages;
    } else {
      EXPECT_EQ(m[3], "entrypoint_test.cpp");
      EXPECT_TRUE(std::regex_match(text, errorText)) << l;
      ++errors;
    }
  }
  // Each call gives 2 message chunks, 2 error chunks and 1 entry-point line.
  EXPECT_EQ(messages, 2u * kThreads * kCalls);
  EXPECT_EQ(errors, 2u * kThreads * kCalls);
  EXPECT_EQ(entries, 1u * kThreads * kCalls);
}

}  // namespace
