// Registered window messages: one table file per machine folder, run/wndmsg,
// so that every process of the machine gives a name the same id. Lines are
// "<id as 4 upper-case hex digits> <name in UTF-8>\n"; the file only grows,
// appended under an exclusive flock of run/wndmsg.lock (the owner's alone);
// lines that do not parse are ignored and
// the first line of a name (ignoring case) wins. Only the machine folder's
// owner writes it (0640 in group mode): members read the ids of its names,
// so no member decides what id a name of the owner's programs gets.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "user_internal.h"
#include "vlx/ownerlock.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::user {

namespace {

constexpr UINT kFirst = 0xC000, kLast = 0xFFFF;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxLine = 4 + 1 + kMaxName * 4;  // UTF-8: at most 4 bytes a character
// A table larger than this is refused whole: every id taken with some room
// for lines that do not parse, and far beyond what programs register.
constexpr size_t kMaxLines = 2 * (kLast - kFirst + 1);
constexpr off_t kMaxBytes = 4 << 20;
// How long a registration waits for another process's lock.
constexpr auto kLockWait = std::chrono::seconds(5);

// Names fold the same way in every process, whatever locale a program set:
// glibc's C.UTF-8 lower-case mapping (ASCII only when it is missing).
std::wstring Fold(const std::wstring& name) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::wstring out = name;
  for (wchar_t& c : out) {
    if (utf8) c = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), utf8));
    else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  }
  return out;
}

bool ValidName(const std::wstring& name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (wchar_t c : name)
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  return true;
}

struct Table {
  std::mutex lock;
  std::unordered_map<std::wstring, UINT> byName;  // folded name
  std::bitset<kLast - kFirst + 1> taken;
  off_t read = 0;    // bytes of the file taken in so far (whole lines)
  size_t lines = 0;  // lines taken in so far
  dev_t device = 0;  // the file they were taken from
  ino_t inode = 0;
};

// Starts over when the table is another file than the one read so far (the
// owner replaced one that was not its own). The table only grows: one shorter
// than what was read is another, even where its new file got the old one's
// inode number (the file system reuses freed numbers).
void Follow(Table& t, const struct stat& st) {
  if (st.st_dev == t.device && st.st_ino == t.inode && st.st_size >= t.read) return;
  t.byName.clear();
  t.taken.reset();
  t.read = 0;
  t.lines = 0;
  t.device = st.st_dev;
  t.inode = st.st_ino;
}

Table& TheTable() {
  static auto* t = new Table;
  return *t;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line without its '\n'; ignored unless it parses.
void TakeLine(Table& t, const std::string& line) {
  if (line.size() < 6 || line.size() > kMaxLine || line[4] != ' ') return;
  UINT id = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexDigit(line[static_cast<size_t>(i)]);
    if (d < 0) return;
    id = id * 16 + static_cast<UINT>(d);
  }
  if (id < kFirst) return;
  const std::string utf8 = line.substr(5);
  const std::wstring name = vlx::text::FromUtf8(utf8);
  if (!ValidName(name) || vlx::text::ToUtf8(name) != utf8) return;
  if (t.taken[id - kFirst]) return;
  if (t.byName.emplace(Fold(name), id).second) t.taken[id - kFirst] = true;
}

