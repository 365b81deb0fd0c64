// The registry's shared store: one REGEDIT4 file in the machine folder,
// shared by every process of the machine.
//
// Every operation of the owner's takes an flock on "registry.lock" (shared
// to read, exclusive to write; members of the machine group read without
// it) and re-reads the file when it changed since this
// process last read it. A change is written through at once: the whole tree
// goes to a new temporary file that is synced and renamed over the store,
// and the folder is synced, so a reader never sees half a file and a crash
// leaves the old or the new one. The lock file also carries a change counter that every
// writer increments, so that a change is noticed even when the new file
// happens to get the same inode, size and time stamp as the old one.
//
// The file ends with an end marker, so that a file cut short is noticed. A
// damaged file (lines that cannot be read, deletion lines, no marker) is
// still used (the bad lines are left out, reported on stderr and in the
// event log); before it is first rewritten its exact content is copied to
// "registry.reg.corrupt-<time>", so nothing is lost. A change that would
// make the file larger than its limit is refused. Files are never opened
// through links or used when another user could have made them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "registry_internal.h"
#include "vlx/output_file.h"
#include "vlx/ownerlock.h"
#include "win/machine.h"

namespace vlx::reg::detail {

namespace {

constexpr const char* kFileName = "registry.reg";
constexpr const char* kLockName = "registry.lock";
constexpr size_t kMaxNotedProblems = 10;
// How long an operation waits for another process of the owner's to finish.
constexpr auto kLockWait = std::chrono::seconds(20);
// The registry decides what code runs: only its owner writes it, the machine
// group may read it.
constexpr machine::Writers kOwnerOnly = machine::Writers::kOwnerOnly;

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
// It is the owner's alone (0600 even in group mode), so no member holds the
// owner's processes up; members read without it, which is safe because the
// store is only ever replaced whole by a rename. A wait for the owner's own
// processes has its limit too, and its refusal names the holder.
class FileLock {
 public:
  FileLock(const std::string& path, bool exclusive) {
    if (!exclusive && ::geteuid() != machine::FolderOwner()) {
      reader_ = true;
      return;
    }
    std::string why;
    if (machine::TakeOwnerLock(path, exclusive ? LOCK_EX : LOCK_SH, kLockWait, &fd_, &why) !=
        machine::LockOutcome::kTaken) {
      machine::ReportProblem("registry lock not usable: " + why);
      return;
    }
    writable_ = true;
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the flock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return fd_ >= 0 || reader_; }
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
  bool reader_ = false;  // a member's: no lock, no counter
};

class Store {
 public:
  LSTATUS Read(const std::function<LSTATUS(const Tree&)>& op) {
    std::lock_guard<std::mutex> g(mu_);
    std::string file;
    if (!FilePath(&file)) return ERROR_ACCESS_DENIED;
    FileLock lock(LockPath(file), false);
    if (!lock.locked()) return ERROR_ACCESS_DENIED;
    if (LSTATUS st = Refresh(file, lock)) return st;
    return op(tree_);
  }

