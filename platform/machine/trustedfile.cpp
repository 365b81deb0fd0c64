// Opening, checking, loading and running code files through one descriptor
// (see vlx/trustedfile.h).
#include "vlx/trustedfile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace vlx {
namespace {

constexpr int kMaxLinks = 40;

std::string Octal(mode_t m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

bool TrustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Why a folder on the way may not be trusted, "" when it may.
std::string FolderProblem(const struct stat& st) {
  if (!TrustedOwner(st.st_uid)) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (OthersMayWrite(st) && !(st.st_mode & S_ISVTX)) {
    return "may be written by its group or others (mode " + Octal(st.st_mode) + ")";
  }
  return {};
}

// What each step of a walk needs to know about the folder it stands in.
struct Folder {
  int fd = -1;  // O_PATH
  std::string shown;  // its path as walked, for messages
  bool sticky = false;  // others may write, but only remove their own entries
};

class Walk {
 public:
  ~Walk() { Close(); }

  // Walks every component of `path` but the last, following links of this
  // user or root; leaves the folder of the last component and its name.
  DWORD ToLast(const std::string& path, std::string* why) {
    if (path.empty() || path[0] != '/') {
      *why = "'" + path + "' is not an absolute path";
      return ERROR_BAD_PATHNAME;
    }
    if (DWORD e = Root(why)) return e;
    std::deque<std::string> parts = Split(path);
    int links = 0;
    while (!parts.empty()) {
      std::string name = std::move(parts.front());
      parts.pop_front();
      if (parts.empty()) {
        last_ = std::move(name);
        return ERROR_SUCCESS;
      }
      const std::string shown = Joined(folder_.shown, name);
      const int fd = ::openat(folder_.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return FromErrno(errno, shown, ERROR_PATH_NOT_FOUND, why);
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return FromErrno(err, shown, ERROR_PATH_NOT_FOUND, why);
      }
      if (DWORD e = CheckEntry(st, name, shown, why)) {
        ::close(fd);
        return e;
      }
      if (S_ISLNK(st.st_mode)) {
        std::string target;
        const bool read = ReadLink(fd, &target);
        ::close(fd);
        if (!read) return FromErrno(errno, shown, ERROR_PATH_NOT_FOUND, why);
        if (++links > kMaxLinks) {
          *why = path + ": too many links on the way";
          return ERROR_ACCESS_DENIED;
        }
        std::deque<std::string> more = Split(target);
        parts.insert(parts.begin(), more.begin(), more.end());
        if (target[0] == '/' && (Root(why) != ERROR_SUCCESS)) return ERROR_ACCESS_DENIED;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        ::close(fd);
        *why = shown + " is not a folder";
        return ERROR_PATH_NOT_FOUND;
      }
      if (std::string problem = FolderProblem(st); !problem.empty()) {
        ::close(fd);
        *why = "folder " + shown + " " + problem;
        return ERROR_ACCESS_DENIED;
      }
      Enter(fd, shown, st);
    }
    // "/" alone: the root is the last component's folder and itself.
    last_ = ".";
    return ERROR_SUCCESS;
  }

  // Opens the last component without following it (O_PATH).
  DWORD OpenLast(int* fd, struct stat* st, std::string* why) {
    const std::string shown = LastShown();
    *fd = ::openat(folder_.fd, last_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0) return FromErrno(errno, shown, ERROR_FILE_NOT_FOUND, why);
    if (::fstat(*fd, st) != 0) {
      const int err = errno;
      ::close(*fd);
      *fd = -1;
      return FromErrno(err, shown, ERROR_FILE_NOT_FOUND, why);
    }
    return ERROR_SUCCESS;
  }

  // The last component's entry in a sticky folder must be ours or root's.
  DWORD CheckLastEntry(const struct stat& st, std::string* why) const { return CheckEntry(st, last_, LastShown(), why); }

  std::string LastShown() const { return last_ == "." ? folder_.shown : Joined(folder_.shown, last_); }

 private:
  static std::deque<std::string> Split(const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(start, end - start);
      if (!part.empty() && part != ".") parts.push_back(std::move(part));
      start = end + 1;
    }
    return parts;
  }

  static bool ReadLink(int fd, std::string* target) {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
      if (n >= 0) errno = ENAMETOOLONG;
      return false;
    }
    buf.resize(static_cast<size_t>(n));
    *target = std::move(buf);
    return true;
  }