// Reads the lines added since the last look (the owner's under its lock).
// A table past kMaxBytes or kMaxLines is refused (*why says so).
bool CatchUp(Table& t, int fd, bool* endsWithNewline, std::string* why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (st.st_size > kMaxBytes) {
    *why = "run/wndmsg holds " + std::to_string(st.st_size) + " bytes, more than a table of ids can (" +
           std::to_string(kMaxBytes) + "); refused";
    return false;
  }
  std::string rest;
  char buffer[8192];
  for (off_t at = t.read; at < kMaxBytes;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    rest.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  if (t.read + static_cast<off_t>(rest.size()) > kMaxBytes) {
    *why = "run/wndmsg grew past " + std::to_string(kMaxBytes) + " bytes; refused";
    return false;
  }
  const size_t lines = static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n'));
  if (t.lines + lines > kMaxLines) {
    *why = "run/wndmsg holds more than " + std::to_string(kMaxLines) + " lines; refused";
    return false;
  }
  size_t start = 0;
  for (size_t nl; (nl = rest.find('\n', start)) != std::string::npos; start = nl + 1)
    TakeLine(t, rest.substr(start, nl - start));
  t.lines += lines;
  t.read += static_cast<off_t>(start);
  *endsWithNewline = start == rest.size();
  return true;
}

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The table's path and whether this process's user owns the machine folder
// (and so the table); false with *why when the folder cannot be used.
bool TablePath(std::string* path, bool* owner, std::string* why) {
  try {
    struct stat st {};
    const std::string folder = vlx::machine::Folder();
    if (::stat(folder.c_str(), &st) != 0) {
      *why = folder + ": " + std::strerror(errno);
      return false;
    }
    *owner = st.st_uid == ::geteuid();
    *path = vlx::machine::RuntimeFolder() + "/wndmsg";
    return true;
  } catch (const vlx::machine::UnsafeFolder& e) {
    *why = e.what();
    return false;
  }
}

// Replaces the owner's table that its group or others could write (one an
// earlier build left 0660) by a copy only the owner writes, renamed over it:
// a member that opened the old file for writing while it could keeps its
// descriptor whatever the file's mode becomes, and then writes only to the
// file nobody reads any more. Under the table's lock. Returns the new
// table's descriptor (the old one is closed), or -1 with *why.
int ReplaceWritable(const std::string& path, int old, const struct stat& st, std::string* why) {
  std::string temporary;
  int fd = -1;
  // A name a member took first in the shared folder is passed over.
  for (int n = 0; fd < 0 && n < 8; ++n) {
    temporary = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(n);
    ::unlink(temporary.c_str());  // ours, left by a process of this pid that died
    fd = vlx::machine::OpenFile(temporary, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, why,
                                vlx::machine::Writers::kOwnerOnly);
  }
  bool copied = fd >= 0;
  char buffer[8192];
  // Bounded: a table beyond the limit is refused once read anyway.
  for (off_t at = 0; copied && at <= kMaxBytes;) {
    const ssize_t n = ::pread(old, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    copied = WriteAll(fd, std::string(buffer, static_cast<size_t>(n)));
    at += n;
  }
  if (copied && ::rename(temporary.c_str(), path.c_str()) == 0) {
    ::close(old);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    vlx::machine::ReportProblem("registered window messages: " + path + " could be written by its group or others (mode " +
                                mode + "); replaced by a copy only its owner writes");
    return fd;
  }
  if (fd >= 0) {
    *why = path + " could be written by its group or others and cannot be replaced: " + std::strerror(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
  }
  ::close(old);
  return -1;
}

// The owner's side, under the table's lock: opens the table, made 0600 (0640
// in group mode) when missing; anything else in its place (another user's
// file, a link, a FIFO, a socket) is not read but replaced, logged, and a
// table of its own that others could write is replaced by a copy.
int OpenAsOwner(const std::string& path, std::string* why) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        vlx::machine::ApplyGroup(fd, vlx::machine::Writers::kOwnerOnly);
        return fd;
      }
      if (errno == EEXIST) continue;
    }
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      // Members only read it (a table of before may still let them write).
      if (st.st_mode & (S_IWGRP | S_IWOTH)) return ReplaceWritable(path, fd, st, why);
      return fd;
    }
    const int err = errno;
    if (fd >= 0) ::close(fd);
    // A member's file we may not open for writing is replaced as well.
    struct stat planted {};
    const bool foreign = fd < 0 && (err == EACCES || err == EPERM) && ::lstat(path.c_str(), &planted) == 0 &&
                         planted.st_uid != ::geteuid();
    if (fd < 0 && err != ELOOP && err != ENXIO && !foreign) {
      *why = path + ": " + std::strerror(err);
      return -1;
    }
    vlx::machine::ReportProblem("registered window messages: " + path +
                                " was not a file of the machine folder's owner; replaced");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      *why = path + " cannot be replaced: " + std::strerror(errno);
      return -1;
    }
  }
  *why = path + " keeps being replaced";
  return -1;
}

