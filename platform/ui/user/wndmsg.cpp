// Registered window messages: one table file per machine folder, run/wndmsg,
// so that every process of the machine gives a name the same id. Lines are
// "<id as 4 upper-case hex digits> <name in UTF-8>\n"; the file only grows,
// appended under an exclusive flock; lines that do not parse are ignored and
// the first line of a name (ignoring case) wins.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <string>
#include <unordered_map>

#include "user_internal.h"
#include "win/machine.h"
#include "win/text.h"

namespace vlx::user {

namespace {

constexpr UINT kFirst = 0xC000, kLast = 0xFFFF;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxLine = 4 + 1 + kMaxName * 4;  // UTF-8: at most 4 bytes a character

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
  off_t read = 0;  // bytes of the file taken in so far (whole lines)
};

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

// Reads the lines added since the last look (under the caller's flock).
bool CatchUp(Table& t, int fd, bool* endsWithNewline) {
  std::string rest;
  char buffer[8192];
  for (off_t at = t.read;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    rest.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  size_t start = 0;
  for (size_t nl; (nl = rest.find('\n', start)) != std::string::npos; start = nl + 1)
    TakeLine(t, rest.substr(start, nl - start));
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

UINT Register(const std::wstring& name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring folded = Fold(name);
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  // A name once in the file keeps its id: the file only grows.
  if (auto it = t.byName.find(folded); it != t.byName.end()) return it->second;
  std::string why;
  int fd = -1;
  try {
    fd = vlx::machine::OpenFile(vlx::machine::RuntimeFolder() + "/wndmsg", O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC,
                                &why);
  } catch (const vlx::machine::UnsafeFolder& e) {
    why = e.what();
  }
  if (fd < 0) {
    vlx::machine::ReportProblem("registered window messages: " + why);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  UINT id = 0;
  DWORD error = ERROR_SUCCESS;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  bool newline = true;
  if (!CatchUp(t, fd, &newline)) {
    error = ERROR_GEN_FAILURE;
  } else if (auto it = t.byName.find(folded); it != t.byName.end()) {
    id = it->second;
  } else {
    UINT free = 0;
    for (UINT i = 0; i <= kLast - kFirst && !free; ++i)
      if (!t.taken[i]) free = kFirst + i;
    if (!free) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X ", free);
      // A line cut short by a crash is ended first, so ours stands alone.
      const std::string line = (newline ? "" : "\n") + std::string(hex) + vlx::text::ToUtf8(name) + "\n";
      bool caught = false;
      if (WriteAll(fd, line) && CatchUp(t, fd, &caught)) {
        auto it = t.byName.find(folded);
        id = it != t.byName.end() ? it->second : 0;
      }
      if (!id) error = ERROR_GEN_FAILURE;
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (!id) SetLastError(error);
  return id;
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
