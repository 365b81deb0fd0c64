// The files a file writer writes, on POSIX calls: always a new file of this
// process's own (what stood at the name is never opened, emptied or written
// through; a link, folder, device or pipe there is refused as it is), written
// with positioned writes straight to the kernel (nothing buffered here, so a
// reader sees every byte as soon as the write returns) and synced on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vlx/output_file.h"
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

  // When the new file takes the name: at once (a recording, read while it
  // grows; an earlier file of that name is replaced by the new, empty one),
  // or by Commit once whole (a file that is whole or not there).
  enum class Publish { kAtOnce, kWhenComplete };
  // Makes a new file for path (a name in the folder folderFd when it is not
  // -1 and the path is relative). A link at the name, a folder, a device or a
  // pipe is refused without being changed; an existing regular file is
  // replaced, never written into.
  HRESULT Create(const std::string& path, int folderFd = -1, Publish when = Publish::kAtOnce);
  // A file made with Publish::kWhenComplete: synced and put in place.
  HRESULT Commit();
  // Writes all length bytes at offset. A write that cannot be completed fails
  // and leaves the file no longer than it was (bytes it overwrote within the
  // file stay overwritten). VLX_FILEWRITER_DISK_FULL (FileTarget.cpp) makes the
  // disk fill up on demand.
  HRESULT WriteAt(uint64_t offset, const BYTE* data, size_t length);
  HRESULT Sync();
  // Closes the file; one never committed is removed.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::unique_ptr<vlx::cli::CReplacingOutput> pending_;  // until Commit (kWhenComplete)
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
