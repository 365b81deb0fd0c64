// Registered window messages and the desktop bus, within one process and
// between processes of one machine folder: the id table, broadcasts, peers
// of another user, and introspection with vlx-ui.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "vlxtest/image.h"
#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "vlxtest/program.h"
#include "vlxtest/ui.h"
#include "win/machine.h"
#include "win/user.h"

namespace {

using vlxtest::RecordingWindow;

std::string TablePath() { return vlx::machine::RuntimeFolder() + "/wndmsg"; }
std::string SocketOf(pid_t pid) { return vlx::machine::RuntimeSubfolder("desktop") + "/" + std::to_string(pid); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteTable(const std::string& text) {
  std::ofstream f(TablePath(), std::ios::binary);
  f << text;
}

// Waits (real time) until the process has its bus socket.
bool WaitForSocket(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st{};
    if (::lstat(SocketOf(pid).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Sends raw packets on one connection to the socket at path.
// True when every packet was sent (with allSent false: when the
// connection was made; a receiver that refuses the peer may drop it before
// the packets go).
bool SendPackets(const std::string& path, const std::vector<std::string>& packets, bool allSent = true) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  bool ok = connected;
  for (const std::string& p : packets) ok = ok && ::send(fd, p.data(), p.size(), MSG_NOSIGNAL) == ssize_t(p.size());
  ::close(fd);
  return allSent ? ok : connected;
}

std::string Broadcast(uint64_t id, uint64_t wp, uint64_t lp, uint32_t reserved = 0) {
  std::string s;
  auto put = [&s](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0x4D584C56, 4);
  put(reserved, 4);
  put(id, 8);
  put(wp, 8);
  put(lp, 8);
  return s;
}

// Group mode for one test: the machine group is "nogroup", whose member
// "nobody" stands for another user of the machine.
class GroupMode {
 public:
  GroupMode() {
    ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
    vlx::machine::RuntimeSubfolder("desktop");  // the folders handed to the group
  }
  ~GroupMode() { ::unsetenv(vlx::machine::kGroupEnvVar); }
  GroupMode(const GroupMode&) = delete;
  GroupMode& operator=(const GroupMode&) = delete;
};

int AsMember(const std::function<int()>& fn) {
  return vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, fn);
}

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether the peer closed fd within ms.
bool ClosedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, ms) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

std::string EventLog() { return ReadFile(vlx::machine::LogFolder() + "/eventlog.log"); }

// ---- The id table -----------------------------------------------------------------------------

TEST(RegisteredMessages, ANameHasOneIdWhateverItsCaseAndForm) {
  const UINT a = RegisterWindowMessageW(L"Vlx.Test.Alpha");
  const UINT b = RegisterWindowMessageW(L"Vlx.Test.Beta");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessageW(L"VLX.TEST.ALPHA"), a);
  EXPECT_EQ(RegisterWindowMessageA("vlx.test.alpha"), a);
  // Letters outside ASCII fold too, the same way in every process.
  EXPECT_EQ(RegisterWindowMessageW(L"\u00c4rger"), RegisterWindowMessageW(L"\u00e4RGER"));
  // The table is text another program can read.
  const std::string table = ReadFile(TablePath());
  char line[32];
  std::snprintf(line, sizeof line, "%04X Vlx.Test.Alpha\n", a);
  EXPECT_NE(table.find(line), std::string::npos) << table;
}

TEST(RegisteredMessages, BadNamesAreRefused) {
  const struct {
    const wchar_t* name;
    const char* why;
  } cases[] = {
      {L"", "empty"},
      {L"two\nlines", "control character"},
      {L"tab\tname", "control character"},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(c.name), 0u) << c.why;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.why;
  }
  EXPECT_EQ(RegisterWindowMessageW(std::wstring(256, L'x').c_str()), 0u);
  EXPECT_NE(RegisterWindowMessageW(std::wstring(255, L'x').c_str()), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
  EXPECT_EQ(ReadFile(TablePath()).find('\t'), std::string::npos);
}

TEST(RegisteredMessages, LinesThatDoNotParseAreIgnoredAndTheFileOnlyGrows) {
  const std::string before =
      "C000 Vlx.First\n"
      "C001\n"             // no name
      "c002 lower hex\n"   // not upper-case hex
      "BFFF Below\n"       // below the range
      "C001Vlx.NoSpace\n"  // no space
      "C000 Vlx.SameId\n"  // id taken already
      "\xff\xfe bad\n"     // not an id
      "C003 Vlx.\xc3(\n"   // not UTF-8
      "C004 vlx.first\n"   // the name again: the first line wins
      "C005 Vlx.Fifth\n"
      "C00";               // cut short by a crash
  WriteTable(before);
  EXPECT_EQ(RegisterWindowMessageW(L"VLX.FIRST"), 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"vlx.fifth"), 0xC005u);
  EXPECT_EQ(RegisterWindowMessageW(L"Vlx.SameId"), 0xC001u);  // the lowest free id
  const std::string after = ReadFile(TablePath());
  ASSERT_EQ(after.substr(0, before.size()), before);
  // The cut line was ended before ours, so ours stands alone.
  EXPECT_EQ(after.substr(before.size()), "\nC001 Vlx.SameId\n");
}

