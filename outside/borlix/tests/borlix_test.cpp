// The DMA buffer stand-in: both mappings show one buffer, buffers stay
// owner-only (group mode too), and names another user took stop nothing.
#include "borlix/Borlix.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "vlxtest/otheruser.h"
#include "win/machine.h"

namespace {
constexpr long kSize = 2451648;

TEST(Borlix, DeviceSideSeesWhatTheHostWritesAndFreeRemovesIt) {
  CSysDmaBufAlloc alloc;
  uint32_t buf = 0, dev = 0, handle = 0;
  ASSERT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &dev, &handle), kSize);
  auto* host = static_cast<unsigned char*>(alloc.BufferPointer(handle));
  ASSERT_NE(host, nullptr);
  auto* device = static_cast<unsigned char*>(borlix::MapDevice(dev, kSize));
  ASSERT_NE(device, nullptr);
  device[kSize - 1] = 0x5A;
  EXPECT_EQ(host[kSize - 1], 0x5A);
  borlix::UnmapDevice(device, kSize);

  // Owner-only: nobody else may read or write the buffer.
  const int fd = shm_open(borlix::ObjectName(dev).c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 077, 0u);

  alloc.FreeDmaBuf(buf, handle);
  EXPECT_EQ(alloc.BufferPointer(handle), nullptr);
  EXPECT_EQ(borlix::MapDevice(dev, kSize), nullptr);
}

// In group mode too the buffer is the host's and its engine's alone (the
// same user): no member may write frames into it or cut it short, and a
// buffer its group may write is not mapped as the device.
TEST(Borlix, InGroupModeTheBufferStaysOwnerOnlyAndAGroupWritableOneIsRefused) {
  ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  CSysDmaBufAlloc alloc;
  uint32_t buf = 0, dev = 0, handle = 0;
  ASSERT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &dev, &handle), kSize);
  const std::string name = borlix::ObjectName(dev);
  ASSERT_FALSE(name.empty());
  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(fchmod(fd, 0660), 0);  // as a buffer of before was
  close(fd);
  EXPECT_EQ(borlix::MapDevice(dev, kSize), nullptr);
  alloc.FreeDmaBuf(buf, handle);
  ::unsetenv(vlx::machine::kGroupEnvVar);
}

long MinorFaultsOfThisThread() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// One byte of every page; not instrumented, so that the sanitizer's shadow
// pages are not what gets counted.
__attribute__((no_sanitize_address)) unsigned SumOfEveryPage(const unsigned char* data) {
  unsigned sum = 0;
  for (long i = 0; i < kSize; i += 4096) sum += static_cast<const volatile unsigned char*>(data)[i];
  return sum;
}

// Page faults taken while reading every page once.
long FaultsReading(const unsigned char* data) {
  const long before = MinorFaultsOfThisThread();
  const unsigned sum = SumOfEveryPage(data);
  const long faults = MinorFaultsOfThisThread() - before;
  EXPECT_EQ(sum, 0u);  // a new buffer is zeroed
  return faults;
}

// Both sides' mappings have every page mapped from the start, as pinned DMA
// memory does: the frame path never stops for a first touch.
TEST(Borlix, BothMappingsArePopulatedFromTheStart) {
  CSysDmaBufAlloc alloc;
  uint32_t buf = 0, dev = 0, handle = 0;
  ASSERT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &dev, &handle), kSize);
  EXPECT_LT(FaultsReading(static_cast<const unsigned char*>(alloc.BufferPointer(handle))), 4);
  auto* device = static_cast<unsigned char*>(borlix::MapDevice(dev, kSize));
  ASSERT_NE(device, nullptr);
  EXPECT_LT(FaultsReading(device), 4);
  borlix::UnmapDevice(device, kSize);
}

TEST(Borlix, RefusesBadRequestsAndWrongFrees) {
  CSysDmaBufAlloc alloc;
  uint32_t buf = 0, dev = 0, handle = 0;
  EXPECT_EQ(alloc.AllocFastReadOnlySysMemory(0, &buf, &dev, &handle), 0);
  EXPECT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, nullptr, &dev, &handle), 0);
  ASSERT_EQ(alloc.AllocFastReadOnlySysMemory(4096, &buf, &dev, &handle), 4096);
  alloc.FreeDmaBuf(buf + 1, handle);  // wrong address: kept
  EXPECT_NE(alloc.BufferPointer(handle), nullptr);
  EXPECT_EQ(borlix::MapDevice(dev, 8192), nullptr);  // smaller than asked
}
}  // namespace

