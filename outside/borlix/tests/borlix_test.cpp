#include "borlix/Borlix.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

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
