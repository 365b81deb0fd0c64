// Opening and closing the emulator in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dravosk/Dravosk.h"
#include <filesystem>

#include "emulator_client.h"
#include "vlxtest/files.h"
#include "vlxtest/otheruser.h"
#include "win/machine.h"

using namespace emutest;

namespace {

TEST(Serrat, OpensOnceAndClosesCleanly) {
  EXPECT_EQ(SerratClose(), 1);  // nothing open
  ASSERT_EQ(SerratOpen(0), 1);
  ASSERT_TRUE(WaitUntil(EmulatorProcess::Ready));
  EXPECT_EQ(SerratOpen(5), 1);  // already open: nothing new
  {
    StatusView status;
    ASSERT_TRUE(status.Open());
    EXPECT_EQ(status.Block(2).mark, 113);
  }
  EXPECT_EQ(SerratClose(), 1);
  EXPECT_EQ(SerratClose(), 1);
  // Closed: the pipes and the status memory are gone.
  EXPECT_FALSE(WaitNamedPipeA(ChannelPipe(0).c_str(), 0));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, dravosk::kStatusMemoryName), nullptr);
  // And it opens again.
  ASSERT_EQ(SerratOpen(0), 1);
  EXPECT_EQ(SerratClose(), 1);
}

TEST(Serrat, AFailedStartIsReportedUntilClosed) {
  // The status memory's mutex held elsewhere beyond the 3 s wait: the memory
  // cannot be set up, so the emulator runs without channels.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, dravosk::kStatusMutexName);
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  WaitForSingleObject(held, INFINITE);
  EXPECT_EQ(SerratOpen(0), 0);
  // The log says why, naming the holder.
  auto logs = [] {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(vlxtest::MachineDir() + "/logs")) {
      all += vlxtest::ReadText(f.path().string());
    }
    return all;
  };
  EXPECT_TRUE(WaitUntil([&] {
    return logs().find("the status memory's mutex was not free within 3 s (thread ") != std::string::npos;
  })) << logs();
  EXPECT_EQ(SerratOpen(0), 0);  // not success the second time
  EXPECT_FALSE(WaitNamedPipeA(ChannelPipe(0).c_str(), 0));
  EXPECT_EQ(SerratClose(), 1);
  SetEvent(release);
  holder.join();
  EXPECT_EQ(SerratOpen(0), 1);
  EXPECT_EQ(SerratClose(), 1);
  CloseHandle(held);
  CloseHandle(release);
}

// Group mode: the status memory is the emulator's alone to write (members
// read it), and one a member made first under its name is refused, never
// mapped or written, and the emulator does not start on it.
TEST(Serrat, InGroupModeAMemberNeitherMakesNorWritesTheStatusMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a member needs root";
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  const std::string shm = vlx::machine::ShmName("Zq_TmsStatusShmem");
  auto asMember = [](const std::function<int()>& fn) {
    return vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {vlxtest::kNogroupGid}, fn);
  };
  ASSERT_EQ(asMember([&] {
              const int fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
              return fd >= 0 && ::ftruncate(fd, 65536) == 0 && ::fchmod(fd, 0660) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(SerratOpen(0), 0);
  EXPECT_EQ(SerratClose(), 1);
  {
    const int fd = ::shm_open(shm.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    int32_t mark = -1;
    EXPECT_EQ(::pread(fd, &mark, sizeof mark, dravosk::ChannelBlockOffset(0)), 4);
    EXPECT_EQ(mark, 0);  // the emulator wrote nothing into it
    ::close(fd);
  }
  ASSERT_EQ(asMember([&] { return ::shm_unlink(shm.c_str()); }), 0);

  ASSERT_EQ(SerratOpen(0), 1);
  EXPECT_EQ(asMember([&] {
              if (::shm_open(shm.c_str(), O_RDWR, 0) >= 0 || errno != EACCES) return 1;  // no forged house clock
              return ::shm_open(shm.c_str(), O_RDONLY, 0) >= 0 ? 0 : 2;                   // but read
            }),
            0);
  EXPECT_EQ(SerratClose(), 1);
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

// The emulator opened in a program (the manager does so) while vlx-serrat
// serves the machine folder: refused, and opened once that one has gone.
TEST(Serrat, OpenedBesideARunningEmulatorIsRefusedUntilItEnds) {
  EmulatorProcess other;
  ASSERT_TRUE(other.Running());
  ASSERT_TRUE(WaitUntil(EmulatorProcess::Ready));
  EXPECT_EQ(SerratOpen(0), 0);
  EXPECT_EQ(other.Stop(), 0);
  EXPECT_EQ(SerratOpen(0), 1);
  EXPECT_EQ(SerratClose(), 1);
}

}  // namespace
