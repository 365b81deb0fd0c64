// Windows drive paths as folders under the machine folder: a ".." component is
// refused, so a path never leaves its drive's folder.
#include "win/winpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "vlx/output_file.h"
#include "win/machine.h"

namespace vlx::winpath {

namespace {

// The components after the drive: "X:\a\b" gives {"x", "a", "b"}.
bool SplitDrivePath(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/')) {
    return false;
  }
  parts->push_back(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])))));
  std::string part;
  auto flush = [&]() {
    if (part.empty()) return true;  // repeated separators collapse
    if (part == "." || part == "..") return false;
    parts->push_back(part);
    part.clear();
    return true;
  };
  for (size_t i = 3; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' || c == '/') {
      if (!flush()) return false;
      continue;
    }
    if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"|?*", c)) return false;
    part += c;
  }
  return flush();
}

DWORD ErrorOfErrno(int err, DWORD missing) {
  switch (err) {
    case ENOENT: return missing;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC: return ERROR_CANTWRITE;
    default: return ERROR_ACCESS_DENIED;  // ELOOP (a link), EISDIR, EACCES, ...
  }
}

// Opens the folder that holds the last component, walking from the drives
// folder without following links. Returns -1 with the last error set.
int OpenParent(const std::vector<std::string>& parts) {
  const std::string drives = DrivesFolder();
  if (drives.empty()) return -1;
  int dir = ::open(drives.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
    int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    struct stat st{};
    if (next < 0 && ::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    ::close(dir);
    dir = next;
    if (dir < 0) SetLastError(ErrorOfErrno(err, ERROR_PATH_NOT_FOUND));
  }
  return dir;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool CopyData(int from, int to) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

std::string DrivesFolder() {
  std::string folder;
  try {
    folder = vlx::machine::Folder() + "/drives";
  } catch (const vlx::machine::UnsafeFolder&) {
    SetLastError(ERROR_ACCESS_DENIED);  // the machine folder's check has said why
    return {};
  }
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

std::string HostPath(const std::string& windowsPath) {
  std::vector<std::string> parts;
  if (!SplitDrivePath(windowsPath, &parts)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return {};
  }
  std::string out = DrivesFolder();
  if (out.empty()) return {};
  for (const auto& p : parts) out += "/" + p;
  return out;
}

}  // namespace vlx::winpath

BOOL CopyFileA(LPCSTR existingFile, LPCSTR newFile, BOOL failIfExists) {
  using namespace vlx::winpath;
  std::vector<std::string> from, to;
  if (!existingFile || !newFile || !SplitDrivePath(existingFile, &from) || !SplitDrivePath(newFile, &to) ||
      from.size() < 2 || to.size() < 2) {
    SetLastError(ERROR_BAD_PATHNAME);
    return FALSE;
  }
  Fd fromDir(OpenParent(from));
  if (fromDir.get() < 0) return FALSE;
  Fd source(::openat(fromDir.get(), from.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (source.get() < 0) {
    SetLastError(ErrorOfErrno(errno, ERROR_FILE_NOT_FOUND));
    return FALSE;
  }
  if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ::fcntl(source.get(), F_SETFL, 0);

  Fd toDir(OpenParent(to));
  if (toDir.get() < 0) return FALSE;
  struct stat target{};
  if (::fstatat(toDir.get(), to.back().c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (!S_ISREG(target.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // A new file of this process's own beside the target, put in its place
  // whole: nothing that stood at any name is opened, emptied or removed.
  vlx::cli::CReplacingOutput out(toDir.get(), to.back(), 0600);
  std::string why;
  if (!out.Open(&why)) {
    SetLastError(ErrorOfErrno(errno, ERROR_PATH_NOT_FOUND));
    return FALSE;
  }
  if (!CopyData(source.get(), out.Fd())) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  // failIfExists: fails when the target appeared meanwhile; otherwise replaces it.
  if (!(failIfExists ? out.CommitNew(&why) : out.Commit(&why))) {
    SetLastError(failIfExists && errno == EEXIST ? ERROR_FILE_EXISTS : ERROR_CANTWRITE);
    return FALSE;
  }
  return TRUE;
}
