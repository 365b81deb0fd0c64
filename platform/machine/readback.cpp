// Reading back what this user's programs wrote in the machine folder: only a
// file nobody else could have made or changed, looked at before it is opened.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vlx/trustedfile.h"
#include "win/machine.h"

namespace vlx::machine {

namespace {

std::string Octal(mode_t m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// "uid 65534 (nobody)", or "uid 4242" for a user the database does not know.
std::string Whose(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  std::vector<char> buf(4096);
  passwd pw {};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr) {
    text += std::string(" (") + found->pw_name + ")";
  }
  return text;
}

// What stands at `path` and whose it is, as a person would look for it.
std::string WhatStands(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string("nothing that can be looked at (") + std::strerror(errno) + ")";
  std::string kind;
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
    target.resize(n > 0 ? static_cast<size_t>(n) : 0);
    kind = "a link to '" + target + "'";
  } else if (S_ISFIFO(st.st_mode)) {
    kind = "a FIFO";
  } else if (S_ISSOCK(st.st_mode)) {
    kind = "a socket";
  } else if (S_ISDIR(st.st_mode)) {
    kind = "a folder";
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    kind = "a device";
  } else {
    kind = "a file";
  }
  std::string text = kind + " of " + Whose(st.st_uid) + ", mode " + Octal(st.st_mode);
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) text += ", with " + std::to_string(st.st_nlink) + " names";
  return text;
}

// Why the file checked may still not be read back under `writers`; "" when it may.
std::string ReadBackProblem(const struct stat& st, Writers writers) {
  if (st.st_nlink > 1) return "it has " + std::to_string(st.st_nlink) + " names (hard links): it may be another file";
  if (writers == Writers::kOwnerAlone) {
    if (st.st_uid != ::geteuid()) return "it is not this user's";
    if (st.st_mode & 077) return "others may open it (mode " + Octal(st.st_mode) + "); only its owner may";
  }
  return {};
}

int Refused(const std::string& path, const std::string& reason, std::string* why) {
  *why = path + " is not read: " + WhatStands(path) + " stands there, not a file this user's programs wrote (" +
         reason + ")";
  ReportProblem(*why);
  errno = EACCES;
  return -1;
}

}  // namespace

int OpenReadBack(const std::string& path, std::string* why, Writers writers) {
  why->clear();
  TrustedFile file;
  std::string problem;
  const DWORD e = OpenTrustedFile(path, &file, &problem);
  struct stat there {};
  if (e != ERROR_SUCCESS && ::lstat(path.c_str(), &there) != 0 && errno == ENOENT) {
    errno = ENOENT;
    return -1;
  }
  if (e != ERROR_SUCCESS) return Refused(path, problem, why);
  struct stat checked {};
  if (::fstat(file.Fd(), &checked) != 0) {
    const int err = errno;
    *why = path + ": " + std::strerror(err);
    errno = err;
    return -1;
  }
  if (std::string wrong = ReadBackProblem(checked, writers); !wrong.empty()) return Refused(path, wrong, why);
  // The descriptor checked is a path only: open exactly that file (a regular
  // file, so nothing waits) for reading.
  const int fd = ::open(("/proc/self/fd/" + std::to_string(file.Fd())).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *why = path + ": " + std::strerror(err);
    errno = err;
    return -1;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
    ::close(fd);
    return Refused(path, "it changed while it was opened", why);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ReadBack(const std::string& path, long long from, std::string* text, long long* size, std::string* why,
              Writers writers, size_t limit) {
  text->clear();
  if (size) *size = 0;
  const int fd = OpenReadBack(path, why, writers);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (size) *size = st.st_size;
  off_t at = st.st_size < from || from < 0 ? 0 : static_cast<off_t>(from);
  const size_t want = std::min(limit, static_cast<size_t>(st.st_size - at));
  text->resize(want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, text->data() + got, want - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text->resize(got);
  ::close(fd);
  return true;
}

}  // namespace vlx::machine
