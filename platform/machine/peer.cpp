// The one rule for who may connect to a socket of the machine, and the rules
// by which a program trusts whom it reached.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "vlx/machinepeer.h"
#include "win/machine.h"

namespace vlx::machine {

namespace {

// Fills *out through a reentrant lookup, growing its buffer as it asks.
template <typename Record, typename Key, typename Lookup>
bool LookUp(Lookup lookup, Key key, Record* out, std::vector<char>* buf) {
  Record* found = nullptr;
  buf->resize(4096);
  int rc;
  while ((rc = lookup(key, out, buf->data(), buf->size(), &found)) == ERANGE && buf->size() < (1u << 20)) {
    buf->resize(buf->size() * 2);
  }
  return rc == 0 && found != nullptr;
}

// The peer's supplementary groups as the kernel recorded them at connect().
bool KernelSaysMember(int fd, gid_t machineGroup, bool* known) {
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      *known = true;
      groups.resize(len / sizeof(gid_t));
      for (gid_t g : groups)
        if (g == machineGroup) return true;
      return false;
    }
    if (errno != ERANGE || groups.size() >= 65536) break;
    groups.resize(std::max<size_t>(groups.size() * 2, len / sizeof(gid_t) + 1));
  }
  *known = false;
  return false;
}

// Only where the kernel does not tell: the group's member list of the user database.
bool DatabaseSaysMember(uid_t uid, gid_t machineGroup) {
  passwd pw{};
  std::vector<char> pwBuf;
  if (!LookUp(::getpwuid_r, uid, &pw, &pwBuf)) return false;
  group g{};
  std::vector<char> grBuf;
  if (!LookUp(::getgrgid_r, machineGroup, &g, &grBuf)) return false;
  for (char** m = g.gr_mem; m && *m; ++m)
    if (std::strcmp(*m, pw.pw_name) == 0) return true;
  return false;
}

// The credentials the kernel recorded for the peer at connect(); uid and gid
// -1 when they cannot be read.
bool ReadPeer(int fd, ucred* cred) {
  socklen_t len = sizeof *cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && len == sizeof *cred) return true;
  *cred = ucred{0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  return false;
}

// PeerAllowed's rule for credentials already read.
bool Admitted(int fd, const ucred& cred) {
  if (cred.uid == ::geteuid()) return true;
  const gid_t machineGroup = MachineGroup();
  if (machineGroup == kNoGroup) return false;
  if (cred.gid == machineGroup) return true;
  bool known = false;
  if (KernelSaysMember(fd, machineGroup, &known)) return true;
  return !known && DatabaseSaysMember(cred.uid, machineGroup);
}

// The owner of the machine folder as it is checked now (not only as it was
// when the caller looked); nobody's when the folder is not safe.
bool OwnsCheckedFolder(uid_t uid) {
  struct stat st {};
  try {
    return ::stat(Folder().c_str(), &st) == 0 && st.st_uid == uid;
  } catch (const UnsafeFolder&) {
    return false;
  }
}

// " (name)" of a user, or "" when the user database does not know it.
std::string UserNameText(uid_t uid) {
  passwd pw{};
  std::vector<char> buf;
  return LookUp(::getpwuid_r, uid, &pw, &buf) ? std::string(" (") + pw.pw_name + ")" : std::string();
}

// "a socket of uid 65534 (nobody)": what an entry is and whose.
std::string EntryText(const struct stat& st) {
  const char* kind = S_ISSOCK(st.st_mode)  ? "a socket"
                     : S_ISREG(st.st_mode) ? "a regular file"
                     : S_ISDIR(st.st_mode) ? "a folder"
                     : S_ISLNK(st.st_mode) ? "a symbolic link"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                                            : "a device or other special file";
  return std::string(kind) + " of uid " + std::to_string(st.st_uid) + UserNameText(st.st_uid);
}

}  // namespace

gid_t MachineGroup() {
  const char* name = std::getenv(kGroupEnvVar);
  if (!name || !*name) return kNoGroup;
  group g{};
  std::vector<char> buf;
  return LookUp(::getgrnam_r, name, &g, &buf) ? g.gr_gid : kNoGroup;
}

bool PeerAllowed(int fd, ucred* peer) {
  ucred cred{};
  const bool read = ReadPeer(fd, &cred);
  if (peer) *peer = cred;
  return read && Admitted(fd, cred);
}