namespace {

// The name the buffer of a token had before tokens were drawn at random:
// the allocating process's id and a counter made every name foreseeable.
std::string ForeseeableName(uint32_t token) {
  char name[32];
  std::snprintf(name, sizeof name, "BorlixDma_%08X", token);
  return vlx::machine::ShmName(name);
}

// Creates the named objects as another user; 0 when all were made.
int SquatAsNobody(const std::vector<std::string>& names) {
  return vlxtest::RunAsUser(vlxtest::kNobodyUid, vlxtest::kNogroupGid, {}, [&] {
    for (const std::string& n : names) {
      const int fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return 1;
      close(fd);
    }
    return 0;
  });
}

void Unlink(const std::vector<std::string>& names) {
  for (const std::string& n : names) shm_unlink(n.c_str());
}

// Another user who takes the names of the buffers this process would allocate
// next stops no channel: the names cannot be foreseen.
TEST(BorlixNames, ForeseeableNamesTakenByAnotherUserStopNothing) {
  std::vector<std::string> names;
  for (uint32_t pid = static_cast<uint32_t>(getpid()); pid < static_cast<uint32_t>(getpid()) + 40; ++pid) {
    for (uint32_t counter = 1; counter <= 255; ++counter) names.push_back(ForeseeableName((pid << 8) ^ counter ^ 0x80000000u));
  }
  ASSERT_EQ(SquatAsNobody(names), 0) << "126: the test needs root";
  CSysDmaBufAlloc alloc;
  uint32_t buf = 0, dev = 0, handle = 0;
  EXPECT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &dev, &handle), kSize);
  EXPECT_NE(borlix::MapDevice(dev, kSize), nullptr);
  Unlink(names);
}

uint32_t g_next = 0;
uint32_t Counting() { return ++g_next; }
uint32_t AlwaysOne() { return 1; }

std::string Joined(const std::vector<std::string>& notes) {
  std::string all;
  for (const auto& n : notes) all += n + "\n";
  return all;
}

// A name that exists is passed over with its owner named; after a few the
// allocation gives up and says why.
TEST(BorlixNames, TakenNamesAreRetriedThenRefusedWithTheirOwnerNamed) {
  const std::vector<std::string> names = {vlx::machine::ShmName("BorlixDma_00000001_1_1"),
                                          vlx::machine::ShmName("BorlixDma_00000002_1_1")};
  ASSERT_EQ(SquatAsNobody(names), 0) << "126: the test needs root";
  g_next = 0;
  borlix::SetTokenSource(&Counting);
  CSysDmaBufAlloc alloc;
  uint32_t buf = 0, dev = 0, handle = 0;
  EXPECT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &dev, &handle), kSize);
  EXPECT_EQ(dev, 3u);
  std::string notes = Joined(borlix::AllocationNotes());
  EXPECT_NE(notes.find("00000001 is taken"), std::string::npos) << notes;
  EXPECT_NE(notes.find("belongs to uid 65534"), std::string::npos) << notes;
  EXPECT_NE(notes.find("00000002 is taken"), std::string::npos) << notes;

  borlix::SetTokenSource(&AlwaysOne);
  EXPECT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &dev, &handle), 0);
  notes = Joined(borlix::AllocationNotes());
  EXPECT_NE(notes.find("no free buffer name after 8 tries"), std::string::npos) << notes;
  borlix::SetTokenSource(nullptr);
  // The other user's objects are never removed.
  struct stat st {};
  EXPECT_EQ(stat(("/dev/shm" + names[0]).c_str(), &st), 0);
  Unlink(names);
}

// A process that dies with its buffer (as a killed host does) leaves it
// behind; the next allocation of the machine reclaims it, and only it.
TEST(BorlixNames, TheNextAllocationReclaimsTheBufferOfADeadHost) {
  CSysDmaBufAlloc alloc;
  uint32_t buf = 0, mine = 0, handle = 0;
  ASSERT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &mine, &handle), kSize);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto* leaked = new CSysDmaBufAlloc();  // never freed: the process dies with it
    uint32_t b = 0, d = 0, h = 0;
    leaked->AllocFastReadOnlySysMemory(kSize, &b, &d, &h);
    (void)!write(fds[1], &d, sizeof d);
    _exit(0);
  }
  uint32_t dead = 0;
  ASSERT_EQ(read(fds[0], &dead, sizeof dead), static_cast<ssize_t>(sizeof dead));
  close(fds[0]);
  close(fds[1]);
  waitpid(child, nullptr, 0);
  const std::string left = borlix::ObjectName(dead);
  ASSERT_FALSE(left.empty()) << "the dead process's buffer should still be there";

  uint32_t dev = 0, h2 = 0;
  ASSERT_EQ(alloc.AllocFastReadOnlySysMemory(kSize, &buf, &dev, &h2), kSize);
  EXPECT_NE(Joined(borlix::AllocationNotes()).find("reclaimed " + left), std::string::npos);
  EXPECT_EQ(borlix::ObjectName(dead), "");
  // The living process's buffer stays.
  void* still = borlix::MapDevice(mine, kSize);
  EXPECT_NE(still, nullptr);
  borlix::UnmapDevice(still, kSize);
}

}  // namespace
