// The file writer's files: new files of its own, nothing followed or written
// through at the name, positioned writes with nothing buffered here.
#include "FileTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "vlx/output_file.h"

namespace filewriter {

namespace {
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorFileTooLarge = 223;
constexpr DWORD kErrorWriteFault = 29;
constexpr DWORD kErrorCantResolveFilename = 1921;  // a link where a file was expected
// A full disk on demand, for tests of what a full disk does to a clip:
// VLX_FILEWRITER_DISK_FULL=BYTES[:FAILURES] lets the writers of this process
// grow their files by BYTES bytes in all. A write that would grow them further
// stores what fits and fails with ENOSPC, as a full disk does, until FAILURES
// writes have failed; then the space is back (without FAILURES it never is).
class DiskSpace {
 public:
  // How many of `growth` new bytes fit; all of them when the disk is not full.
  size_t Fits(uint64_t growth) {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh();
    if (!limited_ || used_ + growth <= budget_) return static_cast<size_t>(growth);
    return static_cast<size_t>(budget_ - used_);
  }
  // The outcome of a write that grew the files by `growth` bytes (full: it did not fit).
  void Account(uint64_t growth, bool full) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!limited_) return;
    if (!full) {
      used_ += growth;
    } else if (failuresLeft_ > 0 && --failuresLeft_ == 0) {
      limited_ = false;
    }
  }

 private:
  void Refresh() {
    const char* env = std::getenv("VLX_FILEWRITER_DISK_FULL");
    const std::string setting = env != nullptr ? env : "";
    if (setting == setting_) return;
    setting_ = setting;
    limited_ = false;
    used_ = 0;
    failuresLeft_ = 0;
    char* end = nullptr;
    const unsigned long long budget = std::strtoull(setting.c_str(), &end, 10);
    if (setting.empty() || end == setting.c_str() || (*end != 0 && *end != ':')) return;
    if (*end == ':') {
      const char* count = end + 1;
      const unsigned long failures = std::strtoul(count, &end, 10);
      if (end == count || *end != 0) return;
      failuresLeft_ = failures;
    }
    budget_ = budget;
    limited_ = true;
  }

  std::mutex lock_;
  std::string setting_;
  bool limited_ = false;
  uint64_t budget_ = 0;
  uint64_t used_ = 0;
  unsigned long failuresLeft_ = 0;
};

DiskSpace& Disk() {
  static DiskSpace disk;
  return disk;
}

}  // namespace

HRESULT ResultFromErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return HRESULT_FROM_WIN32(kErrorDiskFull);
    case EFBIG:
      return HRESULT_FROM_WIN32(kErrorFileTooLarge);
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ELOOP:
      return HRESULT_FROM_WIN32(kErrorCantResolveFilename);
    case EISDIR:
    case ENOTDIR:
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
    case EMFILE:
    case ENFILE:
      return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    case 0:
      return HRESULT_FROM_WIN32(kErrorWriteFault);
    default:
      return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
  }
}

FileTarget::~FileTarget() { Close(); }

HRESULT FileTarget::Create(const std::string& path, int folderFd, Publish when) {
  Close();
  if (path.empty()) return E_INVALIDARG;
  const bool inFolder = folderFd >= 0 && path[0] != '/';
  struct stat st {};
  if (fstatat(inFolder ? folderFd : AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    return HRESULT_FROM_WIN32(S_ISLNK(st.st_mode) ? kErrorCantResolveFilename : ERROR_BAD_PATHNAME);
  }
  auto file = inFolder ? std::make_unique<vlx::cli::CReplacingOutput>(folderFd, path)
                       : std::make_unique<vlx::cli::CReplacingOutput>(path);
  std::string why;
  if (!file->Open(&why)) return ResultFromErrno(errno);
  if (when == Publish::kWhenComplete) {
    fd_ = file->Fd();
    pending_ = std::move(file);
    return S_OK;
  }
  if (!file->Publish(&why)) return ResultFromErrno(errno);
  fd_ = file->ReleaseFd();
  return S_OK;
}

HRESULT FileTarget::Commit() {
  if (!pending_) return S_OK;
  std::string why;
  const bool ok = pending_->Commit(&why);
  const int err = errno;
  fd_ = -1;
  pending_.reset();
  return ok ? S_OK : ResultFromErrno(err);
}

HRESULT FileTarget::WriteAt(uint64_t offset, const BYTE* data, size_t length) {
  if (fd_ < 0) return E_UNEXPECTED;
  if (length > 0 && data == nullptr) return E_POINTER;
  if (offset > static_cast<uint64_t>(INT64_MAX) - length) return E_INVALIDARG;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return ResultFromErrno(errno);
  const uint64_t sizeBefore = static_cast<uint64_t>(st.st_size);
  const uint64_t growth = offset + length > sizeBefore ? offset + length - sizeBefore : 0;
  const size_t fits = Disk().Fits(growth);
  const bool full = fits < growth;
  // What fits of a write that does not: up to the disk's last free byte.
  const uint64_t diskEnd = sizeBefore + fits;
  const size_t storable =
      !full ? length : static_cast<size_t>(std::min<uint64_t>(length, diskEnd > offset ? diskEnd - offset : 0));
  HRESULT hr = S_OK;
  size_t done = 0;
  while (hr == S_OK && done < storable) {
    const ssize_t n = pwrite(fd_, data + done, storable - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      hr = ResultFromErrno(errno);
    } else if (n == 0) {
      hr = ResultFromErrno(0);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (hr == S_OK && full) hr = ResultFromErrno(ENOSPC);
  Disk().Account(growth, full);
  // A write that fails leaves the file no longer than it was: its first bytes
  // would otherwise stand after the file's last whole piece.
  if (FAILED(hr) && offset + done > sizeBefore && ftruncate(fd_, static_cast<off_t>(sizeBefore)) != 0) {
    return ResultFromErrno(errno);
  }
  return hr;
}

HRESULT FileTarget::Sync() {
  if (fd_ < 0) return S_OK;
  return fsync(fd_) == 0 ? S_OK : ResultFromErrno(errno);
}

void FileTarget::Close() {
  if (pending_) {
    pending_.reset();  // closes and removes the file never committed
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

FolderHandle::~FolderHandle() { Close(); }

HRESULT FolderHandle::Open(const std::string& path) {
  Close();
  const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ResultFromErrno(errno);
  fd_ = fd;
  return S_OK;
}

HRESULT FolderHandle::Sync() {
  if (fd_ < 0) return S_OK;
  return fsync(fd_) == 0 ? S_OK : ResultFromErrno(errno);
}

void FolderHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace filewriter