bool UserTrusted(uid_t uid, Trusted whom) {
  if (uid == ::geteuid()) return true;
  switch (whom) {
    case Trusted::kThisUser:
      return false;
    case Trusted::kThisUserOrRoot:
      return uid == 0;
    case Trusted::kThisUserRootOrOwner:
      return uid == 0 || OwnsCheckedFolder(uid);
    case Trusted::kAdmittedThisUserOrOwner:
      return uid == FolderOwner();
  }
  return false;
}

bool PeerTrusted(int fd, Trusted whom, ucred* peer) {
  ucred cred{};
  const bool read = ReadPeer(fd, &cred);
  if (peer) *peer = cred;
  if (!read) return false;
  if (whom == Trusted::kAdmittedThisUserOrOwner && !Admitted(fd, cred)) return false;
  return UserTrusted(cred.uid, whom);
}

bool SocketAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string EntryAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  return EntryText(st);
}

bool ListenInPlace(int fd, const std::string& path, int backlog, std::string* why) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash + 1);
  const std::string temp = folder + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  auto fail = [&](int err, const std::string& text) {
    ::unlink(temp.c_str());
    if (why) *why = text;
    errno = err;
    return false;
  };
  sockaddr_un addr{};
  if (!SocketAddress(temp, &addr) || path.size() >= sizeof addr.sun_path) {
    return fail(ENAMETOOLONG, path + " is too long for a socket's address");
  }
  struct stat was {};
  bool stood = ::lstat(path.c_str(), &was) == 0;
  if (stood && S_ISDIR(was.st_mode)) {
    // A socket cannot replace a folder: it goes aside, never into use.
    const std::string aside = folder + "." + path.substr(slash + 1) + ".refused-" + std::to_string(::getpid()) + "-" +
                              std::to_string(::time(nullptr));
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      const int err = errno;
      return fail(err, path + ": " + EntryText(was) + " stands there, which this user may not move (" +
                           std::strerror(err) + ")");
    }
    ReportProblem(path + " was " + EntryText(was) + "; moved to " + aside + " and served here");
    stood = false;
  }
  ::unlink(temp.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(temp.c_str(), SharedMode()) != 0) {
    const int err = errno;
    return fail(err, path + ": " + std::strerror(err));
  }
  ApplyGroupPath(temp);
  if (backlog >= 0 && ::listen(fd, backlog) != 0) {
    const int err = errno;
    return fail(err, path + ": " + std::strerror(err));
  }
  if (!stood) {
    if (::link(temp.c_str(), path.c_str()) == 0) {
      ::unlink(temp.c_str());
      return true;
    }
    const int err = errno;
    if (err != EEXIST) return fail(err, path + ": " + std::strerror(err));
    // Taken meanwhile: a server of ours keeps it; anyone else's is replaced.
    if (::lstat(path.c_str(), &was) == 0 && was.st_uid == ::geteuid() && S_ISSOCK(was.st_mode)) {
      return fail(EEXIST, path + ": another server of this user took the name first");
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    return fail(err, path + ": " + EntryText(was) + " stands there, which this user may not replace (" +
                         std::strerror(err) + ")");
  }
  if (was.st_uid != ::geteuid()) ReportProblem(path + " was " + EntryText(was) + "; replaced by this server's socket");
  return true;
}

int ConnectWithin(const std::string& path, int type, std::chrono::milliseconds patience) {
  sockaddr_un addr{};
  if (!SocketAddress(path, &addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Never blocking: a listener that accepts nobody fills its queue, and a
  // blocking connect would wait on it for ever.
  const auto until = std::chrono::steady_clock::now() + patience;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    if ((err != EAGAIN && err != EINTR) || std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      errno = err;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int ConnectTrusted(const std::string& path, int type, Trusted whom, std::chrono::milliseconds patience, ucred* server,
                   std::string* why) {
  if (server) *server = ucred{0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;  // errno: ENOENT and the like
  if (!S_ISSOCK(st.st_mode) || !UserTrusted(st.st_uid, whom)) {
    if (why) *why = path + " is " + EntryText(st) + ", not a server this program trusts; not used";
    errno = EACCES;
    return -1;
  }
  const int fd = ConnectWithin(path, type, patience);
  if (fd < 0) return -1;
  ucred cred{};
  if (!PeerTrusted(fd, whom, &cred)) {
    ::close(fd);
    if (why) {
      *why = path + " is served by process " + std::to_string(cred.pid) + " of uid " + std::to_string(cred.uid) +
             UserNameText(cred.uid) + ", not a server this program trusts; nothing was sent";
    }
    errno = EACCES;
    return -1;
  }
  if (server) *server = cred;
  return fd;
}

}  // namespace vlx::machine