  LSTATUS Write(const std::function<LSTATUS(Tree&, bool*)>& op) {
    std::lock_guard<std::mutex> g(mu_);
    std::string file;
    if (!FilePath(&file)) return ERROR_ACCESS_DENIED;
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
  // False when the machine's registry folder may not be used (reported).
  static bool FilePath(std::string* file) {
    try {
      *file = StoreFilePath();
      return true;
    } catch (const machine::UnsafeFolder&) {
      return false;
    }
  }

  static std::string LockPath(const std::string& file) {
    return file.substr(0, file.rfind('/') + 1) + kLockName;
  }

  LSTATUS Refresh(const std::string& file, FileLock& lock) {
    Identity now;
    uint64_t counter = lock.Counter();
    struct stat st{};
    if (::lstat(file.c_str(), &st) == 0) {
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
      std::string why;
      int fd = machine::OpenFile(file, O_RDONLY, &why, kOwnerOnly);
      if (fd < 0) {
        if (const int err = errno; err != ENOENT) {
          machine::ReportProblem("registry not read: " + why);
          return err == ELOOP ? ERROR_ACCESS_DENIED : FromErrno(err, ERROR_CANTREAD);
        }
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
          machine::ReportProblem("registry file " + file + " is larger than 64 MiB; the registry refuses to use it");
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
    ParsedText parsed = now.exists ? ParseRegText(content, TextKind::Store) : ParsedText{};
    Tree t;
    ApplyOps(t, std::move(parsed.ops));
    EnsureBaseKeys(t);
    tree_ = std::move(t);
    id_ = now;
    file_ = file;
    valid_ = true;
    damaged_ = !parsed.problems.empty();
    raw_ = damaged_ ? std::move(content) : std::string();
    if (damaged_) NoteProblems(file, now, parsed.problems);
    return ERROR_SUCCESS;
  }

  // One report per damaged file version: on stderr and in the event log.
  void NoteProblems(const std::string& file, const Identity& id, const std::vector<std::string>& problems) {
    std::string message = "registry file " + file + " is damaged (" + std::to_string(problems.size()) +
                          " problem(s); what cannot be read is left out):";
    for (size_t i = 0; i < problems.size() && i < kMaxNotedProblems; ++i) message += "\n  " + problems[i];
    if (problems.size() > kMaxNotedProblems) {
      message += "\n  ... and " + std::to_string(problems.size() - kMaxNotedProblems) + " more";
    }
    message += "\nthe file is copied to " + file + ".corrupt-<time> before it is next rewritten";
    // The identity makes a later damage of the same text a new report.
    message += " (version " + std::to_string(id.ino) + "." + std::to_string(id.mtimeNs) + ")";
    machine::ReportProblem(message);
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
      std::string why;
      int fd = machine::OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, &why, kOwnerOnly);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        machine::ReportProblem("registry backup not written: " + why);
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
    std::string text = SerializeTree(tree_);
    if (text.size() > kMaxFileBytes) {
      machine::ReportProblem("registry change refused: the file " + file + " would grow to " +
                             std::to_string(text.size()) + " bytes, beyond its limit of 64 MiB");
      return ERROR_NO_SYSTEM_RESOURCES;
    }
    if (LSTATUS st = CheckWritable(file)) return st;
    if (damaged_ && !WriteBackup(file)) return ERROR_CANTWRITE;
    // A new file of this process's own beside the store (0640 of the group in
    // group mode, as the store is), synced and renamed over it.
    vlx::cli::CReplacingOutput temporary(file, 0600);
    std::string why;
    if (!temporary.Open(&why)) {
      const int err = errno;
      machine::ReportProblem("registry not written: " + why);
      return err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    }
    machine::ApplyGroup(temporary.Fd(), kOwnerOnly);
    if (!temporary.Write(text.data(), text.size(), &why) || !temporary.Commit(&why)) {
      machine::ReportProblem("registry not written: " + why + "; the store is left as it was");
      return ERROR_CANTWRITE;
    }
    SyncFolder(file.substr(0, file.rfind('/')));
    uint64_t counter = lock.Bump();
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) return ERROR_CANTWRITE;
    id_ = FromStat(st, counter);
    file_ = file;
    damaged_ = false;
    raw_.clear();
    return ERROR_SUCCESS;
  }

  // A store its owner made read-only (or another user's) is not replaced by
  // a rename: the change is refused and the file left as it is.
  static LSTATUS CheckWritable(const std::string& file) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? ERROR_SUCCESS : FromErrno(errno, ERROR_CANTWRITE);
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR)) return ERROR_SUCCESS;
    machine::ReportProblem("registry change refused: " + file +
                           (st.st_uid == ::geteuid() ? " is read-only" : " belongs to another user") +
                           "; the file is left as it is");
    return ERROR_ACCESS_DENIED;
  }

  static void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  std::mutex mu_;
  std::string file_;
  bool valid_ = false;
  Identity id_;
  Tree tree_;
  bool damaged_ = false;
  std::string raw_;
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
