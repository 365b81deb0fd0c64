// File mappings backed by memory: named ones over POSIX shared memory (shared
// by the processes of one machine folder, with the lifetime rule of
// kernel_shm.h), unnamed ones over an anonymous memory file. Views are plain
// shared mmaps and stay valid after the mapping's handles are closed.
#include "win/filemapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "kernel_guard.h"
#include "kernel_objects.h"
#include "kernel_shm.h"
#include "win/machine.h"

namespace vlx::kernel {

namespace {

constexpr DWORD kSectionAllAccess = FILE_MAP_ALL_ACCESS;

class MappingObject final : public KObject {
 public:
  // Named: the shared object holds the descriptor. Unnamed: fd is owned here.
  MappingObject(std::unique_ptr<SharedObject> shared, int fd, uint64_t size, DWORD protect)
      : shared_(std::move(shared)), fd_(fd), size_(size), protect_(protect) {}
  ~MappingObject() override {
    if (!shared_) ::close(fd_);
  }
  int Fd() const { return shared_ ? shared_->Fd() : fd_; }
  uint64_t Size() const { return size_; }
  bool Writable() const { return protect_ == PAGE_READWRITE && (!shared_ || shared_->Writable()); }
  bool OthersMayWrite() const { return shared_ && shared_->OthersMayWrite(); }
  std::string Name() const { return shared_ ? "shared object " + shared_->Name() : std::string("an unnamed mapping"); }

