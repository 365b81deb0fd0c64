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
  };
  mutable std::mutex m_lock;
  std::map<uint32_t, Buffer> m_buffers;
  uint32_t m_nextHandle = 1;
};

namespace borlix {
// The shared-memory name of the buffer a device address names (machine-local).
std::string ObjectName(uint32_t deviceAddress);
// The device side: maps the buffer that a device address names, read-write
// and with every page mapped already (as the host's mapping is); nullptr when
// there is none or it is smaller than size. Unmap with UnmapDevice.
void* MapDevice(uint32_t deviceAddress, size_t size);
void UnmapDevice(void* data, size_t size);
}  // namespace borlix
