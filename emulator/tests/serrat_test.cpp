// Opening and closing the emulator in this process.
#include <gtest/gtest.h>

#include "dravosk/Dravosk.h"
#include "emulator_client.h"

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
