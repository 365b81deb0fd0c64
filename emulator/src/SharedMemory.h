// A named file mapping guarded by a named mutex, and a scope lock on a mutex.
#pragma once

#include <string>

#include "win/filemapping.h"
#include "win/kernel.h"

class CSharedMemory {
 public:
  // No system object until Create. An empty mutex name means the mapping's name + "Mutex".
  CSharedMemory(int size, const wchar_t* mappingName, const wchar_t* mutexName);
  virtual ~CSharedMemory();
  CSharedMemory(const CSharedMemory&) = delete;
  CSharedMemory& operator=(const CSharedMemory&) = delete;

  // Creates or opens the mutex and the mapping (rounded up past the allocation
  // granularity) and maps it; a new mapping is zero-filled under the mutex.
  // *created: the mapping did not exist before. 1 when a view exists, else 0.
  // A mapping that exists with less than the requested size is refused.
  virtual int Create(BOOL* created);
  virtual int Close();

  BYTE* GetView() const { return view_; }
  int GetSize() const { return size_; }
  HANDLE GetMutex() const { return mutex_; }
  // Who kept the mutex when the last Create gave up waiting for it ("" otherwise).
  const std::string& MutexHolder() const { return mutexHolder_; }

  static constexpr int kAllocationGranularity = 65536;

 private:
  int size_;
  std::wstring mappingName_;
  std::wstring mutexName_;
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  BYTE* view_ = nullptr;
  int result_ = 0;
  std::string mutexHolder_;
};

// Owns a mutex for one scope when the wait gets it in time. An abandoned
// mutex is owned too (and released) but does not count as locked.
class CMutexLock {
 public:
  CMutexLock(HANDLE mutex, DWORD timeoutMs);
  ~CMutexLock();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;
  bool Locked() const { return locked_; }
  bool Abandoned() const { return abandoned_; }

 private:
  HANDLE handle_;
  bool locked_ = false;
  bool abandoned_ = false;
};
