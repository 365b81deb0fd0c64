// A named mapping guarded by its named mutex: the creator holds the mutex until
// the mapping is zeroed, so a second process never reads it half made.
#include "SharedMemory.h"

#include <cstring>

CSharedMemory::CSharedMemory(int size, const wchar_t* mappingName, const wchar_t* mutexName)
    : size_(size), mappingName_(mappingName ? mappingName : L""), mutexName_(mutexName ? mutexName : L"") {
  // Owner-only objects: the platform never makes them world-accessible, so no
  // security descriptor is passed.
  mappingName_.resize(std::min<size_t>(mappingName_.size(), 259));
  mutexName_.resize(std::min<size_t>(mutexName_.size(), 259));
}

CSharedMemory::~CSharedMemory() { Close(); }

int CSharedMemory::Create(BOOL* created) {
  BOOL dummy = FALSE;
  if (!created) created = &dummy;
  *created = FALSE;
  if (size_ <= 0 || mappingName_.empty()) return result_ = 0;
  if (mutexName_.empty()) mutexName_ = mappingName_ + L"Mutex";

  const int requested = size_;
  mutexHolder_.clear();
  mutex_ = CreateMutexW(nullptr, TRUE, mutexName_.c_str());
  if (!mutex_) return result_ = 0;
  // An existing mutex is not owned by asking for it: wait for it like any reader.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    DWORD r = WaitForSingleObject(mutex_, 3000);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
      if (r == WAIT_TIMEOUT) mutexHolder_ = VlxMutexHolder(mutex_);
      Close();
      return result_ = 0;
    }
  }

  const DWORD rounded = static_cast<DWORD>(size_ / kAllocationGranularity * kAllocationGranularity +
                                           kAllocationGranularity);
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, rounded, mappingName_.c_str());
  if (mapping_) {
    *created = GetLastError() != ERROR_ALREADY_EXISTS;
    size_ = static_cast<int>(VlxGetFileMappingSize(mapping_));
    if (size_ >= requested) view_ = static_cast<BYTE*>(MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (view_ && *created) std::memset(view_, 0, static_cast<size_t>(size_));
  }
  ReleaseMutex(mutex_);
  if (!view_) {
    Close();
    return result_ = 0;
  }
  return result_ = 1;
}

int CSharedMemory::Close() {
  bool ok = true;
  if (view_) ok = UnmapViewOfFile(view_) && ok;
  if (mapping_) ok = CloseHandle(mapping_) && ok;
  if (mutex_) ok = CloseHandle(mutex_) && ok;
  view_ = nullptr;
  mapping_ = nullptr;
  mutex_ = nullptr;
  return ok ? 1 : 0;
}

CMutexLock::CMutexLock(HANDLE mutex, DWORD timeoutMs) : handle_(mutex) {
  if (!handle_) return;
  const DWORD r = WaitForSingleObject(handle_, timeoutMs);
  locked_ = r == WAIT_OBJECT_0;
  abandoned_ = r == WAIT_ABANDONED;
}

CMutexLock::~CMutexLock() {
  if (locked_ || abandoned_) ReleaseMutex(handle_);
}
