// The one rule for who may connect to a socket of the machine, and the rules
// by which a program trusts whom it reached.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

bool ListenInPlace(int fd, const std::string& path, int backlog) {
  const std::string temp = path.substr(0, path.rfind('/') + 1) + ".new." + std::to_string(::getpid());
  sockaddr_un addr{};
  if (!SocketAddress(temp, &addr) || path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  ::unlink(temp.c_str());
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::chmod(temp.c_str(), SharedMode()) == 0;
  if (ok) ApplyGroupPath(temp);
  ok = ok && (backlog < 0 || ::listen(fd, backlog) == 0) && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
  }
  return ok;
}

}  // namespace vlx::machine
