// The files a file writer writes, on POSIX calls: opened without following a
// link at the last component, refused when they are not regular files, written
// with positioned writes straight to the kernel (nothing buffered here, so a
// reader sees every byte as soon as the write returns) and synced on request.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace filewriter {

// Results as HRESULTs, from errno (ENOSPC and EDQUOT: disk full; EFBIG: file
// too large; a write that stores nothing: write fault).
HRESULT ResultFromErrno(int err);

class FileTarget {
 public:
  FileTarget() = default;
  ~FileTarget();
  FileTarget(const FileTarget&) = delete;
  FileTarget& operator=(const FileTarget&) = delete;

  // Creates or opens path (relative to folderFd when it is not -1 and the path
  // is relative) and truncates it to 0 bytes. A link at the last component, a
  // folder, a device or a pipe is refused without being changed.
  HRESULT Create(const std::string& path, int folderFd = -1);
  // Writes all length bytes at offset. A write that cannot be completed fails
  // and leaves the file no longer than it was (bytes it overwrote within the
  // file stay overwritten). VLX_FILEWRITER_DISK_FULL (FileTarget.cpp) makes the
  // disk fill up on demand.
  HRESULT WriteAt(uint64_t offset, const BYTE* data, size_t length);
  HRESULT Sync();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A folder opened without following a link at its last component (for the
// per-sample files and for syncing their entries).
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  HRESULT Open(const std::string& path);
  HRESULT Sync();
  void Close();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace filewriter
