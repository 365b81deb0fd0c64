// The registry's shared store: one REGEDIT4 file in the machine folder,
// shared by every process of the machine.
//
// Every operation takes an flock on "registry.lock" (shared to read,
// exclusive to write) and re-reads the file when it changed since this
// process last read it. A change is written through at once: the whole tree
// goes to a temporary file that is renamed over the store, so a reader never
// sees half a file. The lock file also carries a change counter that every
// writer increments, so that a change is noticed even when the new file
// happens to get the same inode, size and time stamp as the old one.
//
// A file with lines that cannot be read is still used (the bad lines are
// left out, with a note on stderr); before it is first rewritten its exact
// content is copied to "registry.reg.corrupt-<time>", so nothing is lost.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "registry_internal.h"
#include "win/machine.h"

namespace vlx::reg::detail {

namespace {

constexpr const char* kFileName = "registry.reg";
constexpr const char* kLockName = "registry.lock";
constexpr size_t kMaxNotedProblems = 10;

struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t counter = 0;
  bool operator==(const Identity&) const = default;
};

Identity FromStat(const struct stat& st, uint64_t counter) {
  Identity id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.counter = counter;
  return id;
}

LSTATUS FromErrno(int err, LSTATUS fallback) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return fallback;
  }
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The lock file: an flock held for one operation, and the change counter.
class FileLock {
 public:
  FileLock(const std::string& path, bool exclusive) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, machine::SharedMode());
    if (fd_ >= 0) {
      writable_ = true;
    } else {
      // A folder we may only read still lets us read under a shared lock.
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) return;
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        writable_ = false;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the flock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return fd_ >= 0; }
  bool writable() const { return writable_; }

  uint64_t Counter() const {
    uint64_t c = 0;
    if (fd_ >= 0 && ::pread(fd_, &c, sizeof c, 0) != static_cast<ssize_t>(sizeof c)) c = 0;
    return c;
  }
  uint64_t Bump() {
    uint64_t c = Counter() + 1;
    if (::pwrite(fd_, &c, sizeof c, 0) != static_cast<ssize_t>(sizeof c)) {
      // The file identity still tells other processes about the change.
    }
    return c;
  }

 private:
  int fd_ = -1;
  bool writable_ = false;
};

class Store {
 public:
  LSTATUS Read(const std::function<LSTATUS(const Tree&)>& op) {
    std::lock_guard<std::mutex> g(mu_);
    std::string file = StoreFilePath();
    FileLock lock(LockPath(file), false);
    if (LSTATUS st = Refresh(file, lock)) return st;
    return op(tree_);
  }

  LSTATUS Write(const std::function<LSTATUS(Tree&, bool*)>& op) {
    std::lock_guard<std::mutex> g(mu_);
    std::string file = StoreFilePath();
    FileLock lock(LockPath(file), true);
    if (!lock.locked() || !lock.writable()) return ERROR_ACCESS_DENIED;
    if (LSTATUS st = Refresh(file, lock)) return st;
    bool changed = false;
    LSTATUS st = op(tree_, &changed);
    if (!changed) return st;
    EnsureBaseKeys(tree_);
    if (LSTATUS ws = Save(file, lock)) {
      valid_ = false;  // memory is ahead of the file: read it again next time
      return ws;
    }
    return st;
  }

 private:
  static std::string LockPath(const std::string& file) {
    return file.substr(0, file.rfind('/') + 1) + kLockName;
  }

  LSTATUS Refresh(const std::string& file, FileLock& lock) {
    Identity now;
    uint64_t counter = lock.Counter();
    struct stat st{};
    if (::stat(file.c_str(), &st) == 0) {
      now = FromStat(st, counter);
    } else if (errno == ENOENT) {
      now.counter = counter;
    } else {
      valid_ = false;
      return FromErrno(errno, ERROR_CANTREAD);
    }
    if (valid_ && file == file_ && now == id_) return ERROR_SUCCESS;
    return Load(file, now);
  }