TEST(RegisteredMessages, AFullRangeGivesNotEnoughMemory) {
  std::string full;
  for (UINT id = 0xC000; id <= 0xFFFF; ++id) {
    char line[32];
    std::snprintf(line, sizeof line, "%04X n%u\n", id, id);
    full += line;
  }
  WriteTable(full);
  EXPECT_EQ(RegisterWindowMessageW(L"n65535"), 0xFFFFu);
  SetLastError(0);
  EXPECT_EQ(RegisterWindowMessageW(L"one.too.many"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(ReadFile(TablePath()), full);
}

TEST(RegisteredMessages, AnotherProgramAppendsUnderTheTablesLock) {
  ASSERT_NE(RegisterWindowMessageW(L"Vlx.Before"), 0u);  // the table exists
  const int fd = ::open(TablePath().c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(fd, 0);
  const int lock = ::open((TablePath() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::atomic<UINT> got{0};
  std::thread registering([&] { got = RegisterWindowMessageW(L"vlx.foreign"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.load(), 0u);  // it waits for the lock
  // While the lock is held, the other program takes the next id for the name.
  const std::string line = "C001 Vlx.Foreign\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
  ::flock(lock, LOCK_UN);
  registering.join();
  EXPECT_EQ(got.load(), 0xC001u);
  ::close(lock);
  ::close(fd);
  EXPECT_EQ(ReadFile(TablePath()), "C000 Vlx.Before\nC001 Vlx.Foreign\n");
}

// Registers each name given as "name=expected id" (0: any) and prints what it got.
// With "go" first, says it is ready (the file <machine>/ready) and starts
// once the file <machine>/go exists.
VLX_TEST_CHILD(register_names) {
  int wrong = 0;
  for (const std::string& a : args) {
    if (a == "go") {
      std::ofstream(vlxtest::MachineDir() + "/ready") << "ready";
      struct stat st{};
      while (::stat((vlxtest::MachineDir() + "/go").c_str(), &st) != 0) std::this_thread::yield();
      continue;
    }
    const size_t eq = a.find('=');
    const UINT want = static_cast<UINT>(std::stoul(a.substr(eq + 1)));
    const UINT got = RegisterWindowMessageA(a.substr(0, eq).c_str());
    if (!got || (want && got != want)) ++wrong;
  }
  return wrong;
}

TEST(RegisteredMessages, TwoProcessesGetTheSameIdsEvenWhenTheyRegisterAtOnce) {
  // Both register the same 200 names at the same time, in opposite orders.
  std::vector<std::string> names, childArgs{"go"};
  for (int i = 0; i < 200; ++i) names.push_back("Vlx.Race." + std::to_string(i));
  for (auto it = names.rbegin(); it != names.rend(); ++it) childArgs.push_back(*it + "=0");
  const int child = vlxtest::SpawnChild("register_names", childArgs);
  struct stat st{};
  while (::stat((vlxtest::MachineDir() + "/ready").c_str(), &st) != 0) std::this_thread::yield();
  std::ofstream(vlxtest::MachineDir() + "/go") << "go";
  std::map<std::string, UINT> mine;
  for (const std::string& n : names) mine[n] = RegisterWindowMessageA(n.c_str());
  ASSERT_EQ(vlxtest::WaitChild(child), 0);
  std::set<UINT> distinct;
  std::vector<std::string> expect;
  for (auto& [n, id] : mine) {
    distinct.insert(id);
    // A fresh process, in another case: the same ids.
    std::string upper = n;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expect.push_back(upper + "=" + std::to_string(id));
  }
  EXPECT_EQ(distinct.size(), names.size());
  EXPECT_EQ(vlxtest::WaitChild(vlxtest::SpawnChild("register_names", expect)), 0);
}

// The table is believed only as a file of the machine folder's owner and
// of a size a table can have: a file another user put in its place is
// replaced (the owner's programs never take ids from it); one too large is
// refused before it is read whole.
TEST(RegisteredMessages, OnlyTheOwnersTableOfATablesSizeIsBelieved) {
  GroupMode group;
  auto replaceTable = [](const std::string& text) {
    const std::string temp = TablePath() + ".tmp";
    std::ofstream(temp, std::ios::binary) << text;
    ASSERT_EQ(::rename(temp.c_str(), TablePath().c_str()), 0);
  };
  // A member's table (of the machine group, which may write it) naming an id.
  replaceTable("C005 Vlx.Planted\n");
  ASSERT_EQ(::chown(TablePath().c_str(), vlxtest::kNobodyUid, vlxtest::kNogroupGid), 0);
  ASSERT_EQ(::chmod(TablePath().c_str(), 0660), 0);
  EXPECT_EQ(RegisterWindowMessageW(L"Vlx.Planted"), 0xC000u);
  struct stat st{};
  ASSERT_EQ(::lstat(TablePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // members read it, only the owner writes
  EXPECT_EQ(ReadFile(TablePath()), "C000 Vlx.Planted\n");
  EXPECT_NE(EventLog().find("was not a file of the machine folder's owner; replaced"), std::string::npos);

  const struct {
    std::string table;
    const char* logged;
  } tooLarge[] = {
      {std::string(2 * 16384 + 1, '\n'), "lines; refused"},
      {"C000 Vlx.Long" + std::string((4u << 20) - 13, 'x') + "\n", "bytes, more than a table of ids can"},
  };
  for (const auto& c : tooLarge) {
    replaceTable(c.table);
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(L"Vlx.After"), 0u) << c.logged;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.logged;
    EXPECT_NE(EventLog().find(c.logged), std::string::npos) << c.logged;
    EXPECT_EQ(ReadFile(TablePath()).size(), c.table.size());  // nothing added
  }
}

// A table shorter than what this process read of it is another table, even
// with the same inode number (a file system reuses a freed one, as when the
// owner replaces a member's table): a new name takes an id free in it and
// goes in whole.
TEST(RegisteredMessages, ATableShorterThanWhatWasReadIsReadAnew) {
  ASSERT_EQ(RegisterWindowMessageW(L"Vlx.First"), 0xC000u);
  ASSERT_EQ(RegisterWindowMessageW(L"Vlx.Second"), 0xC001u);
  struct stat before{};
  ASSERT_EQ(::stat(TablePath().c_str(), &before), 0);
  std::ofstream(TablePath(), std::ios::binary | std::ios::trunc) << "C000 Vlx.Other\n";
  struct stat after{};
  ASSERT_EQ(::stat(TablePath().c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(RegisterWindowMessageW(L"Vlx.Third"), 0xC001u) << "error " << GetLastError();
  EXPECT_EQ(ReadFile(TablePath()), "C000 Vlx.Other\nC001 Vlx.Third\n");
}

// A member takes the ids of the owner's names from the owner's table but
// adds none, so no member fills the range or decides an id.
TEST(RegisteredMessages, AMemberReadsTheOwnersIdsAndAddsNone) {
  GroupMode group;
  const UINT owners = RegisterWindowMessageW(L"Vlx.Owners");
  ASSERT_NE(owners, 0u);
  const std::string before = ReadFile(TablePath());
  EXPECT_EQ(AsMember([&] {
              if (RegisterWindowMessageW(L"VLX.OWNERS") != owners) return 1;
              SetLastError(0);
              if (RegisterWindowMessageW(L"Vlx.Members") != 0) return 2;
              return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 3;
            }),
            0);
  EXPECT_EQ(ReadFile(TablePath()), before);
}

// Nothing of a member's stops the owner's registrations: a lock a member
// takes on the table (it may read it) holds nobody up, for the owner's
// writers take turns on a lock file of the owner's alone; a table a member
// made first (that the owner may not write) is replaced.
TEST(RegisteredMessages, AMembersLockOrTableDoesNotStopTheOwner) {
  GroupMode group;
  struct Case {
    const char* what;
    const wchar_t* name;  // registered by the owner afterwards
    bool noTable;         // the owner's table is gone first
    std::function<bool()> plant;  // as the member; what it opens stays open
  };
  const Case cases[] = {
      {"a member's lock on the owner's table", L"Vlx.AfterALock", false,
       [] {
         const int fd = ::open(TablePath().c_str(), O_RDONLY);
         return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
       }},
      {"a table the member made", L"Vlx.AfterATable", true,
       [] {
         const int fd = ::open(TablePath().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
         return fd >= 0 && ::write(fd, "C000 Vlx.Planted\n", 17) == 17;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_NE(RegisterWindowMessageW(L"Vlx.Before"), 0u);  // the owner's table exists
    if (c.noTable) {
      ASSERT_EQ(::unlink(TablePath().c_str()), 0);
    }
    // The member's process keeps what it opened until the case is over.
    const pid_t keeper =
        vlxtest::KeepAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, c.plant);
    ASSERT_GT(keeper, 0) << c.what;
    SetLastError(0);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_NE(RegisterWindowMessageW(c.name), 0u) << c.what << ": error " << GetLastError();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4)) << c.what;
    struct stat st{};
    ASSERT_EQ(::lstat(TablePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
    ::kill(keeper, SIGKILL);
  }
}

// A table of the owner's that its group could write (as an earlier build
// left it) may be open for writing in a member's process, whatever its mode
// becomes: the owner replaces it by a copy that only it writes, so what the
// member writes afterwards reaches no table; the names and ids stay.
TEST(RegisteredMessages, ATableTheGroupCouldWriteIsReplacedNotClosedInPlace) {
  GroupMode group;
  ASSERT_EQ(RegisterWindowMessageW(L"Vlx.Kept"), 0xC000u);
  ASSERT_EQ(::chmod(TablePath().c_str(), 0660), 0);
  int opened[2], go[2];
  ASSERT_EQ(::pipe(opened), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::atomic<int> member{-1};
  std::thread memberThread([&] {
    member = AsMember([&] {
      const int fd = ::open(TablePath().c_str(), O_WRONLY | O_APPEND);
      const char ok = fd >= 0 ? 'y' : 'n';
      (void)!::write(opened[1], &ok, 1);
      char c;
      (void)!::read(go[0], &c, 1);
      const std::string forged = "C001 Vlx.Forged\n";
      return ::write(fd, forged.data(), forged.size()) == static_cast<ssize_t>(forged.size()) ? 0 : 1;
    });
  });
  char ok = 0;
  EXPECT_EQ(::read(opened[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y') << "the member could not open the table for writing";
  EXPECT_EQ(RegisterWindowMessageW(L"Vlx.After"), 0xC001u) << "error " << GetLastError();
  (void)!::write(go[1], "x", 1);
  memberThread.join();
  for (int fd : {opened[0], opened[1], go[0], go[1]}) ::close(fd);
  EXPECT_EQ(member.load(), 0) << "the member's write failed";
  EXPECT_EQ(ReadFile(TablePath()), "C000 Vlx.Kept\nC001 Vlx.After\n");
  struct stat st{};
  ASSERT_EQ(::lstat(TablePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(EventLog().find("could be written by its group or others (mode 0660); replaced"), std::string::npos);
  // Nothing is left behind in the folder but the table and its lock.
  for (const auto& entry : std::filesystem::directory_iterator(vlx::machine::RuntimeFolder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("wndmsg.new", 0), std::string::npos) << name;
  }
}

// ---- The bus within this process ------------------------------------------------------------

class DesktopBusTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
};

TEST_F(DesktopBusTest, APacketOnTheSocketReachesEveryTopLevelAndMalformedOnesAreDropped) {
  const UINT id = RegisterWindowMessageW(L"Vlx.Test.Local");
  RecordingWindow shown(WS_POPUP | WS_VISIBLE, RECT{0, 0, 20, 20});
  RecordingWindow hidden(WS_POPUP, RECT{0, 0, 20, 20});
  RecordingWindow child(WS_CHILD | WS_VISIBLE, RECT{0, 0, 5, 5}, shown.hwnd(), 1);
  vlxtest::Pump();
  const std::string self = SocketOf(::getpid());
  struct stat st{};
  ASSERT_EQ(::lstat(self.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::lstat(vlx::machine::RuntimeSubfolder("desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const struct {
    std::string packet;
    const char* what;
  } dropped[] = {
      {Broadcast(WM_USER + 1, 1, 2), "an id below the registered range"},
      {Broadcast(0x10000, 1, 2), "an id above it"},
      {Broadcast(id, 1, 2, 7), "the reserved word set"},
      {Broadcast(id, 1, 2).substr(0, 31), "one byte short"},
      {Broadcast(id, 1, 2) + "x", "one byte long"},
      {"TREE", "a request in the wrong case"},
  };
  for (const auto& d : dropped) {
    shown.Clear();
    hidden.Clear();
    ASSERT_TRUE(SendPackets(self, {d.packet, Broadcast(id, 5, 6)})) << d.what;
    vlxtest::Pump();
    vlxtest::Pump();
    // The connection is closed at the malformed packet: what follows is not taken.
    EXPECT_TRUE(shown.messages.empty()) << d.what;
    EXPECT_TRUE(hidden.messages.empty()) << d.what;
  }
  shown.Clear();
  hidden.Clear();
  ASSERT_TRUE(SendPackets(self, {Broadcast(id, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull), Broadcast(id, 2, 3)}));
  vlxtest::Pump();
  vlxtest::Pump();
  for (RecordingWindow* w : {&shown, &hidden}) {
    const auto got = w->Only({id});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(w->messages[0].wParam, ~WPARAM{0});
    EXPECT_EQ(static_cast<uint64_t>(w->messages[0].lParam), 0x8000000000000001ull);
    EXPECT_EQ(w->messages[1].wParam, 2u);
    EXPECT_TRUE(w->messages[0].posted);
  }
  EXPECT_TRUE(child.Only({id}).empty());  // top-levels only
}

TEST_F(DesktopBusTest, BroadcastPostsHereAndRemovesOurStaleSockets) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 20, 20});
  // A socket left by a process that is gone: nobody listens on it.
  const std::string stale = vlx::machine::RuntimeSubfolder("desktop") + "/999999999";
  {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const UINT id = RegisterWindowMessageW(L"Vlx.Test.Here");
  vlxtest::Pump();
  w.Clear();
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, id, 7, 8));
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, WM_USER + 9, 9, 0));  // not registered: this process only
  vlxtest::Pump();
  EXPECT_EQ(w.Only({id, WM_USER + 9}), (std::vector<UINT>{id, WM_USER + 9}));
  struct stat st{};
  EXPECT_NE(::lstat(stale.c_str(), &st), 0);
}

// One user's broadcasts wait in the queue up to a bound; beyond it they are
// dropped and logged, while nothing of the queue is taken meanwhile.
TEST_F(DesktopBusTest, OnePeersBroadcastsQueueOnlyUpToTheBound) {
  const UINT id = RegisterWindowMessageW(L"Vlx.Test.Flood");
  RecordingWindow w(WS_POPUP, RECT{0, 0, 20, 20});
  vlxtest::Pump();
  w.Clear();
  const std::string self = SocketOf(::getpid());
  constexpr int kSent = 3000;
  MSG m;
  for (int sent = 0; sent < kSent; sent += 100) {
    std::vector<std::string> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(Broadcast(id, static_cast<uint64_t>(sent + i), 0));
    ASSERT_TRUE(SendPackets(self, batch));
    // Looks that take nothing: the packets are read and queued.
    for (int i = 0; i < 4; ++i) PeekMessageW(&m, nullptr, WM_APP + 7, WM_APP + 7, PM_NOREMOVE);
  }
  vlxtest::Pump();
  const auto got = w.Only({id});
  ASSERT_EQ(got.size(), 1024u);
  // The first ones, in order.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(w.messages[i].wParam, i);
  EXPECT_NE(EventLog().find("desktop bus: dropped broadcasts of uid " + std::to_string(::geteuid()) + " beyond 1024"),
            std::string::npos);
  // Taken, they make room again.
  w.Clear();
  ASSERT_TRUE(SendPackets(self, {Broadcast(id, 1, 2)}));
  vlxtest::Pump();  // accepts the connection
  vlxtest::Pump();  // reads it
  EXPECT_EQ(w.Only({id}).size(), 1u);
}

// A process that serves another's run/desktop/<pid> (renamed over it) is not
// believed: the reader checks the server is the process it asked for.
TEST(DesktopBus, AReaderBelievesOnlyTheProcessItAskedFor) {
  const pid_t asked = 4000001;  // not this process
  const std::string path = SocketOf(asked);
  const std::string temp = path + ".forged";
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, temp.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
  // It answers every request with a forged tree.
  std::thread forger([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char request[8];
    ::recv(fd, request, sizeof request, 0);
    const std::string body = "hwnd=0x1 forged\n";
    std::string chunk = "VLXA";
    for (uint32_t v : {1u, static_cast<uint32_t>(body.size())})
      for (int i = 0; i < 4; ++i) chunk += static_cast<char>((v >> (8 * i)) & 0xFF);
    chunk += body;
    ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    ::close(fd);
  });
  std::string answer, error;
  EXPECT_FALSE(vlx::ui::AskUiProcess(static_cast<DWORD>(asked), "tree", &answer, &error, 2000));
  EXPECT_EQ(answer, "");
  EXPECT_NE(error.find("is served by process " + std::to_string(::getpid())), std::string::npos) << error;
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  // The forger may still wait in accept when the reader refused before connecting.
  const int wake = Connect(path);
  if (wake >= 0) ::close(wake);
  forger.join();
}

// ---- Two processes -------------------------------------------------------------------------

// A UI process with a hidden top-level only, on the real clock: ends 0 once
// its window gets the registered message with wParam 103 and lParam 0, 2 if
// an unregistered broadcast arrived first, 1 after 20 s.
VLX_TEST_CHILD(hidden_listener) {
  const UINT ping = RegisterWindowMessageA(args.at(0).c_str());
  static UINT s_ping;
  static int s_result = 1;
  s_ping = ping;
  WNDCLASSW wc{};
  wc.lpszClassName = L"VlxHiddenListener";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == s_ping && wp == 103 && lp == 0) {
      s_result = 0;
      PostQuitMessage(0);
    } else if (m == WM_USER + 3) {
      s_result = 2;
      PostQuitMessage(0);
    } else if (m == WM_TIMER) {
      PostQuitMessage(0);
    }
    return DefWindowProcW(h, m, wp, lp);
  };
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"hidden", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (!w) return 3;
  SetTimer(w, 1, 20000, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return s_result;
}

TEST(DesktopBus, ABroadcastReachesAHiddenWindowOfAnotherProcess) {
  const char* name = "Vlx.Test.Ping";
  const int child = vlxtest::SpawnChild("hidden_listener", {name});
  ASSERT_TRUE(WaitForSocket(child));
  const UINT id = RegisterWindowMessageA(name);
  // Unregistered ids stay in this process (this one has no window: nothing happens).
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, WM_USER + 3, 103, 0));
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, id, 103, 0));
  EXPECT_EQ(vlxtest::WaitChild(child), 0);
  // Nothing the receiver would have to refuse was sent.
  EXPECT_EQ(ReadFile(vlx::machine::LogFolder() + "/eventlog.log").find("desktop bus:"), std::string::npos);
}

TEST(DesktopBus, AMessageFromAnotherUserIsDropped) {
  const char* name = "Vlx.Test.Stranger";
  const int child = vlxtest::SpawnChild("hidden_listener", {name});
  ASSERT_TRUE(WaitForSocket(child));
  const UINT id = RegisterWindowMessageA(name);
  // Open the way to the socket, so that only the credential check stands.
  const std::string path = SocketOf(child);
  for (const std::string& p : {vlxtest::MachineDir(), vlxtest::MachineDir() + "/run",
                               vlxtest::MachineDir() + "/run/desktop"})
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const std::string packet = Broadcast(id, 103, 0);
  ASSERT_EQ(vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {},
                               [&] { return SendPackets(path, {packet}, false) ? 0 : 5; }),
            0);  // it reached the socket
  // The listener is still waiting: it took nothing from the stranger.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);
  // The same packet from this user is taken.
  ASSERT_TRUE(SendPackets(path, {packet}));
  EXPECT_EQ(vlxtest::WaitChild(child), 0);
  // Logged once for the process.
  const std::string log = ReadFile(vlx::machine::LogFolder() + "/eventlog.log");
  EXPECT_NE(log.find("desktop bus: refused a peer of another user"), std::string::npos) << log;
}

// A member that holds connections open keeps neither the owner's own
// requests out (the limit is per user) nor its connections for long (an
// idle one is closed).
TEST(DesktopBus, AMembersIdleConnectionsLeaveRoomForTheOwner) {
  GroupMode group;
  const char* quit = "Vlx.Test.IdleQuit";
  const int child = vlxtest::SpawnChild("tree_subject", {quit});
  ASSERT_TRUE(WaitForSocket(child));
  const std::string path = SocketOf(child);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::atomic<int> member{-1};
  std::thread holder([&] {
    member = AsMember([&] {
      std::vector<int> held;
      for (int i = 0; i < 16; ++i) held.push_back(Connect(path));
      if (std::count(held.begin(), held.end(), -1)) return 1;
      [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
      // Every one is closed: at once beyond the user's limit, the rest once idle.
      int open = 0;
      for (int fd : held) open += ClosedWithin(fd, 6000) ? 0 : 1;
      return open == 0 ? 0 : 10 + open;
    });
  });
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_UI) + " tree " + std::to_string(child), &out), 0) << out;
  EXPECT_NE(out.find("text=\"Tree Test\""), std::string::npos) << out;
  holder.join();
  EXPECT_EQ(member.load(), 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, RegisterWindowMessageA(quit), 0, 0));
  EXPECT_EQ(vlxtest::WaitChild(child), 0);
}

// ---- Introspection -------------------------------------------------------------------------

constexpr COLORREF kFace = RGB(0, 128, 0);

// A UI process with a captioned window (a child with focus, a password
// edit) and a hidden top-level; ends on the broadcast args[0] (0) or after
// 20 s (1).
VLX_TEST_CHILD(tree_subject) {
  static UINT s_quit;
  static int s_result = 1;
  s_quit = RegisterWindowMessageA(args.at(0).c_str());
  WNDCLASSW wc{};
  wc.lpszClassName = L"VlxTreeTop";
  wc.hbrBackground = CreateSolidBrush(kFace);
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == s_quit) {
      s_result = 0;
      PostQuitMessage(0);
    } else if (m == WM_TIMER) {
      PostQuitMessage(0);
    }
    return DefWindowProcW(h, m, wp, lp);
  };
  RegisterClassW(&wc);
  WNDCLASSEXW edit{};
  edit.cbSize = sizeof edit;
  if (!GetClassInfoExW(nullptr, L"Edit", &edit)) {
    edit.lpszClassName = L"Edit";
    edit.lpfnWndProc = DefWindowProcW;
    RegisterClassExW(&edit);
  }
  // The hidden one first: the shown one, made (and activated) after it, is above it.
  HWND hidden = CreateWindowExW(0, L"VlxTreeTop", L"Hidden one", WS_POPUP, 5, 5, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  HWND top = CreateWindowExW(0, L"VlxTreeTop", L"Tree Test", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                             100, 80, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, L"VlxTreeTop", L"Tab\there \"q\"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, top,
                               reinterpret_cast<HMENU>(7), nullptr, nullptr);
  HWND password = CreateWindowExW(0, L"Edit", L"secret", WS_CHILD | WS_VISIBLE | 0x20, 10, 40, 80, 20, top,
                                  reinterpret_cast<HMENU>(8), nullptr, nullptr);
  if (!top || !child || !password || !hidden) return 3;
  SetFocus(child);
  SetTimer(top, 1, 20000, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return s_result;
}

struct TreeLine {
  std::map<std::string, std::string> field;
};

// Parses `vlx-ui tree` output; fails the test on a line that does not parse.
std::vector<TreeLine> ParseTree(const std::string& out) {
  static const std::regex line(
      R"re(hwnd=(0x[0-9a-f]+) parent=(0x[0-9a-f]+) depth=(\d+) class="((?:[^"\\]|\\.)*)" id=(-?\d+) )re"
      R"re(rect=(-?\d+,-?\d+,-?\d+,-?\d+) visible=([01]) enabled=([01]) focus=([01]) capture=([01]) )re"
      R"re(text="((?:[^"\\]|\\.)*)")re");
  static const char* names[] = {"hwnd", "parent", "depth", "class", "id", "rect",
                                "visible", "enabled", "focus", "capture", "text"};
  std::vector<TreeLine> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    if (m.empty()) continue;
    TreeLine t;
    for (size_t i = 0; i < std::size(names); ++i) t.field[names[i]] = m[i + 1].str();
    lines.push_back(t);
  }
  return lines;
}

TEST(Introspection, VlxUiListsAnotherProcessesWindowsAndSnapsThem) {
  const char* quit = "Vlx.Test.TreeQuit";
  const int child = vlxtest::SpawnChild("tree_subject", {quit});
  ASSERT_TRUE(WaitForSocket(child));
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string(VLX_UI) + " tree " + std::to_string(child), &out), 0) << out;
  const auto lines = ParseTree(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  // Top-levels topmost first, each followed by its children.
  const auto& top = lines[0].field;
  EXPECT_EQ(top.at("class"), "VlxTreeTop");
  EXPECT_EQ(top.at("depth"), "0");
  EXPECT_EQ(top.at("rect"), "100,80,400,280");
  EXPECT_EQ(top.at("text"), "Tree Test");
  EXPECT_EQ(top.at("visible"), "1");
  const auto& named = lines[1].field;
  EXPECT_EQ(named.at("parent"), top.at("hwnd"));
  EXPECT_EQ(named.at("depth"), "1");
  EXPECT_EQ(named.at("id"), "7");
  EXPECT_EQ(named.at("text"), R"(Tab\there \"q\")");
  EXPECT_EQ(named.at("focus"), "1");
  const auto& password = lines[2].field;
  EXPECT_EQ(password.at("id"), "8");
  EXPECT_EQ(password.at("text"), "******");
  EXPECT_EQ(password.at("focus"), "0");
  EXPECT_EQ(out.find("secret"), std::string::npos);
  const auto& hidden = lines[3].field;
  EXPECT_EQ(hidden.at("text"), "Hidden one");
  EXPECT_EQ(hidden.at("visible"), "0");
  // The client area's origin: frame and caption above and left of it.
  const int frame = GetSystemMetrics(SM_CXFIXEDFRAME), caption = GetSystemMetrics(SM_CYCAPTION);
  EXPECT_EQ(named.at("rect"), std::to_string(100 + frame + 10) + "," + std::to_string(80 + frame + caption + 10) + "," +
                                  std::to_string(100 + frame + 60) + "," + std::to_string(80 + frame + caption + 30));

  // A file that is already there (another user's, in a shared folder) is
  // left as it is.
  const std::string theirs = vlxtest::MachineDir() + "/theirs.png";
  std::ofstream(theirs) << "theirs";
  ASSERT_EQ(::chown(theirs.c_str(), vlxtest::kNobodyUid, vlxtest::kNogroupGid), 0);
  EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_UI) + " snap " + std::to_string(child) + " " + theirs, &out), 1);
  EXPECT_NE(out.find("already exists; not overwritten"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(theirs), "theirs");

  // The picture: the visible window alone, its client area in the class colour.
  const std::string file = vlxtest::MachineDir() + "/snap.png";
  ASSERT_EQ(vlxtest::RunCommand(std::string(VLX_UI) + " snap " + std::to_string(child) + " " + file, &out), 0) << out;
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const vlxtest::Image picture = vlxtest::Image::FromPng(file);
  picture.Save("vlx-ui-snap.png");
  ASSERT_EQ(picture.Width(), 300);
  ASSERT_EQ(picture.Height(), 200);
  EXPECT_TRUE(picture.Mostly(RECT{150, 100, 290, 190}, kFace, 0, 1.0));
  EXPECT_FALSE(picture.Mostly(RECT{frame, frame, 290, frame + caption}, kFace, 0, 0.5));  // the caption

  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, RegisterWindowMessageA(quit), 0, 0));
  EXPECT_EQ(vlxtest::WaitChild(child), 0);
}

TEST(Introspection, VlxUiSaysWhyItGetsNoAnswer) {
  const struct {
    std::string args;
    int code;
    std::string says;
  } cases[] = {
      {"tree 999999999", 1, "no process 999999999 runs"},
      // A process that runs, but has no window in this machine folder: the folder is named.
      {"tree 1", 1,
       "process 1 has no window in the machine folder " + vlxtest::MachineDir() + " (looked in " +
           vlxtest::MachineDir() + "/run/desktop): VLX_MACHINE_DIR must name the program's own machine folder"},
      {"tree x", 2, "not a process id"},
      {"snap 1", 2, "snap takes 2 argument(s)"},
      {"draw 1", 2, "unknown command draw"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_UI) + " " + c.args, &out), c.code) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
