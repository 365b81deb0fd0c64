#include "borlix/Borlix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "win/machine.h"

namespace borlix {

std::string ObjectName(uint32_t deviceAddress) {
  char name[32];
  std::snprintf(name, sizeof name, "BorlixDma_%08X", deviceAddress);
  return vlx::machine::ShmName(name);
}

void* MapDevice(uint32_t deviceAddress, size_t size) {
  const int fd = shm_open(ObjectName(deviceAddress).c_str(), O_RDWR | O_NOFOLLOW, 0);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = nullptr;
  // Only an object of this user that nobody else may write is trusted.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0002) == 0 &&
      static_cast<size_t>(st.st_size) >= size) {
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) data = nullptr;
  }
  close(fd);
  return data;
}

void UnmapDevice(void* data, size_t size) {
  if (data != nullptr) munmap(data, size);
}

}  // namespace borlix

namespace {
// A token unique on this machine for the life of the process: the process id
// in the high bits, a counter in the low ones.
uint32_t NewToken() {
  static std::atomic<uint32_t> counter{0};
  return (static_cast<uint32_t>(getpid()) << 8) ^ (++counter & 0xFFu) ^ 0x80000000u;
}
}  // namespace

CSysDmaBufAlloc::~CSysDmaBufAlloc() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& [handle, b] : m_buffers) {
    munmap(b.data, b.size);
    shm_unlink(borlix::ObjectName(b.token).c_str());
  }
}

long CSysDmaBufAlloc::AllocFastReadOnlySysMemory(long size, uint32_t* bufferAddress, uint32_t* deviceAddress,
                                                 uint32_t* handle) {
  if (size <= 0 || bufferAddress == nullptr || deviceAddress == nullptr || handle == nullptr) return 0;
  const uint32_t token = NewToken();
  const std::string name = borlix::ObjectName(token);
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, vlx::machine::SharedMode());
  if (fd < 0) return 0;
  vlx::machine::ApplyGroup(fd);
  void* data = MAP_FAILED;
  // Like the pinned memory of a real DMA buffer, every page is there and
  // mapped from the start: a first touch while frames flow would cost a page
  // fault per 64 KiB on the frame path.
  if (ftruncate(fd, size) == 0) {
    data = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  }
  close(fd);
  if (data == MAP_FAILED) {
    shm_unlink(name.c_str());
    return 0;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t h = m_nextHandle++;
  m_buffers[h] = Buffer{token, data, static_cast<size_t>(size)};
  *bufferAddress = token;
  *deviceAddress = token;
  *handle = h;
  return size;
}

void CSysDmaBufAlloc::FreeDmaBuf(uint32_t bufferAddress, uint32_t handle) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_buffers.find(handle);
  if (it == m_buffers.end() || it->second.token != bufferAddress) return;
  munmap(it->second.data, it->second.size);
  shm_unlink(borlix::ObjectName(it->second.token).c_str());
  m_buffers.erase(it);
}

void* CSysDmaBufAlloc::BufferPointer(uint32_t handle) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_buffers.find(handle);
  return it == m_buffers.end() ? nullptr : it->second.data;
}
