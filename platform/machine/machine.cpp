// The machine folder and its files: nothing another user could have changed is
// used, and in group mode members share only what the owner lets them.
#include "win/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "vlx/trustedfile.h"
#include "win/eventlog.h"
#include "win/text.h"

namespace vlx::machine {

namespace {

std::string DefaultFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/marquent-proxy";
  return "/tmp/marquent-proxy-" + std::to_string(::getuid());
}

// The folder's path as named (absolute, normalised), without checking it.
std::string FolderPath() {
  const char* env = std::getenv(kEnvVar);
  std::string path = (env && *env) ? env : DefaultFolder();
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (!ec) path = abs.lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Octal(mode_t m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// The machine folder's owner: in group mode the user whose files members
// trust besides their own. Read without checks (callers have checked the folder).
uid_t MachineOwner() {
  struct stat st {};
  return ::lstat(FolderPath().c_str(), &st) == 0 ? st.st_uid : ::geteuid();
}

// Why a folder or file of the machine may not be used, or "" when it may: it
// must be this user's (or, in group mode, the machine owner's of the machine
// group) and nobody outside may change it. What only its owner writes (the
// machine folder, the registry) must be this user's, root's or the machine
// owner's, and the group may at most read it. A folder the group may write is
// sticky, so that a member removes or replaces only its own entries.
std::string CheckOwnership(const struct stat& st, gid_t group, bool folder, Writers writers) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "it is not a folder" : "it is not a regular file";
  const bool groups = group != kNoGroup && st.st_gid == group;
  const bool owners = groups && st.st_uid == MachineOwner();
  if (writers == Writers::kOwnerAlone) {
    if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & 077) return "others may open it (mode " + Octal(st.st_mode) + "); only its owner may";
    if (st.st_nlink > 1) return "it has " + std::to_string(st.st_nlink) + " names (hard links)";
    return {};
  }
  if (writers == Writers::kOwnerOnly) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0 && !owners) {
      return "it belongs to another user (uid " + std::to_string(st.st_uid) + "); only its owner may write it";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      return "its group or others may write to it (mode " + Octal(st.st_mode) + "); only its owner may";
    }
    return {};
  }
  if (st.st_uid != ::geteuid() && !owners) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_mode & S_IWOTH) return "others may write to it (mode " + Octal(st.st_mode) + ")";
  if ((st.st_mode & S_IWGRP) && !groups) {
    return "its group may write to it (mode " + Octal(st.st_mode) + "); only the group named by " +
           kGroupEnvVar + " may";
  }
  // A second name of a file made in a folder members write into may be a
  // member's link to another of the owner's files: writing would reach it.
  if (!folder && st.st_nlink > 1) {
    return "it has " + std::to_string(st.st_nlink) + " names (hard links), so what is written would reach another file";
  }
  if (folder && (st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX)) {
    return "its group may write to it and it is not sticky (mode " + Octal(st.st_mode) +
           "), so a member could replace what others made in it";
  }
  return {};
}

// The mode with the machine group (which reads only what its owner alone writes).
mode_t GroupMode(bool folder, Writers writers) {
  if (writers == Writers::kOwnerOnly) return folder ? 02750 : 0640;
  return folder ? 03770 : 0660;
}

void FinalMode(int fd, bool folder, Writers writers = Writers::kShared) {
  const gid_t g = MachineGroup();
  const mode_t own = folder ? 0700 : 0600;
  if (g != kNoGroup && writers != Writers::kOwnerAlone && ::fchown(fd, static_cast<uid_t>(-1), g) == 0) {
    ::fchmod(fd, GroupMode(folder, writers));
  } else {
    ::fchmod(fd, own);
  }
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  std::string message = "machine folder " + path + " is not safe to use: " + why +
                        "; remove it or name a folder of your own with " + kEnvVar;
  ReportProblem(message);
  throw UnsafeFolder(message);
}

// The folders above the machine folder, created when missing (readable by
// all, writable by the owner only): another user who could rename the
// machine folder away would have us start over with an empty registry.
void CheckAncestors(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  std::string why;
  DWORD error = CheckTrustedFolders(parent, &why);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    std::string folder;
    for (const auto& part : std::filesystem::path(parent)) {
      folder = (folder.empty() || folder == "/") ? folder + part.string() : folder + "/" + part.string();
      if (folder != "/") ::mkdir(folder.c_str(), 0755);
    }
    error = CheckTrustedFolders(parent, &why);
  }
  if (error != ERROR_SUCCESS) Refuse(path, why);
}

