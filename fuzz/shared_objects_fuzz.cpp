// What a member of the machine group may do to the objects it may write: the
// input writes bytes over a named mutex's shared memory, may cut that short,
// and cuts a mapping short (or lets it grow). Whatever it does, the owner
// takes its mutex at once (nobody else holds it), gives it back its size, and
// touching every page of its view never ends the process; a view cut short is
// reported lost.
//
// Input: u8 where the bytes go in the mutex's block, u8 how many of the bytes
// that follow are written there, u8 the mapping's new size in pages (modulo
// 8), u8 when odd the mutex's new size in bytes (half of it, modulo 16), then
// the bytes.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_machine.h"
#include "win/filemapping.h"
#include "win/kernel.h"
#include "win/machine.h"

namespace {

constexpr size_t kPages = 4;
const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
HANDLE g_mutex = nullptr;

void Fail(const char* why) {
  std::fprintf(stderr, "shared objects: %s\n", why);
  std::abort();
}

std::string MutexShm() {
  std::string s = vlx::machine::ShmName("FuzzMutex");
  return s.insert(vlx::machine::ShmPrefix().size(), "%m");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlxfuzz::UseScratchMachineFolder();
  // Group mode with this process's own group: the objects others may write
  // are the group-writable ones, whose views are guarded.
  if (const group* g = ::getgrgid(::getgid())) ::setenv(vlx::machine::kGroupEnvVar, g->gr_name, 1);
  g_mutex = CreateMutexW(nullptr, FALSE, L"FuzzMutex");
  if (g_mutex == nullptr) Fail("no mutex");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t at = data[0] % 64;
  size_t count = data[1];
  const size_t pages = data[2] % 8;
  const bool cutMutex = (data[3] & 1) != 0;
  const off_t mutexSize = (data[3] >> 1) % 16;
  data += 4;
  size -= 4;
  if (count > size) count = size;

  const int mfd = ::shm_open(MutexShm().c_str(), O_RDWR, 0);
  if (mfd < 0) Fail("the mutex's object is gone");
  if (count > 0 && ::pwrite(mfd, data, count, static_cast<off_t>(at)) < 0) Fail("cannot write over the mutex");
  if (cutMutex && ::ftruncate(mfd, mutexSize) != 0) Fail("cannot cut the mutex short");
  const DWORD r = WaitForSingleObject(g_mutex, 0);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) Fail("bytes over the mutex kept its owner out");
  ReleaseMutex(g_mutex);
  struct stat st {};
  if (::fstat(mfd, &st) != 0 || st.st_size < 16) Fail("the owner left its mutex cut short");
  ::close(mfd);

  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_VLX_GROUP_WRITES, 0,
                                static_cast<DWORD>(kPages * kPage), L"FuzzRing");
  if (h == nullptr) Fail("no mapping");
  auto* view = static_cast<volatile uint8_t*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
  if (view == nullptr) Fail("no view");
  const int rfd = ::shm_open(vlx::machine::ShmName("FuzzRing").c_str(), O_RDWR, 0);
  if (rfd < 0 || ::ftruncate(rfd, static_cast<off_t>(pages * kPage)) != 0) Fail("cannot cut the mapping");
  ::close(rfd);
  unsigned sum = 0;
  for (size_t p = 0; p < kPages; ++p) {
    view[p * kPage] = static_cast<uint8_t>(p + 1);
    sum += view[p * kPage];
  }
  (void)sum;
  if ((pages < kPages) != (VlxViewLost(const_cast<uint8_t*>(view)) != FALSE)) Fail("a lost view was not told lost");
  UnmapViewOfFile(const_cast<uint8_t*>(view));
  CloseHandle(h);
  return 0;
}