  static DWORD FromErrno(int err, const std::string& shown, DWORD missing, std::string* why) {
    *why = shown + ": " + std::strerror(err);
    if (err == ENOENT) return missing;
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return ERROR_ACCESS_DENIED;
  }

  // Taking an entry from a sticky folder others may write: only one of ours.
  DWORD CheckEntry(const struct stat& st, const std::string& name, const std::string& shown, std::string* why) const {
    if (S_ISLNK(st.st_mode) && !TrustedOwner(st.st_uid)) {
      *why = shown + " is a link of another user (uid " + std::to_string(st.st_uid) + ")";
      return ERROR_ACCESS_DENIED;
    }
    if (folder_.sticky && name != ".." && !TrustedOwner(st.st_uid)) {
      *why = shown + " belongs to another user (uid " + std::to_string(st.st_uid) + ") in the shared folder " +
             folder_.shown;
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
  }

  DWORD Root(std::string* why) {
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      *why = std::string("/: ") + std::strerror(errno);
      return ERROR_ACCESS_DENIED;
    }
    if (std::string problem = FolderProblem(st); !problem.empty()) {
      ::close(fd);
      *why = "folder / " + problem;
      return ERROR_ACCESS_DENIED;
    }
    Enter(fd, "/", st);
    return ERROR_SUCCESS;
  }

  void Enter(int fd, const std::string& shown, const struct stat& st) {
    Close();
    folder_.fd = fd;
    folder_.shown = shown;
    folder_.sticky = OthersMayWrite(st);  // FolderProblem let it pass: it is sticky
  }

  void Close() {
    if (folder_.fd >= 0) ::close(folder_.fd);
    folder_.fd = -1;
  }

  Folder folder_;
  std::string last_;
};

// Handles given out by LoadTrustedLibrary, with the descriptor that names
// each library and the count of loads not yet balanced (0: unloaded by us,
// but still loaded by someone else, so its descriptor stays). One recursive lock
// spans dlopen and dlclose (a library's initialisers may load others), so a
// descriptor is never closed while a load of its library is on its way.
struct LoadedTable {
  std::recursive_mutex mutex;
  struct Entry {
    int fd = -1;
    long loads = 0;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::map<void*, Entry> byHandle;
};

LoadedTable& Loaded() {
  static LoadedTable* table = new LoadedTable;  // never destroyed: unloads may come from static destructors
  return *table;
}

std::string FdName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True while the library loaded under descriptor fd is still loaded as `handle`.
bool StillNamedBy(int fd, void* handle) {
  void* still = ::dlopen(FdName(fd).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!still) return false;
  ::dlclose(still);
  return still == handle;
}

// The loader's words with the descriptor's name replaced by the path.
std::string LoaderWords(const char* said, const std::string& fdName, const std::string& path) {
  std::string text = said ? said : "does not load";
  for (size_t at = text.find(fdName); at != std::string::npos; at = text.find(fdName, at + path.size())) {
    text.replace(at, fdName.size(), path);
  }
  return text.find(path) == std::string::npos ? path + ": " + text : text;
}

}  // namespace

TrustedFile::~TrustedFile() {
  if (fd_ >= 0) ::close(fd_);
}