  LSTATUS Load(const std::string& file, Identity now) {
    valid_ = false;
    std::string content;
    if (now.exists) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno != ENOENT) return FromErrno(errno, ERROR_CANTREAD);
        uint64_t counter = now.counter;  // removed by hand since the stat: an empty registry
        now = Identity{};
        now.counter = counter;
      } else {
        struct stat st{};
        if (::fstat(fd, &st) != 0) {
          ::close(fd);
          return ERROR_CANTREAD;
        }
        now = FromStat(st, now.counter);
        if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
          ::close(fd);
          NoteOnce(file, now, "the file is larger than 64 MiB; the registry refuses to use it");
          return ERROR_REGISTRY_CORRUPT;
        }
        content.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < content.size()) {
          ssize_t r = ::read(fd, content.data() + got, content.size() - got);
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          got += static_cast<size_t>(r);
        }
        ::close(fd);
        content.resize(got);
      }
    }
    ParsedText parsed = ParseRegText(content);
    Tree t;
    ApplyOps(t, parsed.ops);
    EnsureBaseKeys(t);
    tree_ = std::move(t);
    id_ = now;
    file_ = file;
    valid_ = true;
    damaged_ = !parsed.problems.empty();
    raw_ = damaged_ ? std::move(content) : std::string();
    if (damaged_) NoteProblems(file, parsed.problems);
    return ERROR_SUCCESS;
  }

  void NoteProblems(const std::string& file, const std::vector<std::string>& problems) {
    std::fprintf(stderr, "vlx registry: %s: %zu line(s) could not be read and are ignored:\n", file.c_str(),
                 problems.size());
    for (size_t i = 0; i < problems.size() && i < kMaxNotedProblems; ++i) {
      std::fprintf(stderr, "  %s\n", problems[i].c_str());
    }
    if (problems.size() > kMaxNotedProblems) {
      std::fprintf(stderr, "  ... and %zu more\n", problems.size() - kMaxNotedProblems);
    }
    std::fprintf(stderr, "vlx registry: the file is copied to %s.corrupt-<time> before it is next rewritten\n",
                 file.c_str());
  }

  void NoteOnce(const std::string& file, const Identity& id, const char* what) {
    if (file == notedFile_ && id == notedId_) return;
    notedFile_ = file;
    notedId_ = id;
    std::fprintf(stderr, "vlx registry: %s: %s\n", file.c_str(), what);
  }

  // Copies the unreadable file's exact content beside it.
  bool WriteBackup(const std::string& file) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm tmv{};
    ::localtime_r(&now, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
    for (int n = 0; n < 1000; ++n) {
      std::string name = file + ".corrupt-" + stamp + (n ? "-" + std::to_string(n) : "");
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, machine::SharedMode());
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      bool ok = WriteAll(fd, raw_.data(), raw_.size());
      ok = (::close(fd) == 0) && ok;
      if (ok) std::fprintf(stderr, "vlx registry: unreadable registry file saved as %s\n", name.c_str());
      return ok;
    }
    return false;
  }

  LSTATUS Save(const std::string& file, FileLock& lock) {
    if (damaged_ && !WriteBackup(file)) return ERROR_CANTWRITE;
    std::string text = SerializeTree(tree_);
    std::string tmp = file + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, machine::SharedMode());
    if (fd < 0) return FromErrno(errno, ERROR_CANTWRITE);
    machine::ApplyGroup(fd);
    bool ok = WriteAll(fd, text.data(), text.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return ERROR_CANTWRITE;
    }
    uint64_t counter = lock.Bump();
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return ERROR_CANTWRITE;
    id_ = FromStat(st, counter);
    file_ = file;
    damaged_ = false;
    raw_.clear();
    return ERROR_SUCCESS;
  }

  std::mutex mu_;
  std::string file_;
  bool valid_ = false;
  Identity id_;
  Tree tree_;
  bool damaged_ = false;
  std::string raw_;
  std::string notedFile_;
  Identity notedId_;
};

Store& TheStore() {
  // Never destroyed: registry calls from other static destructors stay safe.
  static Store* store = new Store();
  return *store;
}

}  // namespace

std::string StoreFilePath() { return machine::RegistryFolder() + "/" + kFileName; }

LSTATUS StoreRead(const std::function<LSTATUS(const Tree&)>& op) { return TheStore().Read(op); }

LSTATUS StoreWrite(const std::function<LSTATUS(Tree&, bool*)>& op) { return TheStore().Write(op); }

}  // namespace vlx::reg::detail
