// Shared memory in group mode, as a member of the machine group meets it: it
// reads what the owner alone writes, writes only what it must, and nothing it
// made, wrote over, cut short or holds stops, crashes or fools the owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "vlxtest/machine.h"
#include "vlxtest/otheruser.h"
#include "win/filemapping.h"
#include "win/kernel.h"
#include "win/machine.h"

namespace {

using namespace std::chrono_literals;
using vlxtest::kNobodyUid;
using vlxtest::kNogroupGid;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

std::string MappingShm(const std::string& name) { return vlx::machine::ShmName(name); }
std::string MutexShm(const std::string& name) {
  std::string s = vlx::machine::ShmName(name);
  return s.insert(vlx::machine::ShmPrefix().size(), "%m");
}

mode_t ModeOf(const std::string& shmName) {
  struct stat st {};
  return ::stat(("/dev/shm" + shmName).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs fn as a member of the machine group ("nobody" with group "nogroup").
int AsMember(const std::function<int()>& fn) { return vlxtest::RunAsUser(kNobodyUid, kNogroupGid, {kNogroupGid}, fn); }

class GroupMode : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a member needs root";
    ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
    vlx::machine::RuntimeFolder();  // the owner's folders, in group mode, before any member comes
  }
  void TearDown() override { ::unsetenv(vlx::machine::kGroupEnvVar); }
};

// What only the owner writes is 0640; what members must write (a mutex they
// wait on, a mapping made for them to write) 0660; the lock that serialises
// the owner's objects is nobody else's to open.
TEST_F(GroupMode, ModesSayWhoWritesAndAMemberOnlyReadsTheRest) {
  const std::string lockPath = vlx::machine::Folder() + "/run/shm.lock";
  vlxtest::PendingUser member(kNobodyUid, kNogroupGid, {kNogroupGid}, [lockPath] {
    if (OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"VlxOwnersOnly") != nullptr) return 10;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 11;
    if (CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"VlxOwnersOnly") != nullptr) return 12;
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, L"VlxOwnersOnly");
    const char* v = h ? static_cast<const char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0)) : nullptr;
    if (v == nullptr || std::strcmp(v, "owner") != 0) return 13;
    HANDLE w = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"VlxMembersWrite");
    char* wv = w ? static_cast<char*>(MapViewOfFile(w, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (wv == nullptr) return 14;
    wv[0] = 'M';
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"VlxGroupMutex");
    if (m == nullptr || WaitForSingleObject(m, 1000) != WAIT_OBJECT_0 || !ReleaseMutex(m)) return 15;
    const int lock = ::open(lockPath.c_str(), O_RDONLY);
    return lock < 0 && errno == EACCES ? 0 : 16;
  });
  HANDLE ownersOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"VlxOwnersOnly");
  HANDLE membersWrite = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_VLX_GROUP_WRITES, 0,
                                           4096, L"VlxMembersWrite");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"VlxGroupMutex");
  ASSERT_TRUE(ownersOnly && membersWrite && mutex);
  char* view = static_cast<char*>(MapViewOfFile(ownersOnly, FILE_MAP_WRITE, 0, 0, 0));
  char* written = static_cast<char*>(MapViewOfFile(membersWrite, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view && written);
  std::strcpy(view, "owner");
  EXPECT_EQ(ModeOf(MappingShm("VlxOwnersOnly")), 0640u);
  EXPECT_EQ(ModeOf(MappingShm("VlxMembersWrite")), 0660u);
  EXPECT_EQ(ModeOf(MutexShm("VlxGroupMutex")), 0660u);
  struct stat st {};
  ASSERT_EQ(::stat((vlx::machine::Folder() + "/run/shm.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(member.Start(), 0) << "10-12: wrote the owner's mapping, 13: could not read it, 14: could not write "
                                  "the shared one, 15: could not take the mutex, 16: opened shm.lock";
  EXPECT_EQ(written[0], 'M');
  EXPECT_STREQ(view, "owner");
  UnmapViewOfFile(view);
  UnmapViewOfFile(written);
  CloseHandle(ownersOnly);
  CloseHandle(membersWrite);
  CloseHandle(mutex);
}

// A member cuts short a mapping it may write: the owner's next touch finds
// zero pages where its view was (and VlxViewLost says so) instead of ending
// the owner's process with SIGBUS.
TEST_F(GroupMode, AMemberCuttingAMappingShortCostsTheOwnerItsViewNotItsProcess) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_VLX_GROUP_WRITES, 0,
                                static_cast<DWORD>(4 * kPage), L"VlxCutShort");
  ASSERT_NE(h, nullptr);
  auto* view = static_cast<volatile unsigned char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[3 * kPage] = 7;
  EXPECT_FALSE(VlxViewLost(const_cast<unsigned char*>(view)));
  const std::string shm = MappingShm("VlxCutShort");
  ASSERT_EQ(AsMember([&] {
              const int fd = ::shm_open(shm.c_str(), O_RDWR, 0);
              return fd >= 0 && ::ftruncate(fd, 0) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(view[3 * kPage], 0);  // no SIGBUS
  view[0] = 1;                    // written where nobody reads it
  EXPECT_TRUE(VlxViewLost(const_cast<unsigned char*>(view)));
  UnmapViewOfFile(const_cast<unsigned char*>(view));
  CloseHandle(h);
}

// A view a member could cut short is guarded, or not made at all: once
// every range the process can guard is in use, MapViewOfFile refuses the
// next view (and says why), so no view is left that a member's truncation
// turns into a SIGBUS ending the owner.
TEST_F(GroupMode, AViewThatCannotBeGuardedIsRefused) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_VLX_GROUP_WRITES, 0,
                                static_cast<DWORD>(kPage), L"VlxManyViews");
  ASSERT_NE(h, nullptr);
  testing::internal::CaptureStderr();
  std::vector<volatile unsigned char*> views;
  DWORD refusal = ERROR_SUCCESS;
  for (int i = 0; i < 1000 && refusal == ERROR_SUCCESS; ++i) {
    SetLastError(ERROR_SUCCESS);
    auto* v = static_cast<volatile unsigned char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
    if (v == nullptr) refusal = GetLastError();
    else views.push_back(v);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(refusal, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << views.size() << " views made, some unguarded";
  EXPECT_NE(said.find("a view of shared object " + MappingShm("VlxManyViews") + " was refused"), std::string::npos)
      << said;
  // A view given back makes room for one more.
  ASSERT_TRUE(UnmapViewOfFile(const_cast<unsigned char*>(views.back())));
  views.back() = static_cast<volatile unsigned char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(views.back(), nullptr);
  // Every view made survives a member's truncation.
  ASSERT_EQ(AsMember([&] {
              const int fd = ::shm_open(MappingShm("VlxManyViews").c_str(), O_RDWR, 0);
              return fd >= 0 && ::ftruncate(fd, 0) == 0 ? 0 : 1;
            }),
            0);
  for (volatile unsigned char* v : views) {
    EXPECT_EQ(v[0], 0);
    EXPECT_TRUE(VlxViewLost(const_cast<unsigned char*>(v)));
    UnmapViewOfFile(const_cast<unsigned char*>(v));
  }
  CloseHandle(h);
}

// A member makes an object under a name the owner uses, before the owner
// does, with the group's modes: the owner refuses it, never maps it, and
// says whose it is and how it goes.
TEST_F(GroupMode, AnObjectAMemberMadeFirstIsNeverTheOwners) {
  for (const std::string& shm : {MappingShm("VlxTakenFirst"), MutexShm("VlxTakenFirstMutex")}) {
    ASSERT_EQ(AsMember([&] {
                const int fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
                if (fd < 0 || ::fchmod(fd, 0660) != 0 || ::ftruncate(fd, 65536) != 0) return 1;
                return ::pwrite(fd, "member's", 8, 0) == 8 ? 0 : 2;
              }),
              0)
        << shm;
  }
  testing::internal::CaptureStderr();
  SetLastError(0);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, L"VlxTakenFirst"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, L"VlxTakenFirstMutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("belongs to another user (uid 65534)"), std::string::npos) << said;
  EXPECT_NE(said.find("rm /dev/shm" + MappingShm("VlxTakenFirst")), std::string::npos) << said;
  for (const std::string& shm : {MappingShm("VlxTakenFirst"), MutexShm("VlxTakenFirstMutex")}) {
    const int fd = ::shm_open(shm.c_str(), O_RDONLY, 0);
    char bytes[9] = {};
    EXPECT_EQ(::pread(fd, bytes, 8, 0), 8);
    EXPECT_STREQ(bytes, "member's") << shm;  // neither used nor changed
    ::close(fd);
    ::shm_unlink(shm.c_str());
  }
}

// A member writes over the mutex the owner waits on (0xff over every byte),
// then cuts it short: the owner's waits go on.
TEST_F(GroupMode, AMutexAMemberWroteOverOrCutShortStillServesTheOwner) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"VlxTrampled");
  ASSERT_NE(mutex, nullptr);
  const std::string shm = MutexShm("VlxTrampled");
  ASSERT_EQ(AsMember([&] {
              const int fd = ::shm_open(shm.c_str(), O_RDWR, 0);
              unsigned char junk[64];
              std::memset(junk, 0xff, sizeof junk);
              return fd >= 0 && ::pwrite(fd, junk, sizeof junk, 8) == static_cast<ssize_t>(sizeof junk) ? 0 : 1;
            }),
            0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  ASSERT_EQ(AsMember([&] {
              const int fd = ::shm_open(shm.c_str(), O_RDWR, 0);
              return fd >= 0 && ::ftruncate(fd, 0) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);  // no SIGBUS
  EXPECT_TRUE(ReleaseMutex(mutex));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("was written over by another process"), std::string::npos) << said;
  EXPECT_NE(said.find("cut its shared memory short"), std::string::npos) << said;
  CloseHandle(mutex);
}

// Whatever a member writes over the mutex's memory or cuts off it, the
// owner's process neither crashes nor hangs: its waits take the mutex, or end
// at their limit while a member really holds it; the owner gives the memory
// back its size, and members take the mutex after the owner as before.
TEST_F(GroupMode, AnyBytesAMemberWritesOverAMutexLeaveItWorking) {
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const uint32_t myTid = static_cast<uint32_t>(::gettid());
  // Bytes a fuzzer found to crash a lock call on a pthread mutex kept there.
  const std::vector<uint8_t> found = {0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0xff, 0x00, 0xff,
                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  struct Case {
    const char* what;
    off_t at;
    std::vector<uint8_t> bytes;
    off_t cutTo;       // -1: not cut
    bool memberHolds;  // a member takes the mutex first and keeps it while it writes
  };
  const Case cases[] = {
      {"zeros", 0, std::vector<uint8_t>(16, 0), -1, false},
      {"0xff", 0, std::vector<uint8_t>(64, 0xff), -1, false},
      {"a live foreign pid", 8, le32(1), -1, false},
      {"the owner's own thread id with a huge count", 8, join(join(le32(myTid), le32(~0u)), le32(myTid)), -1, false},
      {"bytes found by the fuzzer", 8, found, -1, false},
      {"cut to nothing", 0, {}, 0, false},
      {"cut within the block", 0, {}, 4, false},
      {"0xff while a member holds it", 0, std::vector<uint8_t>(64, 0xff), -1, true},
  };
  auto taken = [](DWORD r) { return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED; };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = "VlxWrittenOver" + std::to_string(n++);
    const std::wstring name(tag.begin(), tag.end());
    const std::string shm = MutexShm(tag);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    auto writeOver = [&] {
      const int fd = ::shm_open(shm.c_str(), O_RDWR, 0);
      if (fd < 0) return 1;
      const bool ok = (c.bytes.empty() || ::pwrite(fd, c.bytes.data(), c.bytes.size(), c.at) ==
                                              static_cast<ssize_t>(c.bytes.size())) &&
                      (c.cutTo < 0 || ::ftruncate(fd, c.cutTo) == 0);
      ::close(fd);
      return ok ? 0 : 2;
    };
    testing::internal::CaptureStderr();
    DWORD r;
    if (c.memberHolds) {
      int held[2], done[2];
      ASSERT_EQ(::pipe(held), 0);
      ASSERT_EQ(::pipe(done), 0);
      std::thread member([&] {
        AsMember([&] {
          HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
          const char ok = m && WaitForSingleObject(m, 2000) == WAIT_OBJECT_0 && writeOver() == 0 ? 'y' : 'n';
          (void)!::write(held[1], &ok, 1);
          char go;
          (void)!::read(done[0], &go, 1);
          return 0;  // ends holding it
        });
      });
      char ok = 0;
      EXPECT_EQ(::read(held[0], &ok, 1), 1);
      EXPECT_EQ(ok, 'y');
      EXPECT_EQ(WaitForSingleObject(mutex, 300), WAIT_TIMEOUT) << "the bytes opened a mutex a member holds";
      (void)!::write(done[1], "x", 1);
      member.join();
      for (int fd : {held[0], held[1], done[0], done[1]}) ::close(fd);
      r = WaitForSingleObject(mutex, 5000);
    } else {
      ASSERT_EQ(AsMember(writeOver), 0);
      r = WaitForSingleObject(mutex, 2000);
    }
    EXPECT_TRUE(taken(r)) << r;
    if (taken(r)) {
      EXPECT_TRUE(ReleaseMutex(mutex));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    struct stat st {};
    const int fd = ::shm_open(shm.c_str(), O_RDONLY, 0);
    EXPECT_TRUE(fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 16) << "left cut short: " << st.st_size;
    if (fd >= 0) ::close(fd);
    if (c.cutTo >= 0) {
      EXPECT_NE(said.find("its owner restored it"), std::string::npos) << said;
    }
    EXPECT_EQ(AsMember([&] {
                HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
                return m && taken(WaitForSingleObject(m, 2000)) && ReleaseMutex(m) ? 0 : 1;
              }),
              0)
        << "a member cannot take it after the owner";
    CloseHandle(mutex);
  }
}

// Nobody holds the machine's lock or an object's lock long enough to stop
// the owner: a member cannot open run/shm.lock (above); a member that holds
// an exclusive lock on one of the owner's objects is waited for a moment
// only; and a process of the owner's that keeps run/shm.lock is named.
TEST_F(GroupMode, LocksOthersHoldAreWaitedForWithinALimitAndTheirHolderNamed) {
  // An object of the owner's nobody holds (its process died), which a member locks.
  const std::string shm = MappingShm("VlxLockedByAMember");
  const int left = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
  ASSERT_GE(left, 0);
  ASSERT_EQ(::fchown(left, 0, kNogroupGid), 0);
  ASSERT_EQ(::ftruncate(left, 4096), 0);
  ::close(left);
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::thread member([&] {
    AsMember([&] {
      const int fd = ::shm_open(shm.c_str(), O_RDONLY, 0);
      const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(go[1], &held, 1);
      char c;
      (void)!::read(done[0], &c, 1);
      return 0;
    });
  });
  char held = 0;
  ASSERT_EQ(::read(go[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  testing::internal::CaptureStderr();
  auto opened = std::async(std::launch::async, [] {
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"VlxLockedByAMember");
    if (h) CloseHandle(h);
    return h != nullptr;
  });
  const bool inTime = opened.wait_for(20s) == std::future_status::ready;
  (void)!::write(done[1], "x", 1);
  member.join();
  EXPECT_TRUE(inTime) << "the owner waited on a member's lock";
  EXPECT_TRUE(opened.get());

  // The owner's own process keeps run/shm.lock: the wait ends, naming it.
  const int lock = ::open((vlx::machine::Folder() + "/run/shm.lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto refused = std::async(std::launch::async, [] {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"VlxBehindTheLock");
  });
  const bool ended = refused.wait_for(20s) == std::future_status::ready;
  ::close(lock);
  ASSERT_TRUE(ended) << "the wait on run/shm.lock has no limit";
  EXPECT_EQ(refused.get(), nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("used without its holder's lock"), std::string::npos) << said;
  EXPECT_NE(said.find("process " + std::to_string(::getpid())), std::string::npos) << said;
  ::shm_unlink(shm.c_str());
  for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