TrustedFile::TrustedFile(TrustedFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

TrustedFile& TrustedFile::operator=(TrustedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

int TrustedFile::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

DWORD OpenTrustedFile(const std::string& path, TrustedFile* file, std::string* why) {
  *file = TrustedFile();
  Walk walk;
  if (DWORD e = walk.ToLast(path, why)) return e;
  int fd = -1;
  struct stat st {};
  if (DWORD e = walk.OpenLast(&fd, &st, why)) return e;
  const std::string shown = walk.LastShown();
  std::string problem;
  if (S_ISLNK(st.st_mode)) {
    problem = "is a link; name the file itself";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "is not a regular file";
  } else if (!TrustedOwner(st.st_uid)) {
    problem = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if (OthersMayWrite(st)) {
    problem = "may be written by its group or others (mode " + Octal(st.st_mode) + ")";
  }
  if (!problem.empty()) {
    ::close(fd);
    *why = shown + " " + problem;
    return ERROR_ACCESS_DENIED;
  }
  file->fd_ = fd;
  file->path_ = path;
  return ERROR_SUCCESS;
}

DWORD CheckTrustedFolders(const std::string& folder, std::string* why) {
  Walk walk;
  if (DWORD e = walk.ToLast(folder, why)) return e;
  int fd = -1;
  struct stat st {};
  if (DWORD e = walk.OpenLast(&fd, &st, why)) return e;
  ::close(fd);
  const std::string shown = walk.LastShown();
  if (!S_ISDIR(st.st_mode)) {
    *why = shown + (S_ISLNK(st.st_mode) ? " is a link" : " is not a folder");
    return ERROR_ACCESS_DENIED;
  }
  if (std::string problem = FolderProblem(st); !problem.empty()) {
    *why = "folder " + shown + " " + problem;
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

void* LoadTrustedLibrary(TrustedFile file, int dlopenFlags, std::string* why) {
  if (!file.IsOpen()) {
    *why = "no library";
    return nullptr;
  }
  const std::string path = file.Path();
  std::string name = FdName(file.Fd());
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  LoadedTable& t = Loaded();
  std::lock_guard<std::recursive_mutex> lock(t.mutex);
  // A file already loaded is opened by the name it was first loaded by. The
  // loader would otherwise add this descriptor's name to that library for
  // good, and the next file opened under this number would load as it.
  for (auto& [loaded, entry] : t.byHandle) {
    if (entry.dev == st.st_dev && entry.ino == st.st_ino && (entry.loads > 0 || StillNamedBy(entry.fd, loaded))) {
      name = FdName(entry.fd);
      break;
    }
  }
  void* handle = ::dlopen(name.c_str(), dlopenFlags);
  if (!handle) {
    *why = LoaderWords(::dlerror(), name, path);
    return nullptr;
  }
  auto [it, fresh] = t.byHandle.try_emplace(handle);
  auto& entry = it->second;
  if (!fresh && entry.loads == 0 && !StillNamedBy(entry.fd, handle)) {
    // The library kept under that handle has gone since: this is another one.
    ::close(entry.fd);
    fresh = true;
  }
  // A library loaded before keeps the name it was first loaded by.
  if (fresh) {
    entry.fd = file.Release();
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
  }
  ++entry.loads;
  return handle;
}

bool UnloadTrustedLibrary(void* handle) {
  LoadedTable& t = Loaded();
  std::lock_guard<std::recursive_mutex> lock(t.mutex);
  auto it = handle ? t.byHandle.find(handle) : t.byHandle.end();
  if (it == t.byHandle.end() || it->second.loads == 0) return false;
  const int fd = it->second.fd;
  ::dlclose(handle);
  if (--it->second.loads > 0) return true;
  // A library may outlive its last dlclose here (held by another loader, or
  // by unique C++ symbols). Its name must then stay valid, and no other
  // library may be opened under that number: the descriptor is kept.
  if (StillNamedBy(fd, handle)) return true;
  ::close(fd);
  t.byHandle.erase(it);
  return true;
}

int ExecTrustedFile(const TrustedFile& file, char* const argv[], char* const envp[]) {
  const int fd = file.Fd();
  ::syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH);
  // A script's interpreter is handed /dev/fd/N: the descriptor must stay open.
  if (errno == ENOENT && ::fcntl(fd, F_SETFD, 0) == 0) ::syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH);
  return -1;
}

}  // namespace vlx