 private:
  std::unique_ptr<SharedObject> shared_;
  int fd_;
  uint64_t size_;
  DWORD protect_;
};

// Gives a new object its size, backed at once: the original platform commits
// page-file space when the section is created, so running out shows here and
// not as a fault on first touch. New memory reads as zero.
bool SizeNewObject(int fd, uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (rc != 0 && rc != EOPNOTSUPP) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// Base address -> length of every view of this process.
struct ViewTable {
  std::mutex lock;
  std::map<const void*, size_t> views;
};

ViewTable& Views() {
  static ViewTable* table = new ViewTable;  // never destroyed: views may be unmapped during exit
  return *table;
}

std::shared_ptr<KObject> OpenShared(const std::wstring& name, SharedObject::Mode mode, uint64_t size, DWORD protect,
                                    bool* created, SharedObject::GroupWrites groupWrites = SharedObject::GroupWrites::kNo) {
  const std::string shmName = SharedObjectName(name, "");
  if (shmName.empty()) return nullptr;
  std::unique_ptr<SharedObject> shared = SharedObject::Acquire(
      shmName, mode, [&](int fd) { return SizeNewObject(fd, size); }, created, groupWrites);
  if (!shared) return nullptr;
  const uint64_t actual = shared->Size();
  if (actual == 0) {
    SetLastError(ERROR_INVALID_HANDLE);  // not a mapping of this system
    return nullptr;
  }
  // An existing mapping keeps its own size, as on the original platform;
  // opening it never resizes it.
  return std::make_shared<MappingObject>(std::move(shared), -1, actual, protect);
}

}  // namespace

}  // namespace vlx::kernel

using namespace vlx::kernel;

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name) {
  if (hFile != INVALID_HANDLE_VALUE) {
    // Only memory-backed mappings exist here.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const DWORD page = protect & 0xFFu;
  if (page != PAGE_READWRITE && page != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  const std::wstring key = NormalizeObjectName(name);
  if (key.empty()) {
    int fd = ::memfd_create("vlx-mapping", MFD_CLOEXEC);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return nullptr;
    }
    if (!SizeNewObject(fd, size)) {
      ::close(fd);
      return nullptr;
    }
    HANDLE h = InsertHandle(std::make_shared<MappingObject>(nullptr, fd, size, page), kSectionAllAccess);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  if (key.size() > 260) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  bool created = false;
  bool existed = false;
  std::shared_ptr<KObject> obj = FindOrMakeNamed(
      key,
      [&] {
        return OpenShared(key, SharedObject::Mode::CreateOrOpen, size, page, &created,
                          (protect & SEC_VLX_GROUP_WRITES) ? SharedObject::GroupWrites::kYes
                                                           : SharedObject::GroupWrites::kNo);
      },
      &existed);
  if (!obj) return nullptr;
  auto mapping = std::dynamic_pointer_cast<MappingObject>(obj);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (page == PAGE_READWRITE && !mapping->Writable()) {
    SetLastError(ERROR_ACCESS_DENIED);  // an existing mapping this user may only read
    return nullptr;
  }
  HANDLE h = InsertHandle(std::move(obj), kSectionAllAccess);
  if (!h) return nullptr;
  SetLastError(!existed && created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
  std::wstring w = WideName(name);
  return CreateFileMappingW(hFile, sa, protect, sizeHigh, sizeLow, name ? w.c_str() : nullptr);
}

HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name) {
  const std::wstring key = NormalizeObjectName(name);
  if (key.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (key.size() > 260) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  bool created = false;
  bool existed = false;
  std::shared_ptr<KObject> obj = FindOrMakeNamed(
      key, [&] { return OpenShared(key, SharedObject::Mode::OpenOnly, 0, PAGE_READWRITE, &created); }, &existed);
  if (!obj) return nullptr;
  auto mapping = std::dynamic_pointer_cast<MappingObject>(obj);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Write access to a mapping this user may only read (in group mode, the
  // owner's that members read) is refused, as the original refuses an access
  // its security descriptor does not grant.
  if ((access & FILE_MAP_WRITE) && !mapping->Writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE h = InsertHandle(std::move(obj), access);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name) {
  std::wstring w = WideName(name);
  return OpenFileMappingW(access, inherit, name ? w.c_str() : nullptr);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  DWORD handleAccess = 0;
  std::shared_ptr<MappingObject> m = LookupAs<MappingObject>(mapping, &handleAccess);
  if (!m) return nullptr;
  const bool write = (access & FILE_MAP_WRITE) != 0;
  const bool read = write || (access & FILE_MAP_READ) != 0;
  if (!read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A write view needs a writable mapping and a handle opened for writing.
  if ((write && (!m->Writable() || !(handleAccess & FILE_MAP_WRITE))) ||
      !(handleAccess & (FILE_MAP_READ | FILE_MAP_WRITE))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  const uint64_t pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  if (offset % pageSize != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= m->Size() || bytes > m->Size() - offset) {
    SetLastError(ERROR_ACCESS_DENIED);  // beyond the end of the mapping
    return nullptr;
  }
  const size_t length = bytes ? bytes : static_cast<size_t>(m->Size() - offset);
  const int prot = write ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base = ::mmap(nullptr, length, prot, MAP_SHARED, m->Fd(), static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Another user may shrink the object under this view: a view that cannot
  // be guarded (the process's table of guarded ranges is full) is not made,
  // for a touch past the new end would end the process.
  if (m->OthersMayWrite() && !GuardRange(base, length, prot)) {
    ::munmap(base, length);
    vlx::machine::ReportProblem("a view of " + m->Name() +
                                " was refused: other users may cut that mapping short, and every range this "
                                "process can guard against that is in use; unmap views no longer needed");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ViewTable& v = Views();
  std::lock_guard lock(v.lock);
  v.views[base] = length;
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  size_t length = 0;
  {
    ViewTable& v = Views();
    std::lock_guard lock(v.lock);
    auto it = v.views.find(base);
    if (it == v.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    v.views.erase(it);
  }
  UnguardRange(base);
  ::munmap(const_cast<void*>(base), length);
  return TRUE;
}

SIZE_T VlxGetFileMappingSize(HANDLE mapping) {
  std::shared_ptr<MappingObject> m = LookupAs<MappingObject>(mapping);
  return m ? static_cast<SIZE_T>(m->Size()) : 0;
}

BOOL VlxViewLost(LPCVOID base) { return RangeLost(base) ? TRUE : FALSE; }
