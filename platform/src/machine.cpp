/*
 * Derives the machine folder, from kEnvVar or else a per-user default under HOME or /tmp, made
 * absolute and stripped of trailing slashes, and creates it and its registry, logs, run and dump
 * subfolders on demand with fixed modes. Nothing is cached: each accessor re-reads the environment
 * through Folder(). A group named by kGroupEnvVar, when it exists, widens the run folder to 0750
 * and shared files to 0660; otherwise they stay owner-only. Shared-memory names start with a
 * prefix hashed from the folder path, followed by the escaped object name.
 */
#include "win/machine.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vlx::machine {

namespace {

std::string EnsureDir(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ::chmod(path.c_str(), mode);
  return path;
}

std::string DefaultFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/marquent-proxy";
  // The uid suffix keeps users apart in the shared /tmp.
  return "/tmp/marquent-proxy-" + std::to_string(::getuid());
}

// Group id of the configured shared group, or -1 when none is configured or known.
gid_t SharedGroup() {
  const char* name = std::getenv(kGroupEnvVar);
  // An empty name counts as no group.
  if (!name || !*name) return static_cast<gid_t>(-1);
  group* g = ::getgrnam(name);
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}

}  // namespace

std::string Folder() {
  const char* env = std::getenv(kEnvVar);
  std::string path = (env && *env) ? env : DefaultFolder();
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // If absolute() fails, the path stays as given.
  if (!ec) path = abs.lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Only a missing folder is created and chmodded; an existing one keeps its mode.
  if (!std::filesystem::is_directory(path)) EnsureDir(path, 0700);
  return path;
}

std::string RegistryFolder() { return EnsureDir(Folder() + "/registry", 0700); }
std::string LogFolder() { return EnsureDir(Folder() + "/logs", 0750); }
std::string RuntimeFolder() { return EnsureDir(Folder() + "/run", SharedGroup() == static_cast<gid_t>(-1) ? 0700 : 0750); }
std::string DumpFolder() { return EnsureDir(Folder() + "/dump", 0700); }

std::string ShmPrefix() {
  // FNV-1a of the folder path: short, stable, and distinct per machine folder.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Folder()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[32];
  // The 64-bit hash is folded to 32 bits and printed as 8 hex digits. The leading '/' is the form
  // shm_open names take.
  std::snprintf(buf, sizeof buf, "/vlx%08x.", static_cast<unsigned>(h ^ (h >> 32)));
  return buf;
}

std::string ShmName(const std::string& objectName) {
  std::string out = ShmPrefix();
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : objectName) {
    // Any other byte, '%' included, becomes '%' plus two lowercase hex digits; a space, for
    // example, becomes "%20".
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

unsigned SharedMode() { return SharedGroup() == static_cast<gid_t>(-1) ? 0600u : 0660u; }

void ApplyGroup(int fd) {
  gid_t g = SharedGroup();
  if (g != static_cast<gid_t>(-1)) {
    // The mode is widened only if the group change succeeded.
    if (::fchown(fd, static_cast<uid_t>(-1), g) == 0) ::fchmod(fd, 0660);
  }
}

void ApplyGroupPath(const std::string& path) {
  gid_t g = SharedGroup();
  if (g != static_cast<gid_t>(-1)) {
    if (::chown(path.c_str(), static_cast<uid_t>(-1), g) == 0) ::chmod(path.c_str(), 0660);
  }
}

}  // namespace vlx::machine
