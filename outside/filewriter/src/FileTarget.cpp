/*
 * Writes a file through a POSIX descriptor and turns each failure into an HRESULT built from a
 * Win32 error code. FileTarget opens or creates a regular file, relative to a given directory
 * descriptor or to the working directory, and truncates it. It then writes blocks at absolute
 * offsets and can fsync them. FolderHandle opens a directory, which can then be fsynced or whose
 * descriptor can serve as that base. Both close their descriptor on destruction, on Close and at
 * the start of each Create or Open, so each object holds at most one descriptor.
 */
#include "FileTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace filewriter {

namespace {
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorFileTooLarge = 223;
constexpr DWORD kErrorWriteFault = 29;
constexpr DWORD kErrorCantResolveFilename = 1921;  // a link where a file was expected
}  // namespace

// The 0 case is reached from WriteAt when pwrite reports zero bytes written without an errno, and
// gives the write-fault code; any errno not listed falls to ERROR_CANTWRITE.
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

HRESULT FileTarget::Create(const std::string& path, int folderFd) {
  // Closing first means a failed Create leaves the object with no descriptor rather than the
  // previous file.
  Close();
  if (path.empty()) return E_INVALIDARG;
  // O_NONBLOCK: opening a pipe must not wait for a reader before it is refused.
  const int fd = openat(folderFd >= 0 ? folderFd : AT_FDCWD, path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return ResultFromErrno(errno);
  struct stat st {};
  // Only a regular file is accepted: a FIFO, device or socket that opened is closed again and
  // refused with ERROR_BAD_PATHNAME.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  }
  const int flags = fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared once the file is known to be regular, so later writes block normally;
  // truncation comes only after that check, so nothing but a regular file is emptied.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return ResultFromErrno(err);
  }
  fd_ = fd;
  return S_OK;
}

HRESULT FileTarget::WriteAt(uint64_t offset, const BYTE* data, size_t length) {
  if (fd_ < 0) return E_UNEXPECTED;
  if (length > 0 && data == nullptr) return E_POINTER;
  // Refuses a range whose end would pass INT64_MAX, so the off_t cast cannot overflow: offset
  // INT64_MAX - 10 with length 11 is E_INVALIDARG.
  if (offset > static_cast<uint64_t>(INT64_MAX) - length) return E_INVALIDARG;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal interruption retries the same chunk; a short write just advances done, and the
      // loop writes the rest at offset + done.
      if (errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    if (n == 0) return ResultFromErrno(0);
    done += static_cast<size_t>(n);
  }
  return S_OK;
}

HRESULT FileTarget::Sync() {
  // With no open file there is nothing to flush, so success is reported.
  if (fd_ < 0) return S_OK;
  return fsync(fd_) == 0 ? S_OK : ResultFromErrno(errno);
}

void FileTarget::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FolderHandle::~FolderHandle() { Close(); }

HRESULT FolderHandle::Open(const std::string& path) {
  Close();
  // An empty path means the working directory; O_NOFOLLOW refuses a symbolic link as the last
  // component.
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