// A member's side: the owner's file, read only.
int OpenAsMember(const std::string& path, std::string* why) {
  struct stat folder {};
  const std::string machine = vlx::machine::Folder();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ENOENT ? path + " does not exist yet; the machine folder's owner makes it"
                           : path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ::stat(machine.c_str(), &folder) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != folder.st_uid || (st.st_mode & S_IWOTH)) {
    ::close(fd);
    *why = path + " is not a file of the machine folder's owner; not used";
    return -1;
  }
  return fd;
}

UINT Refuse(const std::string& why, DWORD error) {
  vlx::machine::ReportProblem("registered window messages: " + why);
  SetLastError(error);
  return 0;
}

UINT RegisterLocked(Table& t, int fd, bool owner, const std::wstring& name, const std::wstring& folded) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refuse(std::strerror(errno), ERROR_GEN_FAILURE);
  Follow(t, st);
  bool newline = true;
  std::string why;
  if (!CatchUp(t, fd, &newline, &why)) return Refuse(why, ERROR_ACCESS_DENIED);
  if (auto it = t.byName.find(folded); it != t.byName.end()) return it->second;
  if (!owner) return Refuse("only the machine folder's owner adds names to run/wndmsg", ERROR_ACCESS_DENIED);
  UINT free = 0;
  for (UINT i = 0; i <= kLast - kFirst && !free; ++i)
    if (!t.taken[i]) free = kFirst + i;
  if (!free) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X ", free);
  // A line cut short by a crash is ended first, so ours stands alone.
  const std::string line = (newline ? "" : "\n") + std::string(hex) + vlx::text::ToUtf8(name) + "\n";
  bool caught = false;
  if (WriteAll(fd, line) && CatchUp(t, fd, &caught, &why))
    if (auto it = t.byName.find(folded); it != t.byName.end()) return it->second;
  SetLastError(ERROR_GEN_FAILURE);
  return 0;
}

UINT Register(const std::wstring& name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  int fd = -1;
  int lock = -1;
  // However the file looks, a registration fails; it never ends the process.
  try {
    const std::wstring folded = Fold(name);
    // A name once in the file keeps its id: the file only grows.
    if (auto it = t.byName.find(folded); it != t.byName.end()) return it->second;
    std::string path, why;
    bool owner = false;
    if (!TablePath(&path, &owner, &why)) return Refuse(why, ERROR_ACCESS_DENIED);
    // The owner's writers take turns on a lock file of the owner's alone, so
    // no member holds them up; they open the table under it, since one may
    // replace it. A member only reads, and takes whole lines only.
    if (owner) {
      const auto outcome = vlx::machine::TakeOwnerLock(path + ".lock", LOCK_EX, kLockWait, &lock, &why);
      if (outcome != vlx::machine::LockOutcome::kTaken) {
        return Refuse(why, outcome == vlx::machine::LockOutcome::kHeld ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED);
      }
    }
    fd = owner ? OpenAsOwner(path, &why) : OpenAsMember(path, &why);
    if (fd < 0) {
      if (lock >= 0) ::close(lock);
      return Refuse(why, ERROR_ACCESS_DENIED);
    }
    const UINT id = RegisterLocked(t, fd, owner, name, folded);
    ::close(fd);
    if (lock >= 0) ::close(lock);  // the lock goes with it
    return id;
  } catch (const std::bad_alloc&) {
    if (fd >= 0) ::close(fd);
    if (lock >= 0) ::close(lock);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  } catch (const vlx::machine::UnsafeFolder& e) {
    if (fd >= 0) ::close(fd);
    if (lock >= 0) ::close(lock);
    return Refuse(e.what(), ERROR_ACCESS_DENIED);
  }
}

}  // namespace

}  // namespace vlx::user

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return vlx::user::Register(name);
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return vlx::user::Register(vlx::text::FromUtf8(name));
}
