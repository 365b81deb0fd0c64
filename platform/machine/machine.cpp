#include "win/machine.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "vlx/trustedfile.h"
#include "win/eventlog.h"
#include "win/text.h"

namespace vlx::machine {

namespace {

constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// Group id of the configured machine group, or kNoGroup when none is
// configured or the name is unknown.
gid_t SharedGroup() {
  const char* name = std::getenv(kGroupEnvVar);
  if (!name || !*name) return kNoGroup;
  group g{};
  group* found = nullptr;
  std::vector<char> buf(4096);
  while (::getgrnam_r(name, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  return found ? found->gr_gid : kNoGroup;
}

std::string Octal(mode_t m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// Why a folder or file of the machine may not be used, or "" when it may: it
// must be this user's (or the machine group's, in group mode) and nobody
// outside may change it. What only its owner writes (the registry) must be
// this user's or root's, and the group may at most read it.
std::string CheckOwnership(const struct stat& st, gid_t group, bool folder, Writers writers) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "it is not a folder" : "it is not a regular file";
  if (writers == Writers::kOwnerOnly) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      return "it belongs to another user (uid " + std::to_string(st.st_uid) + "); only its owner may write it";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      return "its group or others may write to it (mode " + Octal(st.st_mode) + "); only its owner may";
    }
    return {};
  }
  const bool mine = st.st_uid == ::geteuid();
  const bool groups = group != kNoGroup && st.st_gid == group;
  if (!mine && !groups) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_mode & S_IWOTH) return "others may write to it (mode " + Octal(st.st_mode) + ")";
  if ((st.st_mode & S_IWGRP) && !groups) {
    return "its group may write to it (mode " + Octal(st.st_mode) + "); only the group named by " +
           kGroupEnvVar + " may";
  }
  return {};
}

// The mode with the machine group (which reads only what its owner alone writes).
mode_t GroupMode(bool folder, Writers writers) {
  if (writers == Writers::kOwnerOnly) return folder ? 02750 : 0640;
  return folder ? 02770 : 0660;
}

void FinalMode(int fd, bool folder, Writers writers = Writers::kShared) {
  const gid_t g = SharedGroup();
  const mode_t own = folder ? 0700 : 0600;
  if (g != kNoGroup && ::fchown(fd, static_cast<uid_t>(-1), g) == 0) {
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

// Uses (creating it when missing) one folder of the machine. The mode is the
// owner's only (0700, or `ownMode` for folders others of the group may read),
// and 02770 in group mode, where new files then take the group.
std::string CheckedFolder(const std::string& path, mode_t ownMode, bool makeParents,
                          Writers writers = Writers::kShared) {
  const gid_t group = SharedGroup();
  if (makeParents) CheckAncestors(path);
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) {
      std::string why = std::strerror(errno);
      throw UnsafeFolder("machine folder " + path + " cannot be created: " + why);
    }
  } else {
    // Created 0700 by us: now its final mode (and the group's, in group mode).
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      FinalMode(fd, true, writers);
      if (group == kNoGroup && ownMode != 0700) ::fchmod(fd, ownMode);
      ::close(fd);
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string why;
  if (fd < 0) {
    why = (errno == ELOOP || errno == ENOTDIR) ? "it is a link or not a folder" : std::strerror(errno);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      why = std::strerror(errno);
    } else {
      why = CheckOwnership(st, group, true, writers);
      // Our own folder joins the machine group when group mode is turned on.
      const mode_t groupMode = GroupMode(true, writers);
      if (why.empty() && group != kNoGroup && st.st_uid == ::geteuid() &&
          (st.st_gid != group || (st.st_mode & 07777) != groupMode)) {
        FinalMode(fd, true, writers);
      }
    }
    ::close(fd);
  }
  if (!why.empty()) Refuse(path, why);
  return path;
}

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

}  // namespace

std::string Folder() { return CheckedFolder(FolderPath(), 0700, true); }

std::string RegistryFolder() { return CheckedFolder(Folder() + "/registry", 0700, false, Writers::kOwnerOnly); }
std::string LogFolder() { return CheckedFolder(Folder() + "/logs", 0750, false); }
std::string RuntimeFolder() { return CheckedFolder(Folder() + "/run", 0700, false); }
std::string DumpFolder() { return CheckedFolder(Folder() + "/dump", 0700, false); }
std::string RuntimeSubfolder(const std::string& name, Writers writers) {
  return CheckedFolder(RuntimeFolder() + "/" + name, 0700, false, writers);
}

std::string ShmPrefix() {
  // FNV-1a of the folder path: short, stable, and distinct per machine folder.
  uint64_t h = 1469598103934665603ull;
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

unsigned SharedMode() { return SharedGroup() == kNoGroup ? 0600u : 0660u; }

void ApplyGroup(int fd, Writers writers) { FinalMode(fd, false, writers); }

void ApplyGroupPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  ApplyGroup(fd);
  ::close(fd);
}

int OpenFile(const std::string& path, int flags, std::string* why, Writers writers) {
  // An existing file is truncated only once it has been checked.
  const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  bool created = false;
  if (flags & O_CREAT) {
    fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, 0600);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST && !(flags & O_EXCL)) fd = ::open(path.c_str(), base);
  } else {
    fd = ::open(path.c_str(), base);
  }
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) {
      *why = path + " is a link; files of the machine folder are never opened through links";
    } else if (err == EEXIST) {
      *why = path + " already exists";
    } else {
      *why = path + ": " + std::strerror(err);
    }
    errno = err;
    return -1;
  }
  if (created) {
    ApplyGroup(fd, writers);
    return fd;
  }
  struct stat st {};
  std::string problem =
      ::fstat(fd, &st) != 0 ? std::string(std::strerror(errno)) : CheckOwnership(st, SharedGroup(), false, writers);
  if (!problem.empty()) {
    ::close(fd);
    *why = path + " is not safe to use: " + problem;
    errno = EACCES;
    return -1;
  }
  // Our own file joins the machine group when group mode is turned on.
  if (const gid_t group = SharedGroup(); group != kNoGroup && st.st_uid == ::geteuid() && st.st_gid != group) {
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

std::string CheckSharedObject(const struct stat& st) {
  const gid_t group = SharedGroup();
  const bool groups = group != kNoGroup && st.st_gid == group;
  if (st.st_uid != ::geteuid() && !groups) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  const mode_t allowed = groups ? 0660 : 0600;
  if (st.st_mode & 07777 & ~allowed) return "its mode " + Octal(st.st_mode) + " grants more than " + Octal(allowed);
  return {};
}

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