// Opens and checks an existing folder of the machine; "" when it may be used.
// Our own folder that nobody else could have changed takes the mode of group
// mode (or leaves it) first, when group mode was turned on or off.
std::string CheckExistingFolder(const std::string& path, gid_t group, Writers writers) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return (errno == ELOOP || errno == ENOTDIR) ? "it is a link or not a folder" : std::strerror(errno);
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else {
    // The machine folder was 02770 before members were kept out of it; a
    // registry folder never was, so one its group may write stays refused.
    const bool groupWrote = (st.st_mode & S_IWGRP) && (st.st_gid != group || (writers == Writers::kOwnerOnly && path != FolderPath()));
    const bool othersCouldWrite = (st.st_mode & S_IWOTH) || groupWrote;
    if (group != kNoGroup && st.st_uid == ::geteuid() && !othersCouldWrite &&
        (st.st_gid != group || (st.st_mode & 07777) != GroupMode(true, writers))) {
      FinalMode(fd, true, writers);
      ::fstat(fd, &st);
    }
    why = CheckOwnership(st, group, true, writers);
  }
  ::close(fd);
  return why;
}

// In group mode a member may make a shared subfolder (run/desktop, ...) before
// the machine owner does, or plant something in its place. The owner moves
// what it cannot use aside, never into use, and makes the folder anew.
bool MoveAside(const std::string& path, const std::string& why) {
  if (MachineGroup() == kNoGroup || ::geteuid() != MachineOwner()) return false;
  const std::filesystem::path p(path);
  const std::string aside = p.parent_path().string() + "/." + p.filename().string() + ".refused-" +
                            std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  if (::rename(path.c_str(), aside.c_str()) != 0) return false;
  ReportProblem("machine folder " + path + " was not safe to use: " + why + "; moved to " + aside +
                " and made anew");
  return true;
}

// Uses (creating it when missing) one folder of the machine. The mode is the
// owner's only (0700, or `ownMode` for folders others of the group may read);
// in group mode 03770 for folders members write into (sticky: each removes or
// replaces only its own entries) and 02750 for those only the owner writes.
// A shared subfolder (`replaceable`) that cannot be used is moved aside by the
// machine owner in group mode.
std::string CheckedFolder(const std::string& path, mode_t ownMode, bool makeParents,
                          Writers writers = Writers::kShared, bool replaceable = false) {
  const gid_t group = MachineGroup();
  if (makeParents) CheckAncestors(path);
  auto make = [&] {
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) return;
      std::string why = std::strerror(errno);
      throw UnsafeFolder("machine folder " + path + " cannot be created: " + why);
    }
    // Created 0700 by us: now its final mode (and the group's, in group mode).
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      FinalMode(fd, true, writers);
      if (group == kNoGroup && ownMode != 0700) ::fchmod(fd, ownMode);
      ::close(fd);
    }
  };
  make();
  std::string why = CheckExistingFolder(path, group, writers);
  if (!why.empty() && replaceable && MoveAside(path, why)) {
    make();
    why = CheckExistingFolder(path, group, writers);
  }
  if (!why.empty()) Refuse(path, why);
  return path;
}

}  // namespace

std::string Folder() { return CheckedFolder(FolderPath(), 0700, true, Writers::kOwnerOnly); }

std::string RegistryFolder() { return CheckedFolder(Folder() + "/registry", 0700, false, Writers::kOwnerOnly); }
std::string LogFolder() { return CheckedFolder(Folder() + "/logs", 0750, false); }
std::string RuntimeFolder() { return CheckedFolder(Folder() + "/run", 0700, false); }
std::string DumpFolder() { return CheckedFolder(Folder() + "/dump", 0700, false); }
std::string RuntimeSubfolder(const std::string& name, Writers writers) {
  return CheckedFolder(RuntimeFolder() + "/" + name, 0700, false, writers, true);
}

std::string ShmPrefix() {
  // FNV-1a of the folder path: short, stable, and distinct per machine folder.
  uint64_t h = 14695981039346656037ull;  // the standard 64-bit offset basis
  for (unsigned char c : FolderPath()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "/vlx%08x.", static_cast<unsigned>(h ^ (h >> 32)));
  return buf;
}

std::string ShmName(const std::string& objectName) {
  std::string out = ShmPrefix();
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : objectName) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

unsigned SharedMode() { return MachineGroup() == kNoGroup ? 0600u : 0660u; }

void ApplyGroup(int fd, Writers writers) { FinalMode(fd, false, writers); }

void ApplyGroupPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  ApplyGroup(fd);
  ::close(fd);
}

