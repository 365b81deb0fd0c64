// Borlix: the DMA buffer library (stand-in). A channel's buffer is an
// owner-only POSIX shared-memory object that the media engine maps by the
// 32-bit device address the allocation returns; that address is a token
// naming the object, not a bus address. The buffer-address output is the
// same token: a pointer does not fit a 32-bit field on a 64-bit build, so the
// host asks `BufferPointer`(handle) for its own mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CSysDmaBufAlloc {
 public:
  CSysDmaBufAlloc() = default;
  ~CSysDmaBufAlloc();
  CSysDmaBufAlloc(const CSysDmaBufAlloc&) = delete;
  CSysDmaBufAlloc& operator=(const CSysDmaBufAlloc&) = delete;

  // Allocates size bytes (zeroed); returns the size allocated (0 on failure)
  // and the buffer address, device address and handle of the buffer.
  long AllocFastReadOnlySysMemory(long size, uint32_t* bufferAddress, uint32_t* deviceAddress, uint32_t* handle);
  // Frees the buffer of that handle (the address is checked against it).
  void FreeDmaBuf(uint32_t bufferAddress, uint32_t handle);
  // This process's mapping of the buffer of a handle, or nullptr.
  void* BufferPointer(uint32_t handle) const;

 private:
  struct Buffer {
    uint32_t token;
    void* data;
    size_t size;
    std::string name;
  };
  mutable std::mutex m_lock;
  std::map<uint32_t, Buffer> m_buffers;
  uint32_t m_nextHandle = 1;
};

namespace borlix {
// The shared-memory object names of buffers: "BorlixDma_<token>_<pid>_<start>",
// the device address in 8 upper-case hex digits, then the owning process and
// its start time (clock ticks after boot), so that a buffer whose owner is
// gone can be told from one whose process id was merely reused.
// The device side: maps the buffer that a device address names, read-write
// and with every page mapped already (as the host's mapping is); nullptr when
// there is none of this user (or more than one), or it is smaller than size.
// Unmap with UnmapDevice.
// The POSIX shared-memory name ("/...") of this user's buffer of a device
// address, or "" when there is none.
std::string ObjectName(uint32_t deviceAddress);
void* MapDevice(uint32_t deviceAddress, size_t size);
void UnmapDevice(void* data, size_t size);

// Removes the buffers that hosts of this machine folder left when they died
// (this user's objects whose owner is gone); the names removed.
std::vector<std::string> ReclaimLeftBuffers();

// What the last allocation on this thread had to say (names found taken and
// who holds them, buffers reclaimed, why it failed); cleared by each allocation.
const std::vector<std::string>& AllocationNotes();

// Where tokens come from (the system's random source unless a test says otherwise).
using TokenSource = uint32_t (*)();
void SetTokenSource(TokenSource source);
// How many names an allocation tries before it gives up.
constexpr int kNameAttempts = 8;
}  // namespace borlix