namespace {

// One try at opening a machine file without following a link or blocking.
// An existing file is checked; on failure returns -1 with *err and *problem.
int OpenChecked(const std::string& path, int flags, Writers writers, bool* created, int* err, std::string* problem) {
  const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  *created = false;
  if (flags & O_CREAT) {
    fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, 0600);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST && !(flags & O_EXCL)) fd = ::open(path.c_str(), base);
  } else {
    fd = ::open(path.c_str(), base);
  }
  if (fd < 0) {
    *err = errno;
    if (*err == ELOOP) {
      *problem = "is a link; files of the machine folder are never opened through links";
    } else if (*err == EEXIST) {
      *problem = "already exists";
    } else if (*err == ENXIO) {
      *problem = "is not a regular file (a FIFO or socket)";
    } else {
      *problem = std::string("cannot be opened: ") + std::strerror(*err);
    }
    return -1;
  }
  if (*created) return fd;
  struct stat st {};
  int statted = ::fstat(fd, &st);
  // Our own lock file that group mode left open to the group: without the
  // group nobody else has it open, so taking it closes it to them in place.
  if (statted == 0 && (flags & O_CREAT) && writers == Writers::kOwnerAlone && MachineGroup() == kNoGroup &&
      S_ISREG(st.st_mode) &&
      st.st_uid == ::geteuid() && (st.st_mode & 077) && ::fchmod(fd, 0600) == 0) {
    statted = ::fstat(fd, &st);
  }
  const std::string wrong =
      statted != 0 ? std::string(std::strerror(errno)) : CheckOwnership(st, MachineGroup(), false, writers);
  if (wrong.empty()) return fd;
  ::close(fd);
  *err = EACCES;
  *problem = "is not safe to use: " + wrong;
  return -1;
}

}  // namespace

uid_t FolderOwner() { return MachineOwner(); }

int OpenFile(const std::string& path, int flags, std::string* why, Writers writers) {
  if (writers == Writers::kOwnerAlone && ::geteuid() != MachineOwner()) {
    *why = path + " is kept by the machine folder's owner (uid " + std::to_string(MachineOwner()) +
           ") for its own programs; only that user runs them";
    errno = EACCES;
    return -1;
  }
  // What a member put in place of a shared file (its own file, a link, a
  // FIFO) is replaced: never written through, never waited on. So is
  // anything but a file of our own in place of one we alone may open (a
  // member may hold ours of before open: it was open to the group).
  const bool replaceable = (flags & O_CREAT) && !(flags & O_EXCL) && writers != Writers::kOwnerOnly &&
                           MachineGroup() != kNoGroup;
  int fd = -1;
  bool created = false;
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    std::string problem;
    fd = OpenChecked(path, flags, writers, &created, &err, &problem);
    if (fd >= 0) break;
    const bool foreign = err == ELOOP || err == ENXIO || err == EACCES || err == EPERM;
    if (attempt == 0 && replaceable && foreign && ::unlink(path.c_str()) == 0) {
      ReportProblem(path + " " + problem + "; replaced by a new file");
      continue;
    }
    *why = path + " " + problem;
    errno = err;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (created) {
    ApplyGroup(fd, writers);
    return fd;
  }
  // Our own file joins the machine group when group mode is turned on.
  struct stat st {};
  if (const gid_t group = MachineGroup();
      group != kNoGroup && writers != Writers::kOwnerAlone && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && st.st_gid != group) {
    ApplyGroup(fd, writers);
  }
  if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    *why = path + ": " + std::strerror(err);
    errno = err;
    return -1;
  }
  return fd;
}

std::string LogPath(const std::string& stem) {
  const bool member = MachineGroup() != kNoGroup && ::geteuid() != MachineOwner();
  return LogFolder() + "/" + stem + (member ? "." + std::to_string(::geteuid()) : std::string()) + ".log";
}

int OpenLog(const std::string& stem, std::string* why) {
  const int fd = OpenFile(LogPath(stem), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, why);
  // Its writer's alone (a log of before may still let the group write); the
  // group reads it, as it reads the log folder.
  if (fd >= 0) {
    ApplyGroup(fd, Writers::kOwnerOnly);
    ::fchmod(fd, 0640);
  }
  return fd;
}

std::string CheckSharedObject(const struct stat& st) {
  const gid_t group = MachineGroup();
  const bool groups = group != kNoGroup && st.st_gid == group;
  if (st.st_uid != ::geteuid() && !(groups && st.st_uid == MachineOwner())) {
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  const mode_t allowed = groups ? 0660 : 0600;
  if (st.st_mode & 07777 & ~allowed) return "its mode " + Octal(st.st_mode) + " grants more than " + Octal(allowed);
  return {};
}

bool GroupConfigured() { return MachineGroup() != kNoGroup; }

void ReportProblem(const std::string& message) {
  static std::mutex* mu = new std::mutex();
  static std::set<std::string>* seen = new std::set<std::string>();
  thread_local bool reporting = false;  // the event log's own folder may be the one refused
  {
    std::lock_guard<std::mutex> g(*mu);
    if (!seen->insert(message).second) return;
  }
  std::fprintf(stderr, "vlx: %s\n", message.c_str());
  if (reporting) return;
  reporting = true;
  if (HANDLE source = RegisterEventSourceW(nullptr, L"VlxPlatform")) {
    std::wstring text = vlx::text::FromUtf8(message);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  reporting = false;
}

}  // namespace vlx::machine
